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

#include "core/json/record_members.h"

namespace morvex::inference::wire {

struct ToolCallFunction {
  std::string name;
  std::string arguments;

  MORVEX_RECORD_MEMBERS(ToolCallFunction);
};

struct ToolCall {
  std::string id;
  ToolCallFunction function;

  MORVEX_RECORD_MEMBERS(ToolCall);
};

}  // namespace morvex::inference::wire
