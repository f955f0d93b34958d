// Traversals from one node over a finished GraphAdjacencyIndex: a
// breadth-first traversal bounded by depth and by the number of nodes it
// records, with the tree of edges that first reached each node, and
// single-source shortest paths (Dijkstra) over the edge weights, refused up
// front when a negative weight could be used. Both follow a direction
// (outgoing, incoming, or outgoing then incoming) and optionally only some
// edge types; both answer in positions and type indexes of the index. Every
// tie is broken by list order (type index, then neighbor position) or by
// position, so no result depends on hash order.
//
// Both only read the index: any number may run on one index at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"

namespace morvex::engine::data::graph {

// Absent: every edge. Present: only edges whose type is named; names no
// indexed edge carries are dropped, so an empty list (or one naming only
// such types) admits no edge.
using GraphEdgeTypeFilter = std::optional<std::vector<GraphEdgeType>>;

struct GraphBfsOptions {
  // A node at this depth or deeper is recorded but not expanded.
  uint64_t max_depth = 0;
  // The most nodes recorded; absent: no limit.
  std::optional<uint64_t> max_nodes;
  GraphEdgeTypeFilter edge_types;
  GraphDirection direction = GraphDirection::Outgoing;
};

// One edge of a traversal tree, in the direction of travel: for an edge
// followed through an incoming list, `src` is the stored edge's target.
struct GraphTraversalEdge {
  uint64_t src = 0;
  uint64_t dst = 0;
  uint64_t edge_type = 0;
  double weight = 0.0;

  bool operator==(const GraphTraversalEdge&) const = default;
};

struct GraphBfsResult {
  // Positions in the order recorded, the start first.
  std::vector<uint64_t> visited;
  // One entry per position; present exactly for the visited ones.
  std::vector<std::optional<uint64_t>> depths;
  // Tree edges in discovery order, only those whose `dst` was recorded.
  std::vector<GraphTraversalEdge> edges;
  // A limit kept the traversal from a node it could otherwise have reached.
  bool truncated = false;

  bool operator==(const GraphBfsResult&) const = default;
};

struct GraphSsspOptions {
  GraphEdgeTypeFilter edge_types;
  GraphDirection direction = GraphDirection::Outgoing;
};

struct GraphSsspResult {
  // One entry per position; present exactly for the nodes reached.
  std::vector<std::optional<double>> distances;
  // Present for every reached node but the source: the node whose
  // relaxation set the final distance (an equal later candidate never
  // replaces it).
  std::vector<std::optional<uint64_t>> predecessors;
  uint64_t source = 0;

  bool operator==(const GraphSsspResult&) const = default;
};

// not_found.engine.graph_node when `start` is not in the index; limits are
// not failures, they set `truncated`.
diagnostics::EngineResult<GraphBfsResult> bfs(const GraphAdjacencyIndex& index, const GraphNodeId& start,
                                              const GraphBfsOptions& options);

// not_found.engine.graph_node when `source` is not in the index, then
// failed_precondition.engine.graph_negative_weight when an eligible edge type
// (any, without a filter) has a negative weight anywhere in the index,
// whether reachable or not.
diagnostics::EngineResult<GraphSsspResult> sssp_with(const GraphAdjacencyIndex& index, const GraphNodeId& source,
                                                     const GraphSsspOptions& options);

}  // namespace morvex::engine::data::graph
