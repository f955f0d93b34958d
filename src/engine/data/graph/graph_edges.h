// GraphEdges: the edges of the space's graphs: upsert between two existing
// nodes (forward and reverse rows with the same bytes, counted once), delete,
// point reads of the forward row, and a node's neighbors, incoming legs
// before outgoing ones, read from the adjacency rows or, when one is held for
// the latest state, guided by the cached adjacency index. Owns nothing but
// its borrow of the store and the write planner over the store's space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"
#include "engine/data/graph/graph_neighbor.h"
#include "engine/data/graph/graph_neighbor_cursor.h"
#include "engine/data/graph/graph_store.h"
#include "engine/data/graph/graph_write_planner.h"

namespace morvex::engine::data::graph {

class GraphEdges {
 public:
  explicit GraphEdges(const GraphStore& store) : store_(store), planner_(store.space()) {}

  // --- edges (graph_edges.cc) ---
  EngineResult<GraphEdgeWriteOutcome> upsert_edge(const GraphName& graph, const GraphNodeId& source,
                                                  const GraphEdgeType& edge_type, const GraphNodeId& destination,
                                                  GraphEdgeData data) const;
  EngineResult<GraphDeleteOutcome> delete_edge(const GraphName& graph, const GraphNodeId& source,
                                               const GraphEdgeType& edge_type, const GraphNodeId& destination) const;
  EngineResult<std::optional<GraphEdge>> get_edge(const GraphName& graph, const GraphNodeId& source,
                                                  const GraphEdgeType& edge_type, const GraphNodeId& destination) const;
  EngineResult<std::optional<GraphEdge>> get_edge_at(const GraphName& graph, const GraphNodeId& source,
                                                     const GraphEdgeType& edge_type, const GraphNodeId& destination,
                                                     core::CommitVersion version) const;
  EngineResult<std::optional<GraphEdge>> get_edge_with_selector(const GraphName& graph, const GraphNodeId& source,
                                                                const GraphEdgeType& edge_type,
                                                                const GraphNodeId& destination,
                                                                const ReadSelector& selector) const;

  // --- neighbors (graph_neighbors.cc) ---
  // Incoming hits before outgoing ones, each leg by edge type, then neighbor
  // id, in text order; a node absent at the selector has none.
  EngineResult<GraphNeighborPage> neighbors(const GraphName& graph, const GraphNodeId& node_id,
                                            GraphDirection direction, const std::optional<GraphEdgeType>& edge_type,
                                            const std::optional<std::string>& cursor, uint64_t limit) const;
  EngineResult<GraphNeighborPage> neighbors_at(const GraphName& graph, const GraphNodeId& node_id,
                                               GraphDirection direction, const std::optional<GraphEdgeType>& edge_type,
                                               const std::optional<std::string>& cursor, uint64_t limit,
                                               core::CommitVersion version) const;
  EngineResult<GraphNeighborPage> neighbors_with_selector(const GraphName& graph, const GraphNodeId& node_id,
                                                          GraphDirection direction,
                                                          const std::optional<GraphEdgeType>& edge_type,
                                                          const std::optional<std::string>& cursor, uint64_t limit,
                                                          const ReadSelector& selector) const;
  // Appends the hits under `prefix` (one edge type of one leg) whose neighbor
  // id comes strictly after `start`, until `hits` holds `target` of them.
  EngineResult<void> neighbor_rows_into(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                        GraphDirection leg, persistence::RowClass row_class,
                                        std::string_view key_error_code, const RowBytes& prefix,
                                        std::optional<std::string_view> start, uint64_t target,
                                        const ReadSelector& selector, std::vector<GraphNeighbor>& hits) const;

 private:
  // --- neighbors (graph_neighbors.cc) ---
  // One leg's hits, resumed after `position` when it names this leg.
  EngineResult<void> neighbor_leg_into(const branch::BranchCatalogRecord& record, const GraphName& graph,
                                       const GraphNodeId& node_id, GraphDirection leg,
                                       const std::optional<GraphEdgeType>& edge_type,
                                       const std::optional<NeighborPosition>& position, uint64_t target,
                                       const ReadSelector& selector, std::vector<GraphNeighbor>& hits) const;

  const GraphStore& store_;
  GraphWritePlanner planner_;
};

}  // namespace morvex::engine::data::graph
