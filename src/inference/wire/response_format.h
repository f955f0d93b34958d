// The answer format a chat request asks for, internally tagged:
//   {"type":"text"} | {"type":"json_object"} | {"type":"json_schema","json_schema":JsonSchemaSpec}
//   JsonSchemaSpec {name, description?, schema: any JSON value (null kept), strict?: bool}
// For "text" and "json_object" other members are skipped. `schema` is kept as
// a value tree and written back in its key order.
//
// API:
//   ResponseFormat::text() / json_object() / json_schema(spec), format.kind(), format.schema()
//   serialize(writer) / to_value_tree() / deserialize(content, source) / (tree)
#pragma once

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/record_members.h"

namespace morvex::inference::wire {

struct JsonSchemaSpec {
  std::string name;
  std::optional<std::string> description;
  nlohmann::json schema;
  std::optional<bool> strict;

  MORVEX_RECORD_MEMBERS(JsonSchemaSpec);
};

enum class ResponseFormatKind : uint8_t { text, json_object, json_schema };
inline constexpr std::array<std::string_view, 3> kResponseFormatNames{"text", "json_object", "json_schema"};

// Plain value; any thread.
class ResponseFormat {
 public:
  ResponseFormat() = default;
  static ResponseFormat text() { return ResponseFormat(ResponseFormatKind::text, std::nullopt); }
  static ResponseFormat json_object() { return ResponseFormat(ResponseFormatKind::json_object, std::nullopt); }
  static ResponseFormat json_schema(JsonSchemaSpec spec) {
    return ResponseFormat(ResponseFormatKind::json_schema, std::move(spec));
  }

  ResponseFormatKind kind() const { return kind_; }
  // The schema a json_schema format asks for; nullptr for the others.
  const JsonSchemaSpec* schema() const { return spec_ ? &*spec_ : nullptr; }

  MORVEX_RECORD_MEMBERS(ResponseFormat);

 private:
  ResponseFormat(ResponseFormatKind kind, std::optional<JsonSchemaSpec> spec) : kind_(kind), spec_(std::move(spec)) {}
  ResponseFormatKind kind_ = ResponseFormatKind::text;
  std::optional<JsonSchemaSpec> spec_;
};

}  // namespace morvex::inference::wire
