// The reading rule of the branch workflow result records (comparison,
// preview, conflict, derived-state report): unlike the lenient result
// binder, they refuse a key that is not one of their fields, and read each
// member's value as soon as its key is met, so the first fault in key order
// is the one reported and a missing field only when no member is at fault.
// The array form reads fields by position; an optional field that the array
// no longer reaches takes its default, a required one is refused with its
// position. Lists of records or values share one reader.
//
// API:
//   read_branch_record(value, fields, name, source, read_field)
//       read_field(index, content) -> Result<void>; called once per given
//       member or element, null values included (the field decides what null means)
//   read_record_list<T>(value, read_element)   a JSON array, element by element
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::kv_branch {

using ReadResult = Result<void, core::json::JsonReadError>;

template <class ReadField>
ReadResult read_branch_record(const core::json::JsonContent& value, std::span<const core::json::FieldSpec> fields,
                              std::string_view struct_name, core::json::ContentSource source, ReadField&& read_field) {
  namespace json = core::json;
  auto fail = [](std::string message) { return ReadResult(std::unexpected(json::JsonReadError(std::move(message)))); };
  const std::string expectation = "struct " + std::string(struct_name);
  std::vector<std::string_view> names;
  for (const auto& field : fields) names.push_back(field.name);
  if (value.kind == json::JsonContent::Kind::sequence) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.items.size()) {
        if (!fields[i].required) continue;
        return fail(json::invalid_length_message(
            i, expectation + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements")));
      }
      MORVEX_TRY(read_field(i, value.items[i]));
    }
    if (value.items.size() > fields.size()) {
      return fail(json::invalid_length_message(
          value.items.size(), source == json::ContentSource::buffered
                                  ? std::to_string(fields.size()) + " elements in sequence"
                                  : std::string("fewer elements in array")));
    }
    return {};
  }
  if (value.kind != json::JsonContent::Kind::map) {
    return fail(json::invalid_type_message(json::describe(value), expectation));
  }
  std::vector<bool> given(fields.size(), false);
  for (const auto& entry : value.entries) {
    size_t at = 0;
    while (at < fields.size() && fields[at].name != entry.key) ++at;
    if (at == fields.size()) return fail(json::unknown_field_message(entry.key, names));
    given[at] = true;
    MORVEX_TRY(read_field(at, entry.value));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !given[i]) return fail(json::missing_field_message(fields[i].name));
  }
  return {};
}

template <class T, class ReadElement>
Result<std::vector<T>, core::json::JsonReadError> read_record_list(const core::json::JsonContent& value,
                                                                   ReadElement&& read_element) {
  namespace json = core::json;
  if (value.kind != json::JsonContent::Kind::sequence) {
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(value), "a sequence")));
  }
  std::vector<T> items;
  items.reserve(value.items.size());
  for (const auto& item : value.items) {
    MORVEX_ASSIGN_OR_RETURN(T element, read_element(item));
    items.push_back(std::move(element));
  }
  return items;
}

}  // namespace morvex::executor::types::kv_branch
