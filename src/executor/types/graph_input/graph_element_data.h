// The payloads of a node and an edge in a graph batch write: what the client
// sent, typed only as JSON allows (ids, types, properties and weights are
// judged when the handler converts them; an edge without weight gets its
// default there). Both skip keys they do not know and refuse a member given
// twice; every member is optional, null or left off meaning absent. Read from
// buffered content as an object or an array by position ([properties,
// binding, object_type]; [weight, properties]); written compact in that
// order, absent members left out.
//
// API:
//   GraphNodeData{properties, binding, object_type}, GraphEdgeData{weight, properties}
//   data.serialize(writer), Data::deserialize(content)
#pragma once

#include <optional>
#include <string>

#include "core/json/json_content.h"
#include "core/json/json_read_error.h"
#include "core/json/json_writer.h"
#include "core/json/record_reader.h"
#include "core/result.h"
#include "executor/types/graph_input/graph_binding.h"
#include "executor/types/graph_input/graph_input_values.h"

namespace morvex::executor::types::graph_input {

struct GraphNodeData {
  std::optional<core::json::JsonContent> properties;  // held as a value tree holds it
  std::optional<GraphEntityBinding> binding;
  std::optional<std::string> object_type;

  void serialize(core::json::JsonWriter& writer) const;
  static Result<GraphNodeData, core::json::JsonReadError> deserialize(const core::json::JsonContent& value);

  friend bool operator==(const GraphNodeData&, const GraphNodeData&) = default;
};

struct GraphEdgeData {
  std::optional<double> weight;
  std::optional<core::json::JsonContent> properties;  // held as a value tree holds it

  void serialize(core::json::JsonWriter& writer) const;
  static Result<GraphEdgeData, core::json::JsonReadError> deserialize(const core::json::JsonContent& value);

  friend bool operator==(const GraphEdgeData&, const GraphEdgeData&) = default;
};

// The members node data and a bulk node share (a bulk node puts its id in
// front of them), read and written once for both: `R` has `properties`,
// `binding` and `object_type`.
namespace graph_node_members {

template <class R>
Result<void, core::json::JsonReadError> read(R& record, size_t member, const core::json::JsonContent* value) {
  if (member == 0) {
    record.properties.reset();
    if (value != nullptr) record.properties = hold_graph_properties(*value);
  } else if (member == 1) {
    record.binding.reset();
    if (value == nullptr) return {};
    MORVEX_ASSIGN_OR_RETURN(record.binding, GraphEntityBinding::deserialize(*value));
  } else {
    record.object_type.reset();
    if (value == nullptr) return {};
    MORVEX_ASSIGN_OR_RETURN(record.object_type, core::json::read_string(*value));
  }
  return {};
}

template <class R>
void write(core::json::JsonWriter& writer, const R& record) {
  if (record.properties) {
    writer.key("properties");
    writer.content(*record.properties);
  }
  if (record.binding) {
    writer.key("binding");
    record.binding->serialize(writer);
  }
  if (record.object_type) {
    writer.key("object_type");
    writer.string(*record.object_type);
  }
}

}  // namespace graph_node_members

// Likewise for edge data and a bulk edge (its ids in front): `R` has
// `weight` and `properties`.
namespace graph_edge_members {

template <class R>
Result<void, core::json::JsonReadError> read(R& record, size_t member, const core::json::JsonContent* value) {
  if (member == 0) {
    record.weight.reset();
    if (value == nullptr) return {};
    MORVEX_ASSIGN_OR_RETURN(record.weight, core::json::read_f64(*value));
  } else {
    record.properties.reset();
    if (value != nullptr) record.properties = hold_graph_properties(*value);
  }
  return {};
}

template <class R>
void write(core::json::JsonWriter& writer, const R& record) {
  if (record.weight) {
    writer.key("weight");
    writer.floating(*record.weight);
  }
  if (record.properties) {
    writer.key("properties");
    writer.content(*record.properties);
  }
}

}  // namespace graph_edge_members

}  // namespace morvex::executor::types::graph_input
