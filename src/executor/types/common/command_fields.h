// Field helpers every command record shares: reading an optional text or
// unsigned field from a bound body (nullptr or null = absent), and writing a
// member of the command's written form only when it is present (the IPC
// client's command text leaves absent fields out, never writes null).
//
// API:
//   read_optional_text(value) / read_optional_u64(value)      value: nullptr when the field is absent
//   write_present(writer, key, optional)                       text, u64 or Bytes; nothing when absent
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/common/bytes.h"

namespace morvex::executor::types::common {

inline Result<std::optional<std::string>, core::json::JsonReadError> read_optional_text(
    const core::json::JsonContent* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(std::string text, core::json::read_string(*value));
  return std::optional<std::string>(std::move(text));
}

inline Result<std::optional<uint64_t>, core::json::JsonReadError> read_optional_u64(
    const core::json::JsonContent* value) {
  if (value == nullptr || value->is_null()) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(uint64_t number, core::json::read_u64(*value));
  return std::optional<uint64_t>(number);
}

inline void write_present(core::json::JsonWriter& writer, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  writer.key(key);
  writer.string(*value);
}

inline void write_present(core::json::JsonWriter& writer, std::string_view key, const std::optional<uint64_t>& value) {
  if (!value) return;
  writer.key(key);
  writer.unsigned_integer(*value);
}

inline void write_present(core::json::JsonWriter& writer, std::string_view key, const std::optional<Bytes>& value) {
  if (!value) return;
  writer.key(key);
  value->serialize(writer);
}

}  // namespace morvex::executor::types::common
