// Small readers shared by command-body readers: optional text and integer
// fields (absent or null is none), and the adaptor that turns a field reader
// into the binder's value check, so that a body's values are judged in the
// order the text gives them.
//
// API:
//   read_optional_text(value) / read_optional_u64(value)   value: nullptr when absent
//   check_by<read>                                          a core::json::FieldValueCheck
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::executor::types::common {

inline Result<std::optional<std::string>, core::json::JsonReadError> read_optional_text(
    const core::json::JsonContent* value) {
  if (value == nullptr) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(auto text, core::json::read_string(*value));
  return std::optional<std::string>(std::move(text));
}

inline Result<std::optional<uint64_t>, core::json::JsonReadError> read_optional_u64(
    const core::json::JsonContent* value) {
  if (value == nullptr) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(auto number, core::json::read_u64(*value));
  return std::optional<uint64_t>(number);
}

template <auto Read>
Result<void, core::json::JsonReadError> check_by(const core::json::JsonContent& value) {
  auto read = Read(value);
  if (!read) return std::unexpected(std::move(read).error());
  return {};
}

}  // namespace morvex::executor::types::common
