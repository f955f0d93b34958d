// The wire forms of a JSON secondary index: JsonIndexType ("numeric", "tag",
// "text", a unit enumeration) and JsonIndexDefinition {name, space,
// field_path, index_type, created_version, created_timestamp}, the answer of
// "json_create_index" and the items of "json_list_indexes". Written as compact
// text in declaration order or into a value tree; read back from buffered
// content or a value tree (object form skips unknown keys; array form holds
// all six fields).
//
// API:
//   name(JsonIndexType) / read_json_index_type(content, source)
//   read_json_index_definitions(content, source)   a list (a sequence) of them
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::json {

enum class JsonIndexType : uint8_t { numeric, tag, text };

std::string_view name(JsonIndexType type);
Result<JsonIndexType, core::json::JsonReadError> read_json_index_type(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);

struct JsonIndexDefinition {
  std::string name;
  std::string space;
  std::string field_path;
  JsonIndexType index_type = JsonIndexType::numeric;
  uint64_t created_version = 0;
  uint64_t created_timestamp = 0;

  MORVEX_RECORD_MEMBERS(JsonIndexDefinition);
};

Result<std::vector<JsonIndexDefinition>, core::json::JsonReadError> read_json_index_definitions(
    const core::json::JsonContent& content, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::json
