#include "executor/types/graph/graph_traversal_records.h"

#include <array>
#include <nlohmann/json.hpp>

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_traversal_records {

constexpr std::array<cj::FieldSpec, 4> kEdgeFields{
    {{"src", true}, {"dst", true}, {"edge_type", true}, {"weight", true}}};
constexpr std::array<cj::FieldSpec, 6> kBfsFields{
    {{"graph", true}, {"start", true}, {"visited", true}, {"depths", true}, {"edges", true}, {"truncated", true}}};

template <common::ResultWriter W>
void write_edge(W& writer, const GraphBfsEdgeData& record) {
  writer.begin_object();
  writer.key("src");
  writer.string(record.src);
  writer.key("dst");
  writer.string(record.dst);
  writer.key("edge_type");
  writer.string(record.edge_type);
  writer.key("weight");
  graph_node_maps::write_node_value(writer, record.weight);
  writer.end_object();
}

template <common::ResultWriter W>
void write_bfs(W& writer, const GraphBfsData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("start");
  writer.string(record.start);
  writer.key("visited");
  writer.begin_array();
  for (const std::string& node_id : record.visited) writer.string(node_id);
  writer.end_array();
  writer.key("depths");
  write_node_map(writer, record.depths);
  writer.key("edges");
  writer.begin_array();
  for (const GraphBfsEdgeData& edge : record.edges) edge.write_json(writer);
  writer.end_array();
  writer.key("truncated");
  writer.boolean(record.truncated);
  writer.end_object();
}

}  // namespace graph_traversal_records

namespace traversal = graph_traversal_records;

void GraphBfsEdgeData::write_json(cj::JsonWriter& writer) const { traversal::write_edge(writer, *this); }
void GraphBfsEdgeData::write_json(cj::JsonTreeWriter& writer) const { traversal::write_edge(writer, *this); }
nlohmann::json GraphBfsEdgeData::to_value_tree() const { return tree_of(*this); }

Result<GraphBfsEdgeData, cj::JsonReadError> GraphBfsEdgeData::deserialize(const cj::JsonContent& value,
                                                                          cj::ContentSource source) {
  GraphBfsEdgeData record;
  MORVEX_TRY(read_graph_record(value, traversal::kEdgeFields, "GraphBfsEdgeData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0:
                                     return graph_text_into(record.src, member);
                                   case 1:
                                     return graph_text_into(record.dst, member);
                                   case 2:
                                     return graph_text_into(record.edge_type, member);
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(record.weight, cj::read_f64(*member));
                                     return {};
                                   }
                                 }
                               }));
  return record;
}
Result<GraphBfsEdgeData, cj::JsonReadError> GraphBfsEdgeData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

void GraphBfsData::write_json(cj::JsonWriter& writer) const { traversal::write_bfs(writer, *this); }
void GraphBfsData::write_json(cj::JsonTreeWriter& writer) const { traversal::write_bfs(writer, *this); }
nlohmann::json GraphBfsData::to_value_tree() const { return tree_of(*this); }

Result<GraphBfsData, cj::JsonReadError> GraphBfsData::deserialize(const cj::JsonContent& value,
                                                                  cj::ContentSource source) {
  GraphBfsData record;
  MORVEX_TRY(read_graph_record(value, traversal::kBfsFields, "GraphBfsData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0:
                                     return graph_text_into(record.graph, member);
                                   case 1:
                                     return graph_text_into(record.start, member);
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(record.visited, cj::read_string_sequence(*member));
                                     return {};
                                   }
                                   case 3:
                                     return read_node_map_into(record.depths, member);
                                   case 4: {
                                     MORVEX_ASSIGN_OR_RETURN(record.edges,
                                                             read_record_list<GraphBfsEdgeData>(*member, source));
                                     return {};
                                   }
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(record.truncated, cj::read_bool(*member));
                                     return {};
                                   }
                                 }
                               }));
  return record;
}
Result<GraphBfsData, cj::JsonReadError> GraphBfsData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::graph
