// Weakly connected components over a finished adjacency index: every node
// labelled with the smallest position in its component (so, equally, with
// the node of the byte-wise smallest id), plus the number of components.
// Edge directions, types and weights play no part; an isolated node, or one
// with only a self-loop, is its own component.
//
// A pure function of the index; any number of threads may run it on one index.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"

namespace morvex::engine::data::graph {

struct GraphComponents {
  // One per node position.
  std::vector<uint64_t> labels;
  uint64_t component_count = 0;

  bool operator==(const GraphComponents&) const = default;
};

GraphComponents wcc(const GraphAdjacencyIndex& index);

}  // namespace morvex::engine::data::graph
