#include "executor/types/graph_commands/graph_command_body.h"

#include "core/json/json_messages.h"
#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph_commands::graph_body {

namespace cj = core::json;
namespace gi = graph_input;

Status read_field(std::optional<cj::JsonContent>& out, Value value) {
  if (value == nullptr) {
    out.reset();
  } else {
    out = gi::hold_graph_properties(*value);
  }
  return {};
}

Status read_field(std::optional<gi::GraphEntityBinding>& out, Value value) {
  return read_optional(out, value,
                       [](const cj::JsonContent& binding) { return gi::GraphEntityBinding::deserialize(binding); });
}

Status read_field(gi::GraphDirection& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, gi::read_graph_direction(*value));
  return {};
}

Status read_field(gi::GraphBindingTarget& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, gi::GraphBindingTarget::deserialize(*value));
  return {};
}

// The first operation that fails ends the read; none of the list survives.
Status read_field(std::vector<gi::GraphBatchOperation>& out, Value value) {
  if (value->kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(*value), "a sequence")));
  out.clear();
  out.reserve(value->items.size());
  for (const cj::JsonContent& item : value->items) {
    MORVEX_ASSIGN_OR_RETURN(gi::GraphBatchOperation operation, gi::GraphBatchOperation::deserialize(item));
    out.push_back(std::move(operation));
  }
  return {};
}

Status read_field(graph::GraphPropertyMap& out, Value value) {
  out.clear();
  if (value == nullptr) return {};
  MORVEX_ASSIGN_OR_RETURN(out, graph::read_graph_property_map(*value));
  return {};
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<gi::GraphEntityBinding>& value) {
  if (!value) return;
  writer.key(key);
  value->serialize(writer);
}

void write_field(cj::JsonWriter& writer, std::string_view key, gi::GraphDirection value) {
  writer.key(key);
  gi::write_graph_enumeration(writer, value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const gi::GraphBindingTarget& value) {
  writer.key(key);
  value.serialize(writer);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<gi::GraphBatchOperation>& value) {
  writer.key(key);
  writer.begin_array();
  for (const gi::GraphBatchOperation& operation : value) operation.serialize(writer);
  writer.end_array();
}

void write_field(cj::JsonWriter& writer, std::string_view key, const graph::GraphPropertyMap& value) {
  if (value.empty()) return;
  writer.key(key);
  graph::write_graph_property_map(writer, value);
}

}  // namespace morvex::executor::types::graph_commands::graph_body
