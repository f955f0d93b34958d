// `Bytes`: the raw byte value of the command surface (KV keys, values,
// prefixes, cursors, branch comparison identities). JSON has no byte type, so
// it is written as padded standard base64 text and read back from strict
// base64 text or from an array of byte values (0 to 255).
//
// API:
//   Bytes{data}                       owned bytes, any length
//   bytes.serialize(writer)           a JSON string in compact text
//   bytes.to_value_tree()             a JSON string node
//   Bytes::deserialize(content)       from buffered content (or Bytes::deserialize(tree))
//   write_optional_bytes / optional_bytes_to_value_tree / read_optional_bytes   null = absent
//   write_bytes_list / bytes_list_to_value_tree / read_bytes_list               JSON arrays
// Reader messages: "invalid base64 bytes: <detail>" (see core/base64.h),
// "invalid value: integer `256`, expected u8", "invalid type: <what>, expected u8",
// "invalid type: <what>, expected a base64 string or an array of byte values".
#pragma once

#include <optional>

#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/result.h"

namespace morvex::executor::types::common {

struct Bytes {
  std::vector<uint8_t> data;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<Bytes, core::json::JsonReadError> deserialize(const core::json::JsonContent& value);
  static Result<Bytes, core::json::JsonReadError> deserialize(const nlohmann::json& value);

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

void write_optional_bytes(core::json::JsonWriter& writer, const std::optional<Bytes>& value);
nlohmann::json optional_bytes_to_value_tree(const std::optional<Bytes>& value);
// `value` may be nullptr (a missing optional field) or null.
Result<std::optional<Bytes>, core::json::JsonReadError> read_optional_bytes(const core::json::JsonContent* value);

void write_bytes_list(core::json::JsonWriter& writer, const std::vector<Bytes>& values);
nlohmann::json bytes_list_to_value_tree(const std::vector<Bytes>& values);
Result<std::vector<Bytes>, core::json::JsonReadError> read_bytes_list(const core::json::JsonContent& value);

}  // namespace morvex::executor::types::common
