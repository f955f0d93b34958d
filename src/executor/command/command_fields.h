// Value readers shared by the command body readers: the bound field of a
// body (see core/json/record_reader.h) turned into the record's member, with
// the standard messages. The binder gives an optional field that is missing
// or null no value; `given_null` tells the two apart for the few optional
// fields whose null is a type error rather than "absent".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::command {

inline Result<std::optional<std::string>, core::json::JsonReadError> optional_text(const core::json::JsonContent* value) {
  if (value == nullptr) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(auto text, core::json::read_string(*value));
  return std::optional<std::string>(std::move(text));
}

inline Result<std::optional<uint64_t>, core::json::JsonReadError> optional_u64(const core::json::JsonContent* value) {
  if (value == nullptr) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(auto number, core::json::read_u64(*value));
  return std::optional<uint64_t>(number);
}

// The body's value for the field at `position` named `name` when it is there
// as null (object entry or array element), else nullptr.
inline const core::json::JsonContent* given_null(const core::json::JsonContent& body, size_t position,
                                                 std::string_view name) {
  const core::json::JsonContent* found = nullptr;
  if (body.kind == core::json::JsonContent::Kind::sequence) {
    if (position < body.items.size()) found = &body.items[position];
  } else if (body.kind == core::json::JsonContent::Kind::map) {
    for (const auto& entry : body.entries)
      if (entry.key == name) found = &entry.value;
  }
  return found != nullptr && found->is_null() ? found : nullptr;
}

// Runs `read` (a body reader whose binder checks the length first) so that
// an array body with surplus elements still reports a bad value among the
// declared elements before the surplus: the declared elements are read on
// their own, and only when they pass is the length refused.
template <class Reader>
auto read_elements_before_length(const core::json::JsonContent& body, size_t field_count, Reader read)
    -> decltype(read(body)) {
  if (body.kind != core::json::JsonContent::Kind::sequence || body.items.size() <= field_count) return read(body);
  std::vector<core::json::JsonContent> declared(body.items.begin(), body.items.begin() + field_count);
  auto prefix = read(core::json::JsonContent::sequence(std::move(declared)));
  if (!prefix) return prefix;
  return read(body);
}

}  // namespace morvex::executor::command
