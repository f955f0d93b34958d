#include "executor/types/graph/graph_hit_records.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace {

constexpr std::array<cj::FieldSpec, 9> kGraphNeighborHitFields{{{"graph", true},
                                                                {"node_id", true},
                                                                {"src", true},
                                                                {"edge_type", true},
                                                                {"dst", true},
                                                                {"direction", true},
                                                                {"node", true},
                                                                {"edge", true},
                                                                {"target_status", false}}};
constexpr std::array<cj::FieldSpec, 5> kGraphBindingHitFields{
    {{"graph", true}, {"node_id", true}, {"binding", true}, {"version", true}, {"timestamp", true}}};
constexpr std::array<cj::FieldSpec, 8> kGraphInfoFields{{{"graph", true},
                                                         {"node_count", true},
                                                         {"edge_count", true},
                                                         {"created_version", true},
                                                         {"created_timestamp", true},
                                                         {"updated_version", true},
                                                         {"updated_timestamp", true},
                                                         {"import_pending", true}}};

template <common::ResultWriter W>
void write_graph_neighbor_hit(W& writer, const GraphNeighborHit& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("node_id");
  writer.string(record.node_id);
  writer.key("src");
  writer.string(record.src);
  writer.key("edge_type");
  writer.string(record.edge_type);
  writer.key("dst");
  writer.string(record.dst);
  writer.key("direction");
  graph_input::write_graph_enumeration(writer, record.direction);
  writer.key("node");
  common::write_nested(writer, record.node);
  writer.key("edge");
  common::write_nested(writer, record.edge);
  if (record.target_status) {
    writer.key("target_status");
    writer.string(*record.target_status);
  }
  writer.end_object();
}

template <common::ResultWriter W>
void write_graph_binding_hit(W& writer, const GraphBindingHit& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("node_id");
  writer.string(record.node_id);
  writer.key("binding");
  common::write_nested(writer, record.binding);
  writer.key("version");
  writer.unsigned_integer(record.version);
  writer.key("timestamp");
  writer.unsigned_integer(record.timestamp);
  writer.end_object();
}

template <common::ResultWriter W>
void write_graph_info(W& writer, const GraphInfoData& record) {
  writer.begin_object();
  writer.key("graph");
  writer.string(record.graph);
  writer.key("node_count");
  writer.unsigned_integer(record.node_count);
  writer.key("edge_count");
  writer.unsigned_integer(record.edge_count);
  writer.key("created_version");
  writer.unsigned_integer(record.created_version);
  writer.key("created_timestamp");
  writer.unsigned_integer(record.created_timestamp);
  writer.key("updated_version");
  writer.unsigned_integer(record.updated_version);
  writer.key("updated_timestamp");
  writer.unsigned_integer(record.updated_timestamp);
  writer.key("import_pending");
  writer.boolean(record.import_pending);
  writer.end_object();
}

}  // namespace

// --- GraphNeighborHit ---
GraphNeighborHit GraphNeighborHit::make(GraphNodeDataOutput node, GraphEdgeDataOutput edge, GraphDirection direction,
                                        std::optional<std::string> target_status) {
  GraphNeighborHit hit;
  hit.graph = node.graph;
  hit.node_id = node.node_id;
  hit.src = edge.src;
  hit.edge_type = edge.edge_type;
  hit.dst = edge.dst;
  hit.direction = direction;
  hit.node = std::move(node);
  hit.edge = std::move(edge);
  hit.target_status = std::move(target_status);
  return hit;
}

void GraphNeighborHit::write_json(cj::JsonWriter& writer) const { write_graph_neighbor_hit(writer, *this); }
void GraphNeighborHit::write_json(cj::JsonTreeWriter& writer) const { write_graph_neighbor_hit(writer, *this); }
nlohmann::json GraphNeighborHit::to_value_tree() const { return tree_of(*this); }

