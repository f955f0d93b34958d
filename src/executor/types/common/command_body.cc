/*
 * Supplies the shared overloads that turn one JSON value into a typed command member, and a member
 * back into a key and value. The member's type picks the overload and with it the rule for
 * absence: optionals become none, bool falls back to false, and the other types need a value. On
 * the way out an empty optional writes neither key nor value.
 */
#include "executor/types/common/command_body.h"

namespace morvex::executor::types::common::command_body {

namespace cj = core::json;

Status read_field(std::string& out, Value value) {
  // The pointer is followed unchecked: a missing required field must be refused before this call,
  // since following nullptr is undefined behaviour.
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_string(*value));
  return {};
}

Status read_field(std::optional<std::string>& out, Value value) {
  return read_optional(out, value, cj::read_string);
}

Status read_field(uint64_t& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_u64(*value));
  return {};
}

Status read_field(std::optional<uint64_t>& out, Value value) {
  return read_optional(out, value, cj::read_u64);
}

Status read_field(bool& out, Value value) {
  // Absent means false. A null must not arrive as nullptr, or it would pass as absent instead of
  // being refused by read_bool.
  if (value == nullptr) {
    out = false;
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_bool(*value));
  return {};
}

Status read_field(std::optional<double>& out, Value value) {
  return read_optional(out, value, cj::read_f64);
}

Status read_field(std::vector<std::string>& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_string_sequence(*value));
  return {};
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::string& value) {
  writer.key(key);
  writer.string(value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  if (value) write_field(writer, key, *value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, uint64_t value) {
  writer.key(key);
  writer.unsigned_integer(value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value) {
  if (value) write_field(writer, key, *value);
}

// Only `force` is a boolean in a command body, and false is its default.
void write_field(cj::JsonWriter& writer, std::string_view key, bool value) {
  if (!value) return;
  writer.key(key);
  writer.boolean(true);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<double>& value) {
  if (!value) return;
  writer.key(key);
  writer.floating(*value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<std::string>& value) {
  // An empty list is still written, as [], because the reader requires the field.
  writer.key(key);
  writer.begin_array();
  for (const std::string& text : value) writer.string(text);
  writer.end_array();
}

void write_field(cj::JsonWriter& writer, std::string_view key, const cj::JsonContent& value) {
  writer.key(key);
  writer.content(value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<cj::JsonContent>& value) {
  // Only an empty optional is left out; one that holds a JSON null still writes its key and that
  // null.
  if (value) write_field(writer, key, *value);
}

}  // namespace morvex::executor::types::common::command_body
