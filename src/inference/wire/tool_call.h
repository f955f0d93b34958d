// A call the model asks for: the internally tagged record ToolCall (only
// variant "function"):
//   ToolCall {type: "function", id, function: ToolCallFunction}
//   ToolCallFunction {name, arguments}   arguments: JSON text, kept as text
// Written as compact text ({"type":"function","id":..,"function":{..}}) or a
// value tree; read from buffered content (a command body, a result before its
// tag is known) or a value tree (the IPC client's result), object or array
// form, undeclared members skipped, a repeat refused. What follows the tag is
// read as buffered content on either road.
//
// API:
//   call.serialize(writer) / call.to_value_tree() / ToolCall::deserialize(content, source) / (tree)
//   likewise ToolCallFunction
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"

namespace morvex::inference::wire {

struct ToolCallFunction {
  std::string name;
  std::string arguments;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<ToolCallFunction, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<ToolCallFunction, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const ToolCallFunction&, const ToolCallFunction&) = default;
};

struct ToolCall {
  std::string id;
  ToolCallFunction function;

  void serialize(core::json::JsonWriter& writer) const;
  nlohmann::json to_value_tree() const;
  static Result<ToolCall, core::json::JsonReadError> deserialize(
      const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);
  static Result<ToolCall, core::json::JsonReadError> deserialize(const nlohmann::json& tree);

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

}  // namespace morvex::inference::wire
