/*
 * Converts between the graph members of command records and their JSON fields. Reading and writing
 * are two overload sets picked by the member's type, so a plain enumeration, an optional and a
 * list are all handled under one call name. A reader takes a pointer to the field's value, fills
 * the member and returns a status carrying any error of the nested reader. Where an overload tests
 * for a null pointer, that stands for a field left off. A writer emits the key itself, so an
 * omitted member leaves no key without a value.
 */
#include "executor/types/graph_commands/graph_command_body.h"

#include "core/json/json_messages.h"
#include "core/json/record_reader.h"
#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph_commands::graph_body {

namespace cj = core::json;
namespace gi = graph_input;

// Only a null pointer clears the member. Every value that is passed in goes to the holder whatever
// its JSON kind, so this overload has no error path.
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

// The pointer is dereferenced untested, so callers must have a value in hand; unlike the optional
// overload, a plain direction has no empty state to stand for a missing one.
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
  // The kind is tested before the list is cleared, so a value that is not a sequence leaves the
  // member as it was.
  if (value->kind != cj::JsonContent::Kind::sequence)
    return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(*value), "a sequence")));
  out.clear();
  // Each item yields at most one operation, so this one reservation covers all the appends.
  out.reserve(value->items.size());
  for (const cj::JsonContent& item : value->items) {
    MORVEX_ASSIGN_OR_RETURN(gi::GraphBatchOperation operation, gi::GraphBatchOperation::deserialize(item));
    out.push_back(std::move(operation));
  }
  return {};
}

Status read_field(graph::GraphPropertyMap& out, Value value) {
  // Cleared ahead of the null test, so a field left off gives an empty map and not whatever the
  // member held before.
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

// Unlike the bulk lists below, an empty list is still written: no operations give the key with an
// empty array.
void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<gi::GraphBatchOperation>& value) {
  writer.key(key);
  writer.begin_array();
  for (const gi::GraphBatchOperation& operation : value) operation.serialize(writer);
  writer.end_array();
}

void write_field(cj::JsonWriter& writer, std::string_view key, const graph::GraphPropertyMap& value) {
  // Leaving out an empty map loses nothing, as the matching reader turns a missing field back into
  // an empty one.
  if (value.empty()) return;
  writer.key(key);
  graph::write_graph_property_map(writer, value);
}

Status read_field(std::optional<gi::GraphDirection>& out, Value value) {
  return read_optional(out, value,
                       [](const cj::JsonContent& direction) { return gi::read_graph_direction(direction); });
}

Status read_field(std::optional<gi::GraphAnalyticsBudget>& out, Value value) {
  return read_optional(out, value, gi::GraphAnalyticsBudget::deserialize);
}

Status read_field(gi::GraphDeletePolicy& out, Value value) {
  MORVEX_ASSIGN_OR_RETURN(out, gi::read_graph_delete_policy(*value));
  return {};
}

Status read_field(std::optional<std::vector<std::string>>& out, Value value) {
  return read_optional(out, value, cj::read_string_sequence);
}

// Keys are node ids in any order; the map sorts them and a repeated id keeps its later weight.
Status read_field(std::optional<std::map<std::string, double>>& out, Value value) {
  // The return type is spelled out because the body returns both an unexpected error and a map,
  // from which a lambda cannot deduce one type.
  return read_optional(out, value, [](const cj::JsonContent& map) -> Result<std::map<std::string, double>,
                                                                            cj::JsonReadError> {
    if (map.kind != cj::JsonContent::Kind::map)
      return std::unexpected(cj::JsonReadError(cj::invalid_type_message(cj::describe(map), "a map")));
    std::map<std::string, double> weights;
    for (const cj::JsonEntry& entry : map.entries) {
      // A weight that is not readable as a number ends the read, and the entries gathered so far
      // go with the local map.
      MORVEX_ASSIGN_OR_RETURN(double weight, cj::read_f64(entry.value));
      // Plain insert would keep the first weight: for the entries a: 1, b: 5, a: 2 this call
      // leaves a at 2, where insert would leave it at 1.
      weights.insert_or_assign(entry.key, weight);
    }
    return weights;
  });
}

// Left off, the lists are empty; a null given for them is refused by the list readers.
Status read_field(std::vector<gi::GraphBulkNode>& out, Value value) {
  if (value == nullptr) {
    out.clear();
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(out, gi::read_graph_bulk_nodes(*value));
  return {};
}

Status read_field(std::vector<gi::GraphBulkEdge>& out, Value value) {
  if (value == nullptr) {
    out.clear();
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(out, gi::read_graph_bulk_edges(*value));
  return {};
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<gi::GraphDirection>& value) {
  // Dereferencing selects the plain direction overload, which writes key and name; passing the
  // optional itself would call this function again.
  if (value) write_field(writer, key, *value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<gi::GraphAnalyticsBudget>& value) {
  if (!value) return;
  writer.key(key);
  value->serialize(writer);
}

void write_field(cj::JsonWriter& writer, std::string_view key, gi::GraphDeletePolicy value) {
  writer.key(key);
  gi::write_graph_enumeration(writer, value);
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::optional<std::vector<std::string>>& value) {
  // The test is for a set member, not for a filled one: a list that is set but has no strings is
  // still handed on to be written.
  if (value) write_field(writer, key, *value);
}

void write_field(cj::JsonWriter& writer, std::string_view key,
                 const std::optional<std::map<std::string, double>>& value) {
  if (!value) return;
  writer.key(key);
  writer.begin_object();
  // The map iterates in ascending id order, so entries read as b: 2, a: 1 are written a first,
  // then b. A map that is set but empty still gives an empty object.
  for (const auto& [node_id, weight] : *value) {
    writer.key(node_id);
    writer.floating(weight);
  }
  writer.end_object();
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<gi::GraphBulkNode>& value) {
  // An empty list leaves no trace in the output, which agrees with the reader: a missing field
  // comes back as an empty list.
  if (value.empty()) return;
  writer.key(key);
  writer.begin_array();
  for (const gi::GraphBulkNode& node : value) node.serialize(writer);
  writer.end_array();
}

void write_field(cj::JsonWriter& writer, std::string_view key, const std::vector<gi::GraphBulkEdge>& value) {
  if (value.empty()) return;
  writer.key(key);
  writer.begin_array();
  for (const gi::GraphBulkEdge& edge : value) edge.serialize(writer);
  writer.end_array();
}

}  // namespace morvex::executor::types::graph_commands::graph_body
