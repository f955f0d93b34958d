// PageRank and personalized PageRank over a finished adjacency index, both
// one power iteration: rank follows edges in their stored direction, every
// edge entry counting equally (weights and types are not read), and the rank
// of nodes without outgoing edges is handed out again through the teleport
// distribution: uniform for plain PageRank, the normalised personalization
// weights for personalized PageRank. Each iteration computes
//
//   new[j] = s_j * d + (g * x_j + t_j * (1 - d))
//
// with s_j the sum over j's incoming entries of rank / out-degree of the
// source, g the dangling rank times d, t_j the teleport value and x_j = t_j
// (personalized) or 1/n (plain). It stops once the L1 change of the ranks is
// below the tolerance, or after max_iterations. Every sum runs in position
// and list order, so a run is reproducible bit for bit.
//
// Pure functions of the index and their arguments; any number of threads may
// run them on one index.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"

namespace morvex::engine::data::graph {

class GraphPageRankOptions {
 public:
  // invalid_argument.engine.graph_pagerank_options: damping outside [0, 1]
  // or NaN first, then a tolerance that is negative or not finite.
  static diagnostics::EngineResult<GraphPageRankOptions> create(uint64_t max_iterations, double damping,
                                                                double tolerance);

  uint64_t max_iterations() const { return max_iterations_; }
  double damping() const { return damping_; }
  double tolerance() const { return tolerance_; }

 private:
  GraphPageRankOptions(uint64_t max_iterations, double damping, double tolerance)
      : max_iterations_(max_iterations), damping_(damping), tolerance_(tolerance) {}

  uint64_t max_iterations_;
  double damping_;
  double tolerance_;
};

struct GraphPageRankResult {
  // One per node position.
  std::vector<double> ranks;
  // Updates made, the last one included.
  uint64_t iterations = 0;

  bool operator==(const GraphPageRankResult&) const = default;
};

// Node ids to non-negative finite weights; ids not in the index are ignored.
using GraphPersonalization = std::map<GraphNodeId, double>;

GraphPageRankResult pagerank(const GraphAdjacencyIndex& index, const GraphPageRankOptions& options);

// invalid_argument.engine.graph_personalization when the map is empty, when
// a weight is negative, NaN or infinite (every weight is checked, in the
// index or not), or when the weights on the index's nodes do not sum to a
// positive finite number. An index without nodes with valid weights gives
// no ranks.
diagnostics::EngineResult<GraphPageRankResult> personalized_pagerank(const GraphAdjacencyIndex& index,
                                                                     const GraphPageRankOptions& options,
                                                                     const GraphPersonalization& personalization);

}  // namespace morvex::engine::data::graph
