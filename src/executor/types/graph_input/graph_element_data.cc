#include "executor/types/graph_input/graph_element_data.h"

namespace morvex::executor::types::graph_input {

namespace cj = core::json;

namespace graph_element_data {
namespace {

constexpr cj::FieldSpec kNodeDataFields[] = {{"properties", false}, {"binding", false}, {"object_type", false}};
constexpr cj::FieldSpec kEdgeDataFields[] = {{"weight", false}, {"properties", false}};
constexpr uint32_t kEveryPlaceMayBeLeftOff = ~0u;

}  // namespace
}  // namespace graph_element_data

void GraphNodeData::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  graph_node_members::write(writer, *this);
  writer.end_object();
}

Result<GraphNodeData, cj::JsonReadError> GraphNodeData::deserialize(const cj::JsonContent& value) {
  GraphNodeData data;
  MORVEX_TRY(read_lenient_graph_record(
      value, graph_element_data::kNodeDataFields, "GraphNodeData",
      [&](size_t field, const cj::JsonContent* member) { return graph_node_members::read(data, field, member); },
      graph_element_data::kEveryPlaceMayBeLeftOff));
  return data;
}

void GraphEdgeData::serialize(cj::JsonWriter& writer) const {
  writer.begin_object();
  graph_edge_members::write(writer, *this);
  writer.end_object();
}

Result<GraphEdgeData, cj::JsonReadError> GraphEdgeData::deserialize(const cj::JsonContent& value) {
  GraphEdgeData data;
  MORVEX_TRY(read_lenient_graph_record(
      value, graph_element_data::kEdgeDataFields, "GraphEdgeData",
      [&](size_t field, const cj::JsonContent* member) { return graph_edge_members::read(data, field, member); },
      graph_element_data::kEveryPlaceMayBeLeftOff));
  return data;
}

}  // namespace morvex::executor::types::graph_input
