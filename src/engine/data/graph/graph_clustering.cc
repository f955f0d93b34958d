#include "engine/data/graph/graph_clustering.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace morvex::engine::data::graph {

namespace {

// N(v) for every position, each sorted ascending without repeats or v
// itself, back to back in one array: N(v) is
// neighbors[offsets[v], offsets[v + 1]).
struct LccNeighborSets {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> neighbors;

  std::span<const uint64_t> of(uint64_t v) const {
    return std::span<const uint64_t>(neighbors.data() + offsets[v], offsets[v + 1] - offsets[v]);
  }
};

LccNeighborSets undirected_neighbor_sets(const GraphAdjacencyIndex& index) {
  const uint64_t n = index.node_count();
  LccNeighborSets sets;
  sets.offsets.reserve(n + 1);
  sets.offsets.push_back(0);
  sets.neighbors.reserve(2 * index.edge_count());
  for (uint64_t v = 0; v < n; ++v) {
    const auto first = static_cast<std::ptrdiff_t>(sets.neighbors.size());
    for (const auto& entry : index.outgoing(v)) {
      if (entry.neighbor != v) sets.neighbors.push_back(entry.neighbor);
    }
    for (const auto& entry : index.incoming(v)) {
      if (entry.neighbor != v) sets.neighbors.push_back(entry.neighbor);
    }
    const auto begin = sets.neighbors.begin() + first;
    std::sort(begin, sets.neighbors.end());
    sets.neighbors.erase(std::unique(begin, sets.neighbors.end()), sets.neighbors.end());
    sets.offsets.push_back(sets.neighbors.size());
  }
  return sets;
}

}  // namespace

std::vector<double> lcc(const GraphAdjacencyIndex& index) {
  const uint64_t n = index.node_count();
  const auto sets = undirected_neighbor_sets(index);
  // `mark[x] == v + 1` while v's neighbourhood is being counted: membership
  // tests by position, with no hashing and no clearing between nodes.
  std::vector<uint64_t> mark(n, 0);
  std::vector<double> coefficients(n, 0.0);
  for (uint64_t v = 0; v < n; ++v) {
    const auto members = sets.of(v);
    const uint64_t k = members.size();
    if (k < 2) continue;
    for (uint64_t x : members) mark[x] = v + 1;
    // Each linked pair {x, y} is counted once, from its smaller member.
    uint64_t linked = 0;
    for (uint64_t x : members) {
      const auto around_x = sets.of(x);
      for (auto it = std::upper_bound(around_x.begin(), around_x.end(), x); it != around_x.end(); ++it) {
        if (mark[*it] == v + 1) ++linked;
      }
    }
    // Halve the even factor first: exact wherever k itself is.
    const uint64_t pairs = k % 2 == 0 ? (k / 2) * (k - 1) : k * ((k - 1) / 2);
    coefficients[v] = static_cast<double>(linked) / static_cast<double>(pairs);
  }
  return coefficients;
}

}  // namespace morvex::engine::data::graph
