#include "executor/types/graph/graph_hit_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

namespace graph_hit_records {

constexpr auto kGraphNeighborHit = result_record(cj::describe<GraphNeighborHit>(
    "GraphNeighborHit", cj::field("graph", &GraphNeighborHit::graph), cj::field("node_id", &GraphNeighborHit::node_id),
    cj::field("src", &GraphNeighborHit::src), cj::field("edge_type", &GraphNeighborHit::edge_type),
    cj::field("dst", &GraphNeighborHit::dst), cj::field<DirectionKind>("direction", &GraphNeighborHit::direction),
    cj::field("node", &GraphNeighborHit::node), cj::field("edge", &GraphNeighborHit::edge),
    cj::field("target_status", &GraphNeighborHit::target_status, cj::left_out | cj::may_end_array)));

constexpr auto kGraphBindingHit = result_record(cj::describe<GraphBindingHit>(
    "GraphBindingHit", cj::field("graph", &GraphBindingHit::graph), cj::field("node_id", &GraphBindingHit::node_id),
    cj::field<BindingKind>("binding", &GraphBindingHit::binding), cj::field("version", &GraphBindingHit::version),
    cj::field("timestamp", &GraphBindingHit::timestamp)));

constexpr auto kGraphInfoData = result_record(cj::describe<GraphInfoData>(
    "GraphInfoData", cj::field("graph", &GraphInfoData::graph), cj::field("node_count", &GraphInfoData::node_count),
    cj::field("edge_count", &GraphInfoData::edge_count),
    cj::field("created_version", &GraphInfoData::created_version),
    cj::field("created_timestamp", &GraphInfoData::created_timestamp),
    cj::field("updated_version", &GraphInfoData::updated_version),
    cj::field("updated_timestamp", &GraphInfoData::updated_timestamp),
    cj::field("import_pending", &GraphInfoData::import_pending)));

}  // namespace graph_hit_records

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

MORVEX_RECORD_CODECS_WITH_TREE(GraphNeighborHit, graph_hit_records::kGraphNeighborHit)
MORVEX_RECORD_CODECS_WITH_TREE(GraphBindingHit, graph_hit_records::kGraphBindingHit)
MORVEX_RECORD_CODECS_WITH_TREE(GraphInfoData, graph_hit_records::kGraphInfoData)

Result<std::vector<GraphNeighborHit>, cj::JsonReadError> read_graph_neighbor_hits(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  return read_record_list<GraphNeighborHit>(value, source);
}

Result<std::vector<GraphBindingHit>, cj::JsonReadError> read_graph_binding_hits(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  return read_record_list<GraphBindingHit>(value, source);
}

}  // namespace morvex::executor::types::graph
