#include "core/json/json_content.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json/json_messages.h"

namespace morvex::core::json {

JsonContent JsonContent::boolean(bool value) {
  JsonContent c;
  c.kind = Kind::boolean;
  c.boolean_value = value;
  return c;
}
JsonContent JsonContent::unsigned_integer(uint64_t value) {
  JsonContent c;
  c.kind = Kind::unsigned_integer;
  c.unsigned_value = value;
  return c;
}
JsonContent JsonContent::signed_integer(int64_t value) {
  JsonContent c;
  c.kind = Kind::signed_integer;
  c.signed_value = value;
  return c;
}
JsonContent JsonContent::floating(double value) {
  JsonContent c;
  c.kind = Kind::floating;
  c.float_value = value;
  return c;
}
JsonContent JsonContent::string(std::string value) {
  JsonContent c;
  c.kind = Kind::string;
  c.text = std::move(value);
  return c;
}
JsonContent JsonContent::sequence(std::vector<JsonContent> items) {
  JsonContent c;
  c.kind = Kind::sequence;
  c.items = std::move(items);
  return c;
}
JsonContent JsonContent::map(std::vector<JsonEntry> entries) {
  JsonContent c;
  c.kind = Kind::map;
  c.entries = std::move(entries);
  return c;
}

bool operator==(const JsonContent& a, const JsonContent& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case JsonContent::Kind::null: return true;
    case JsonContent::Kind::boolean: return a.boolean_value == b.boolean_value;
    case JsonContent::Kind::unsigned_integer: return a.unsigned_value == b.unsigned_value;
    case JsonContent::Kind::signed_integer: return a.signed_value == b.signed_value;
    // Bitwise-minded: -0.0 and 0.0 differ, as the reader keeps them apart.
    case JsonContent::Kind::floating:
      return a.float_value == b.float_value && std::signbit(a.float_value) == std::signbit(b.float_value);
    case JsonContent::Kind::string: return a.text == b.text;
    case JsonContent::Kind::sequence: return a.items == b.items && a.items_left_out == b.items_left_out;
    case JsonContent::Kind::map: return a.entries == b.entries;
  }
  return false;
}

std::string describe(const JsonContent& content) {
  switch (content.kind) {
    case JsonContent::Kind::null: return "null";
    case JsonContent::Kind::boolean: return content.boolean_value ? "boolean `true`" : "boolean `false`";
    case JsonContent::Kind::unsigned_integer: return "integer `" + std::to_string(content.unsigned_value) + "`";
    case JsonContent::Kind::signed_integer: return "integer `" + std::to_string(content.signed_value) + "`";
    case JsonContent::Kind::floating: return "floating point `" + describe_float(content.float_value) + "`";
    case JsonContent::Kind::string: return "string " + json::quoted(content.text);
    case JsonContent::Kind::sequence: return "sequence";
    case JsonContent::Kind::map: return "map";
  }
  return "null";
}

nlohmann::json to_value_tree(const JsonContent& content) {
  switch (content.kind) {
    case JsonContent::Kind::null: return nullptr;
    case JsonContent::Kind::boolean: return content.boolean_value;
    case JsonContent::Kind::unsigned_integer: return content.unsigned_value;
    case JsonContent::Kind::signed_integer: return content.signed_value;
    case JsonContent::Kind::floating: return content.float_value;
    case JsonContent::Kind::string: return content.text;
    case JsonContent::Kind::sequence: {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& item : content.items) array.push_back(to_value_tree(item));
      return array;
    }
    case JsonContent::Kind::map: {
      nlohmann::json object = nlohmann::json::object();
      // operator[] on an object never throws; a repeated key keeps its later value.
      for (const auto& entry : content.entries) object[entry.key] = to_value_tree(entry.value);
      return object;
    }
  }
  return nullptr;
}

nlohmann::json to_value_tree(JsonContent&& content) {
  switch (content.kind) {
    case JsonContent::Kind::string: return std::move(content.text);
    case JsonContent::Kind::sequence: {
      nlohmann::json array = nlohmann::json::array();
      auto& elements = *array.get_ptr<nlohmann::json::array_t*>();
      elements.reserve(content.items.size());
      for (auto& item : content.items) elements.push_back(to_value_tree(std::move(item)));
      return array;
    }
    case JsonContent::Kind::map: {
      nlohmann::json object = nlohmann::json::object();
      auto& members = *object.get_ptr<nlohmann::json::object_t*>();
      // Members mostly come in key order, so the end is the usual place; a
      // repeated key keeps its later value, as in the copying form.
      for (auto& entry : content.entries)
        members.insert_or_assign(members.end(), std::move(entry.key), to_value_tree(std::move(entry.value)));
      return object;
    }
    default: return to_value_tree(std::as_const(content));
  }
}

JsonContent from_value_tree(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: return JsonContent::boolean(*value.get_ptr<const bool*>());
    case T::number_unsigned: return JsonContent::unsigned_integer(*value.get_ptr<const uint64_t*>());
    case T::number_integer: {
      int64_t v = *value.get_ptr<const int64_t*>();
      if (v >= 0) return JsonContent::unsigned_integer(static_cast<uint64_t>(v));
      return JsonContent::signed_integer(v);
    }
    case T::number_float: return JsonContent::floating(*value.get_ptr<const double*>());
    case T::string: return JsonContent::string(*value.get_ptr<const std::string*>());
    case T::array: {
      std::vector<JsonContent> items;
      items.reserve(value.size());
      for (const auto& item : *value.get_ptr<const nlohmann::json::array_t*>()) items.push_back(from_value_tree(item));
      return JsonContent::sequence(std::move(items));
    }
    case T::object: {
      std::vector<JsonEntry> entries;
      entries.reserve(value.size());
      for (const auto& [key, item] : *value.get_ptr<const nlohmann::json::object_t*>())
        entries.push_back(JsonEntry{key, from_value_tree(item)});
      return JsonContent::map(std::move(entries));
    }
    default: return JsonContent::null();
  }
}

}  // namespace morvex::core::json
