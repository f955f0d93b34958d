#include "core/json/json_content.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json/json_messages.h"
#include "core/json/json_parser.h"
#include "core/json/packed_text.h"

namespace morvex::core::json {

// A copy takes a run's children into `items` or `entries`: the packed form
// stays with the reader that built it and the value it was moved into.
JsonContent::JsonContent(const JsonContent& other)
    : kind(other.kind),
      boolean_value(other.boolean_value),
      items_left_out(other.items_left_out),
      unsigned_value(other.unsigned_value),
      text(other.text),
      items(other.items),
      entries(other.entries) {
  if (other.run == nullptr) return;
  const PackedRun& from = *other.run;
  if (from.keyed()) {
    entries.resize(from.size());
    for (size_t at = 0; at < from.size(); ++at) from.load(at, entries[at]);
    // A member made up from a run may hold a run of its own: the copy is plain throughout.
    for (JsonEntry& entry : entries)
      if (entry.value.run != nullptr) entry.value = JsonContent(entry.value);
    return;
  }
  items.reserve(from.size());
  for (size_t at = 0; at < from.size(); ++at) {
    JsonContent item = from.at(at);
    items.push_back(item.run != nullptr ? JsonContent(item) : std::move(item));
  }
}

JsonContent& JsonContent::operator=(const JsonContent& other) {
  if (this != &other) *this = JsonContent(other);
  return *this;
}

JsonContent::~JsonContent() = default;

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
JsonContent JsonContent::packed(std::unique_ptr<const PackedRun> run) {
  JsonContent c;
  c.kind = run->keyed() ? Kind::map : Kind::sequence;
  c.run = std::move(run);
  return c;
}
JsonContent JsonContent::map(std::vector<JsonEntry> entries) {
  JsonContent c;
  c.kind = Kind::map;
  c.entries = std::move(entries);
  return c;
}

namespace {

// One container held as a run, or both: child by child, whichever the form.
template <class Children>
bool same_children(const Children& left, const Children& right) {
  if (left.size() != right.size()) return false;
  for (auto x = left.begin(), y = right.begin(); x != left.end(); ++x, ++y)
    if (!(*x == *y)) return false;
  return true;
}

}  // namespace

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
    case JsonContent::Kind::sequence: {
      if (a.items_left_out != b.items_left_out) return false;
      if (a.run == nullptr && b.run == nullptr) return a.items == b.items;
      return same_children(ContentItems(a), ContentItems(b));
    }
    case JsonContent::Kind::map: {
      if (a.run == nullptr && b.run == nullptr) return a.entries == b.entries;
      return same_children(ContentEntries(a), ContentEntries(b));
    }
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
      auto& elements = *array.get_ptr<nlohmann::json::array_t*>();
      elements.reserve(item_count(content));
      for (const auto& item : items_of(content)) elements.push_back(to_value_tree(item));
      return array;
    }
    case JsonContent::Kind::map: {
      nlohmann::json object = nlohmann::json::object();
      // operator[] on an object never throws; a repeated key keeps its later value.
      for (const auto& entry : entries_of(content)) object[entry.key] = to_value_tree(entry.value);
      return object;
    }
  }
  return nullptr;
}

