// The reading rule shared by the admin result records (database information,
// health, configuration, describe and IPC status): an object's members are
// read as they come, a key given twice is refused before its value is read,
// keys that are not fields are skipped (or refused, for the one record that
// wants that), and the first required field left out is reported in
// declaration order. The array form takes the fields by position: an
// optional field the array no longer reaches takes no value, a required one
// is refused with its position, and surplus elements are refused once every
// field is read. A record given as a scalar is refused as a wrong type.
//
// API:
//   AdminField{name, required}
//   read_admin_record(value, fields, "AdminHealth", source, unknown_keys, read_field)
//       read_field(index, value) -> Result<void>; called for every member or
//       element given, null included (the field decides what null means)
//   admin_record_expectation("AdminHealth")   "struct AdminHealth"
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::admin {

using ReadStatus = Result<void, core::json::JsonReadError>;

struct AdminField {
  std::string_view name;
  bool required = true;
};

enum class UnknownKeys : bool { skipped, refused };

inline std::string admin_record_expectation(std::string_view struct_name) {
  return "struct " + std::string(struct_name);
}

template <class ReadField>
ReadStatus read_admin_record(const core::json::JsonContent& value, std::span<const AdminField> fields,
                             std::string_view struct_name, core::json::ContentSource source, UnknownKeys unknown_keys,
                             ReadField&& read_field) {
  namespace json = core::json;
  auto fail = [](std::string message) { return ReadStatus(std::unexpected(json::JsonReadError(std::move(message)))); };
  const size_t count = fields.size();
  const std::string elements = std::to_string(count) + (count == 1 ? " element" : " elements");
  if (value.kind == json::JsonContent::Kind::sequence) {
    for (size_t i = 0; i < count; ++i) {
      if (i < value.items.size()) {
        MORVEX_TRY(read_field(i, value.items[i]));
      } else if (fields[i].required) {
        return fail(json::invalid_length_message(i, admin_record_expectation(struct_name) + " with " + elements));
      }
    }
    if (value.items.size() > count) {
      return fail(json::invalid_length_message(value.items.size(), source == json::ContentSource::buffered
                                                                       ? elements + " in sequence"
                                                                       : std::string("fewer elements in array")));
    }
    return {};
  }
  if (value.kind != json::JsonContent::Kind::map)
    return fail(json::invalid_type_message(json::describe(value), admin_record_expectation(struct_name)));
  std::vector<bool> given(count, false);
  for (const auto& entry : value.entries) {
    size_t at = 0;
    while (at < count && fields[at].name != entry.key) ++at;
    if (at == count) {
      if (unknown_keys == UnknownKeys::skipped) continue;
      std::vector<std::string_view> names;
      for (const auto& field : fields) names.push_back(field.name);
      return fail(json::unknown_field_message(entry.key, names));
    }
    if (given[at]) return fail(json::duplicate_field_message(fields[at].name));
    given[at] = true;
    MORVEX_TRY(read_field(at, entry.value));
  }
  for (size_t i = 0; i < count; ++i) {
    if (fields[i].required && !given[i]) return fail(json::missing_field_message(fields[i].name));
  }
  return {};
}

}  // namespace morvex::executor::types::admin
