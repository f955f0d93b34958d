#include "engine/data/graph/graph_components.h"

#include <algorithm>

namespace morvex::engine::data::graph {

namespace {

// Path halving: every node on the way is pointed at its grandparent.
uint64_t find_component_root(std::vector<uint64_t>& parent, uint64_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

GraphComponents wcc(const GraphAdjacencyIndex& index) {
  const uint64_t n = index.node_count();
  std::vector<uint64_t> parent(n);
  for (uint64_t p = 0; p < n; ++p) parent[p] = p;
  // Each edge once, through its source's outgoing list. A root is only ever
  // hung below a smaller root, so every root is its component's minimum.
  for (uint64_t u = 0; u < n; ++u) {
    for (const GraphAdjacencyEdge& entry : index.outgoing(u)) {
      const uint64_t a = find_component_root(parent, u);
      const uint64_t b = find_component_root(parent, entry.neighbor);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  GraphComponents result;
  result.labels.resize(n);
  for (uint64_t p = 0; p < n; ++p) {
    result.labels[p] = find_component_root(parent, p);
    if (result.labels[p] == p) ++result.component_count;
  }
  return result;
}

}  // namespace morvex::engine::data::graph