nlohmann::json to_value_tree(JsonContent&& content) {
  switch (content.kind) {
    case JsonContent::Kind::string: return std::move(content.text);
    case JsonContent::Kind::sequence: {
      if (content.run != nullptr) return to_value_tree(std::as_const(content));
      nlohmann::json array = nlohmann::json::array();
      auto& elements = *array.get_ptr<nlohmann::json::array_t*>();
      elements.reserve(content.items.size());
      for (auto& item : content.items) elements.push_back(to_value_tree(std::move(item)));
      return array;
    }
    case JsonContent::Kind::map: {
      if (content.run != nullptr) return to_value_tree(std::as_const(content));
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

namespace {

// A text is kept after its length in blocks of this size (a longer one in a
// block of its own), so a text never spans two blocks and a block never
// moves once it is filled.
constexpr size_t kTextBlockBytes = 64 * 1024;
// A container child's word: where its compact text is held, and this bit.
constexpr uint64_t kContainerWord = uint64_t{1} << 63;

}  // namespace

bool PackedRun::is_leaf(const JsonContent& value) {
  switch (value.kind) {
    case Kind::sequence: return item_count(value) == 0 && value.items_left_out == 0;
    case Kind::map: return member_count(value) == 0;
    default: return true;
  }
}

void PackedRun::push(Kind kind, uint64_t word) {
  if (words_.empty()) {
    uniform_ = kind;
  } else if (kinds_.empty() && kind != uniform_) {
    // The first element of another kind: from here each keeps its own.
    kinds_.assign(words_.size(), uniform_);
  }
  if (!kinds_.empty()) kinds_.push_back(kind);
  words_.push_back(word);
}

void PackedRun::push(const JsonContent& value) {
  switch (value.kind) {
    case Kind::boolean: return push(value.kind, value.boolean_value ? 1 : 0);
    case Kind::unsigned_integer: return push(value.kind, value.unsigned_value);
    case Kind::signed_integer: return push(value.kind, static_cast<uint64_t>(value.signed_value));
    case Kind::floating: return push(value.kind, std::bit_cast<uint64_t>(value.float_value));
    case Kind::string: return push(value.kind, keep_text(value.text));
    case Kind::sequence:
    case Kind::map: {
      if (is_leaf(value)) return push(value.kind, 0);
      std::string compact;
      write_packed(value, compact);
      return push(value.kind, kContainerWord | keep_text(compact));
    }
    default: return push(value.kind, 0);  // null
  }
}

void PackedRun::push(std::string_view key, const JsonContent& value) {
  keys_.push_back(keep_text(key));
  push(value);
}

// The word of a text: its block, then where its length starts in it.
uint64_t PackedRun::keep_text(std::string_view text) {
  const size_t need = text.size() + 10;
  if (texts_.empty() || texts_.back().capacity() - texts_.back().size() < need ||
      texts_.back().size() + need > UINT32_MAX) {
    texts_.emplace_back().reserve(std::max(kTextBlockBytes, need));
  }
  std::string& block = texts_.back();
  const uint64_t word = (static_cast<uint64_t>(texts_.size() - 1) << 32) | block.size();
  put_varint(block, text.size());
  block.append(text);
  return word;
}

std::string_view PackedRun::text_of(uint64_t word) const {
  word &= ~kContainerWord;
  const std::string& block = texts_[word >> 32];
  const char* at = block.data() + (word & 0xFFFFFFFFu);
  const uint64_t length = read_varint(at);
  return std::string_view(at, length);
}

void PackedRun::load(Kind kind, uint64_t word, JsonContent& into) const {
  if ((kind == Kind::sequence || kind == Kind::map) && word != 0) {
    // Read again as the command reader read it: a long container in it is
    // packed again, so walking to a child never costs more than its text did.
    ContentBuilder builder(RunPacking::packed);
    (void)replay_packed(text_of(word), builder);
    into = builder.take();
    return;
  }
  into.kind = kind;
  into.boolean_value = kind == Kind::boolean && word != 0;
  into.items_left_out = 0;
  into.unsigned_value = kind == Kind::string ? 0 : word;  // the bits of whichever number `kind` names
  if (kind == Kind::string) {
    into.text.assign(text_of(word));
  } else {
    into.text.clear();
  }
  // The empty array or object a leaf may be.
  into.items.clear();
  into.entries.clear();
  into.run.reset();
}

JsonContent PackedRun::at(size_t at) const {
  JsonContent element;
  load(at, element);
  return element;
}

void PackedRun::load(size_t at, JsonEntry& into) const {
  into.key.assign(key_at(at));
  load(at, into.value);
}

std::span<const JsonContent> leading_items(const JsonContent& sequence, size_t count, std::vector<JsonContent>& scratch) {
  if (sequence.kind != JsonContent::Kind::sequence) return {};
  if (sequence.run == nullptr) return std::span<const JsonContent>(sequence.items).first(std::min(count, sequence.items.size()));
  const size_t made = std::min(count, sequence.run->size());
  scratch.clear();
  scratch.reserve(made);
  for (size_t at = 0; at < made; ++at) scratch.push_back(sequence.run->at(at));
  return scratch;
}

}  // namespace morvex::core::json