Result<GraphNeighborHit, cj::JsonReadError> GraphNeighborHit::deserialize(const cj::JsonContent& value,
                                                                          cj::ContentSource source) {
  GraphNeighborHit record;
  MORVEX_TRY(read_graph_record(
      value, kGraphNeighborHitFields, "GraphNeighborHit", source,
      [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
        switch (field) {
          case 0: return graph_text_into(record.graph, member);
          case 1: return graph_text_into(record.node_id, member);
          case 2: return graph_text_into(record.src, member);
          case 3: return graph_text_into(record.edge_type, member);
          case 4: return graph_text_into(record.dst, member);
          case 5: {
            MORVEX_ASSIGN_OR_RETURN(record.direction, graph_input::read_graph_direction(*member, source));
            return {};
          }
          case 6: {
            MORVEX_ASSIGN_OR_RETURN(record.node, GraphNodeDataOutput::deserialize(*member, source));
            return {};
          }
          case 7: {
            MORVEX_ASSIGN_OR_RETURN(record.edge, GraphEdgeDataOutput::deserialize(*member, source));
            return {};
          }
          default: return graph_optional_text_into(record.target_status, member);
        }
      },
      /*array_optional=*/1u << 8));
  return record;
}
Result<GraphNeighborHit, cj::JsonReadError> GraphNeighborHit::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphBindingHit ---
void GraphBindingHit::write_json(cj::JsonWriter& writer) const { write_graph_binding_hit(writer, *this); }
void GraphBindingHit::write_json(cj::JsonTreeWriter& writer) const { write_graph_binding_hit(writer, *this); }
nlohmann::json GraphBindingHit::to_value_tree() const { return tree_of(*this); }

Result<GraphBindingHit, cj::JsonReadError> GraphBindingHit::deserialize(const cj::JsonContent& value,
                                                                        cj::ContentSource source) {
  GraphBindingHit record;
  MORVEX_TRY(read_graph_record(value, kGraphBindingHitFields, "GraphBindingHit", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0: return graph_text_into(record.graph, member);
                                   case 1: return graph_text_into(record.node_id, member);
                                   case 2: {
                                     MORVEX_ASSIGN_OR_RETURN(record.binding,
                                                             GraphEntityBinding::deserialize(
                                                                 *member, graph_input::input_form(source)));
                                     return {};
                                   }
                                   case 3: return graph_u64_into(record.version, member);
                                   default: return graph_u64_into(record.timestamp, member);
                                 }
                               }));
  return record;
}
Result<GraphBindingHit, cj::JsonReadError> GraphBindingHit::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

// --- GraphInfoData ---
void GraphInfoData::write_json(cj::JsonWriter& writer) const { write_graph_info(writer, *this); }
void GraphInfoData::write_json(cj::JsonTreeWriter& writer) const { write_graph_info(writer, *this); }
nlohmann::json GraphInfoData::to_value_tree() const { return tree_of(*this); }

Result<GraphInfoData, cj::JsonReadError> GraphInfoData::deserialize(const cj::JsonContent& value,
                                                                    cj::ContentSource source) {
  GraphInfoData record;
  MORVEX_TRY(read_graph_record(value, kGraphInfoFields, "GraphInfoData", source,
                               [&](size_t field, const cj::JsonContent* member) -> GraphFieldStatus {
                                 switch (field) {
                                   case 0: return graph_text_into(record.graph, member);
                                   case 1: return graph_u64_into(record.node_count, member);
                                   case 2: return graph_u64_into(record.edge_count, member);
                                   case 3: return graph_u64_into(record.created_version, member);
                                   case 4: return graph_u64_into(record.created_timestamp, member);
                                   case 5: return graph_u64_into(record.updated_version, member);
                                   case 6: return graph_u64_into(record.updated_timestamp, member);
                                   default: {
                                     MORVEX_ASSIGN_OR_RETURN(record.import_pending, cj::read_bool(*member));
                                     return {};
                                   }
                                 }
                               }));
  return record;
}
Result<GraphInfoData, cj::JsonReadError> GraphInfoData::deserialize(const nlohmann::json& tree) {
  return deserialize(cj::from_value_tree(tree), cj::ContentSource::value_tree);
}

Result<std::vector<GraphNeighborHit>, cj::JsonReadError> read_graph_neighbor_hits(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  return read_record_list<GraphNeighborHit>(value, source);
}

Result<std::vector<GraphBindingHit>, cj::JsonReadError> read_graph_binding_hits(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  return read_record_list<GraphBindingHit>(value, source);
}

}  // namespace morvex::executor::types::graph
