// The row changes of node and edge writes, planned without reading: the
// caller has read what is stored and passes it in.
#include "engine/data/graph/graph_write_planner.h"

#include <utility>

#include "engine/data/graph/graph_binding_record.h"
#include "engine/data/graph/graph_mutation_map.h"
#include "engine/data/graph/graph_type_index_record.h"
#include "engine/persistence/data_model_keys.h"

namespace morvex::engine::data::graph {

using persistence::RowClass;

// The key is taken by value and moved into the address, so callers hand over a freshly encoded key
// without a copy. The branch comes from the record, so the rows of one write land in that record's
// storage branch.
persistence::RowAddress GraphWritePlanner::address(const branch::BranchCatalogRecord& record, RowBytes key,
                                                   RowClass row_class) {
  return persistence::RowAddress{std::move(key), record.storage_branch_id, row_class};
}

// The stale keys are derived from previous, so it must describe the node as storage and the
// changes already in plan leave it. With an outdated previous, the row of the real old type or
// target would stay behind. An empty previous means a new node and plans no removals.
void GraphWritePlanner::plan_node_upsert(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                         const GraphNodeId& node_id, const std::optional<GraphNodeRecord>& previous,
                                         const GraphNodeData& data, MutationMap& plan) const {
  // The whole binding is compared, not just its target. If two bindings differ but share a target,
  // this removal and the put below address the same key, and the put wins because it is planned
  // later. Removals must therefore stay ahead of the puts.
  if (previous && previous->data.binding && previous->data.binding != data.binding) {
    plan.remove(address(record,
                        persistence::encode_graph_binding_key(space_, previous->data.binding->target, graph, node_id),
                        RowClass::GraphBinding));
  }
  // Going from type A to type B removes the row under A and puts one under B; clearing the type
  // only removes A; an unchanged type skips this step.
  if (previous && previous->data.object_type && previous->data.object_type != data.object_type) {
    plan.remove(address(record,
                        persistence::encode_graph_type_index_key(space_, graph, *previous->data.object_type, node_id),
                        RowClass::GraphTypeIndex));
  }
  // Planned even when the type is unchanged. This also covers a node deleted and upserted again in
  // one batch: its put replaces the removal already planned for the same key.
  if (data.object_type) {
    plan.put(address(record, persistence::encode_graph_type_index_key(space_, graph, *data.object_type, node_id),
                     RowClass::GraphTypeIndex),
             encode_graph_type_index_record(graph, *data.object_type, node_id));
  }
  // The node row is replaced by data as a whole; nothing of previous is merged into it.
  plan.put(address(record, persistence::encode_graph_node_key(space_, graph, node_id), RowClass::GraphNode),
           encode_graph_node_record(GraphNodeRecord{graph, node_id, data}));
  if (data.binding) {
    plan.put(address(record, persistence::encode_graph_binding_key(space_, data.binding->target, graph, node_id),
                     RowClass::GraphBinding),
             encode_graph_binding_record(GraphBindingRecord{graph, node_id, *data.binding}));
  }
}

// The index keys are rebuilt from the type and target held in node, so the caller must pass the
// node's current record, not just its id. Incident edges need their own plan_edge_removal calls.
void GraphWritePlanner::plan_node_removal(const branch::BranchCatalogRecord& record, const GraphNodeRecord& node,
                                          MutationMap& plan) const {
  plan.remove(
      address(record, persistence::encode_graph_node_key(space_, node.graph, node.node_id), RowClass::GraphNode));
  if (node.data.binding) {
    plan.remove(address(
        record, persistence::encode_graph_binding_key(space_, node.data.binding->target, node.graph, node.node_id),
        RowClass::GraphBinding));
  }
  if (node.data.object_type) {
    plan.remove(address(
        record, persistence::encode_graph_type_index_key(space_, node.graph, *node.data.object_type, node.node_id),
        RowClass::GraphTypeIndex));
  }
}

void GraphWritePlanner::plan_edge_put(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                      const GraphNodeId& source, const GraphEdgeType& edge_type,
                                      const GraphNodeId& destination, const GraphEdgeData& data,
                                      MutationMap& plan) const {
  // Encoded once in source, type, destination order. The reverse row keeps that order in its
  // value; just its key swaps the two ends.
  auto value = encode_graph_edge_record(graph, source, edge_type, destination, data);
  // Each row owns its value, so the reverse row takes the one copy.
  plan.put(address(record, persistence::encode_graph_edge_key(space_, graph, source, edge_type, destination),
                   RowClass::GraphEdge),
           value);
  plan.put(address(record, persistence::encode_graph_reverse_edge_key(space_, graph, destination, edge_type, source),
                   RowClass::GraphReverseEdge),
           std::move(value));
}

void GraphWritePlanner::plan_edge_removal(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                          const GraphEdgeTriple& triple, MutationMap& plan) const {
  // Both keys follow from the triple alone, so no edge record is needed. Removing one row without
  // the other would leave the edge visible from one end.
  const auto& [source, edge_type, destination] = triple;
  plan.remove(address(record, persistence::encode_graph_edge_key(space_, graph, source, edge_type, destination),
                      RowClass::GraphEdge));
  plan.remove(address(record,
                      persistence::encode_graph_reverse_edge_key(space_, graph, destination, edge_type, source),
                      RowClass::GraphReverseEdge));
}

}  // namespace morvex::engine::data::graph
