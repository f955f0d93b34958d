#include "executor/types/graph/graph_analytics_records.h"

#include <array>
#include <nlohmann/json.hpp>

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_analytics_records {

constexpr cj::FieldSpec kGraph{"graph", true};

constexpr std::array<cj::FieldSpec, 3> kWccFields{{kGraph, {"components", true}, {"component_count", true}}};
constexpr std::array<cj::FieldSpec, 2> kLccFields{{kGraph, {"coefficients", true}}};
constexpr std::array<cj::FieldSpec, 5> kSsspFields{
    {kGraph, {"source", true}, {"direction", true}, {"distances", true}, {"predecessors", true}}};
constexpr std::array<cj::FieldSpec, 4> kPagerankFields{
    {kGraph, {"ranks", true}, {"iterations", true}, {"personalized", true}}};
constexpr std::array<cj::FieldSpec, 2> kCdlpFields{{kGraph, {"labels", true}}};

GraphFieldStatus bool_into(bool& out, const cj::JsonContent* value) {
  MORVEX_ASSIGN_OR_RETURN(out, cj::read_bool(*value));
  return {};
}

template <common::ResultWriter W>
void write_wcc(W& writer, const GraphWccData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("components");
  write_node_map(writer, record.components);
  writer.key("component_count");
  writer.unsigned_integer(record.component_count);
  writer.end_object();
}

template <common::ResultWriter W>
void write_lcc(W& writer, const GraphLccData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("coefficients");
  write_node_map(writer, record.coefficients);
  writer.end_object();
}

template <common::ResultWriter W>
void write_sssp(W& writer, const GraphSsspData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("source");
  writer.string(record.source);
  writer.key("direction");
  graph_input::write_graph_enumeration(writer, record.direction);
  writer.key("distances");
  write_node_map(writer, record.distances);
  writer.key("predecessors");
  write_node_map(writer, record.predecessors);
  writer.end_object();
}

template <common::ResultWriter W>
void write_pagerank(W& writer, const GraphPagerankData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("ranks");
  write_node_map(writer, record.ranks);
  writer.key("iterations");
  writer.unsigned_integer(record.iterations);
  writer.key("personalized");
  writer.boolean(record.personalized);
  writer.end_object();
}

template <common::ResultWriter W>
void write_cdlp(W& writer, const GraphCdlpData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("labels");
  write_node_map(writer, record.labels);
  writer.end_object();
}

}  // namespace graph_analytics_records

namespace analytics = graph_analytics_records;

// --- GraphWccData ---
void GraphWccData::write_json(cj::JsonWriter& writer) const { analytics::write_wcc(writer, *this); }
void GraphWccData::write_json(cj::JsonTreeWriter& writer) const { analytics::write_wcc(writer, *this); }
nlohmann::json GraphWccData::to_value_tree() const { return tree_of(*this); }

Result<GraphWccData, cj::JsonReadError> GraphWccData::deserialize(const cj::JsonContent& value,
                                                                  cj::ContentSource source) {
  GraphWccData record;
  MORVEX_TRY(read_graph_record(value, analytics::kWccFields, "GraphWccData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0:
                                     return graph_text_into(record.graph, member);
                                   case 1:
                                     return read_node_map_into(record.components, member);
                                   default:
                                     return graph_u64_into(record.component_count, member);
                                 }
                               }));
  return record;
}
Result<GraphWccData, cj::JsonReadError> GraphWccData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphLccData ---
void GraphLccData::write_json(cj::JsonWriter& writer) const { analytics::write_lcc(writer, *this); }
void GraphLccData::write_json(cj::JsonTreeWriter& writer) const { analytics::write_lcc(writer, *this); }
nlohmann::json GraphLccData::to_value_tree() const { return tree_of(*this); }

Result<GraphLccData, cj::JsonReadError> GraphLccData::deserialize(const cj::JsonContent& value,
                                                                  cj::ContentSource source) {
  GraphLccData record;
  MORVEX_TRY(read_graph_record(value, analytics::kLccFields, "GraphLccData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 if (field == 0) return graph_text_into(record.graph, member);
                                 return read_node_map_into(record.coefficients, member);
                               }));
  return record;
}
Result<GraphLccData, cj::JsonReadError> GraphLccData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphSsspData ---
void GraphSsspData::write_json(cj::JsonWriter& writer) const { analytics::write_sssp(writer, *this); }
void GraphSsspData::write_json(cj::JsonTreeWriter& writer) const { analytics::write_sssp(writer, *this); }
nlohmann::json GraphSsspData::to_value_tree() const { return tree_of(*this); }

Result<GraphSsspData, cj::JsonReadError> GraphSsspData::deserialize(const cj::JsonContent& value,
                                                                    cj::ContentSource source) {
  GraphSsspData record;
  MORVEX_TRY(read_graph_record(value, analytics::kSsspFields, "GraphSsspData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0:
                                     return graph_text_into(record.graph, member);
                                   case 1:
                                     return graph_text_into(record.source, member);
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(record.direction,
                                                             graph_input::read_graph_direction(*member, source));
                                     return {};
                                   }
                                   case 3:
                                     return read_node_map_into(record.distances, member);
                                   default:
                                     return read_node_map_into(record.predecessors, member);
                                 }
                               }));
  return record;
}
Result<GraphSsspData, cj::JsonReadError> GraphSsspData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphPagerankData ---
void GraphPagerankData::write_json(cj::JsonWriter& writer) const { analytics::write_pagerank(writer, *this); }
void GraphPagerankData::write_json(cj::JsonTreeWriter& writer) const { analytics::write_pagerank(writer, *this); }
nlohmann::json GraphPagerankData::to_value_tree() const { return tree_of(*this); }

Result<GraphPagerankData, cj::JsonReadError> GraphPagerankData::deserialize(const cj::JsonContent& value,
                                                                            cj::ContentSource source) {
  GraphPagerankData record;
  MORVEX_TRY(read_graph_record(value, analytics::kPagerankFields, "GraphPagerankData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0:
                                     return graph_text_into(record.graph, member);
                                   case 1:
                                     return read_node_map_into(record.ranks, member);
                                   case 2:
                                     return graph_u64_into(record.iterations, member);
                                   default:
                                     return analytics::bool_into(record.personalized, member);
                                 }
                               }));
  return record;
}
Result<GraphPagerankData, cj::JsonReadError> GraphPagerankData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphCdlpData ---
void GraphCdlpData::write_json(cj::JsonWriter& writer) const { analytics::write_cdlp(writer, *this); }
void GraphCdlpData::write_json(cj::JsonTreeWriter& writer) const { analytics::write_cdlp(writer, *this); }
nlohmann::json GraphCdlpData::to_value_tree() const { return tree_of(*this); }

Result<GraphCdlpData, cj::JsonReadError> GraphCdlpData::deserialize(const cj::JsonContent& value,
                                                                    cj::ContentSource source) {
  GraphCdlpData record;
  MORVEX_TRY(read_graph_record(value, analytics::kCdlpFields, "GraphCdlpData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 if (field == 0) return graph_text_into(record.graph, member);
                                 return read_node_map_into(record.labels, member);
                               }));
  return record;
}
Result<GraphCdlpData, cj::JsonReadError> GraphCdlpData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::graph
