// GraphWritePlanner: the rows a node or edge write or removal puts and
// deletes, shared by single writes, batches, bulk loads and the delete policy
// over bound nodes. It reads nothing: the caller hands it what is stored, and
// it adds the changes to the write's MutationMap. A node's type-index and
// binding rows follow exactly its current object type and target; an edge's
// forward and reverse rows carry the same bytes. Borrows the space of the
// store it was made from, so it lives no longer than that store.
#pragma once

#include <optional>

#include "engine/data/graph/graph_edge_data.h"
#include "engine/data/graph/graph_names.h"
#include "engine/data/graph/graph_node_data.h"
#include "engine/data/graph/graph_node_record.h"
#include "engine/data/graph/graph_store.h"

namespace morvex::engine::data::graph {

class MutationMap;

class GraphWritePlanner {
 public:
  explicit GraphWritePlanner(const kv::ProductSpace& space) : space_(space) {}

  // The rows an upsert of `data` over `previous` writes: the previous binding
  // and type-index rows when they change, the type-index, node and binding rows.
  void plan_node_upsert(const branch::BranchCatalogRecord& record, const GraphName& graph, const GraphNodeId& node_id,
                        const std::optional<GraphNodeRecord>& previous, const GraphNodeData& data,
                        MutationMap& plan) const;
  // The node row and its binding and type-index rows; not its edges.
  void plan_node_removal(const branch::BranchCatalogRecord& record, const GraphNodeRecord& node,
                         MutationMap& plan) const;
  // The forward and reverse rows, with the same bytes; the edge is given by
  // its parts, which a bulk load holds apart and would otherwise copy.
  void plan_edge_put(const branch::BranchCatalogRecord& record, const GraphName& graph, const GraphNodeId& source,
                     const GraphEdgeType& edge_type, const GraphNodeId& destination, const GraphEdgeData& data,
                     MutationMap& plan) const;
  void plan_edge_removal(const branch::BranchCatalogRecord& record, const GraphName& graph,
                         const GraphEdgeTriple& triple, MutationMap& plan) const;

 private:
  static persistence::RowAddress address(const branch::BranchCatalogRecord& record, RowBytes key,
                                         persistence::RowClass row_class);

  const kv::ProductSpace& space_;
};

}  // namespace morvex::engine::data::graph
