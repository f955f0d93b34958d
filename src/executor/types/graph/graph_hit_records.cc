/*
 * Builds neighbor hits from a node and an edge, describes the JSON form of the hit and graph info
 * records, and reads lists of hits. A neighbor hit repeats the main ids of its node and edge at
 * the top level, so that a client need not open the nested records.
 */
#include "executor/types/graph/graph_hit_records.h"

#include "executor/types/common/described_record_members.h"
#include "executor/types/graph/graph_record_kinds.h"

namespace morvex::executor::types::graph {

namespace cj = core::json;

// Nothing checks that the edge touches the node; the caller must pass a matching pair. For node
// `b` and edge `a` to `b`, the hit has node_id `b`, src `a` and dst `b`. The graph name comes from
// the node, not the edge.
GraphNeighborHit GraphNeighborHit::make(GraphNodeDataOutput node, GraphEdgeDataOutput edge, GraphDirection direction,
                                        std::optional<std::string> target_status) {
  GraphNeighborHit hit;
  hit.graph = node.graph;
  hit.node_id = node.node_id;
  hit.src = edge.src;
  hit.edge_type = edge.edge_type;
  hit.dst = edge.dst;
  hit.direction = direction;
  // The moves must stay after the copies above, which read the ids out of `node` and `edge`; moved
  // earlier, they could leave those ids empty.
  hit.node = std::move(node);
  hit.edge = std::move(edge);
  hit.target_status = std::move(target_status);
  return hit;
}

// `target_status` is the only optional field and stands last, so an array may end after `edge`.
// The reader does not derive the top-level ids from the nested records: they are separate fields,
// and nothing here compares the two.
MORVEX_DESCRIBED_RESULT_IN(graph_hit_records, GraphNeighborHit, MORVEX_FIELD(graph), MORVEX_FIELD(node_id),
                           MORVEX_FIELD(src), MORVEX_FIELD(edge_type), MORVEX_FIELD(dst),
                           cj::field<DirectionKind>("direction", &R::direction), MORVEX_FIELD(node), MORVEX_FIELD(edge),
                           MORVEX_FIELD(target_status, cj::left_out | cj::may_end_array))
MORVEX_DESCRIBED_RESULT(GraphBindingHit, MORVEX_FIELD(graph), MORVEX_FIELD(node_id),
                        cj::field<BindingKind>("binding", &R::binding), MORVEX_FIELD(version), MORVEX_FIELD(timestamp))
MORVEX_DESCRIBED_RESULT(GraphInfoData, MORVEX_FIELD(graph), MORVEX_FIELD(node_count), MORVEX_FIELD(edge_count),
                        MORVEX_FIELD(created_version), MORVEX_FIELD(created_timestamp), MORVEX_FIELD(updated_version),
                        MORVEX_FIELD(updated_timestamp), MORVEX_FIELD(import_pending))
Result<std::vector<GraphNeighborHit>, cj::JsonReadError> read_graph_neighbor_hits(const cj::JsonContent& value,
                                                                                  cj::ContentSource source) {
  return read_record_list<GraphNeighborHit>(value, source);
}

Result<std::vector<GraphBindingHit>, cj::JsonReadError> read_graph_binding_hits(const cj::JsonContent& value,
                                                                                cj::ContentSource source) {
  return read_record_list<GraphBindingHit>(value, source);
}

}  // namespace morvex::executor::types::graph
