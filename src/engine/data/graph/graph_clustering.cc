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

// The neighbour sets cut to the neighbours ranked above each node, ranked
// by set size, then position. Every triangle is then met exactly once, from
// its lowest-ranked corner, and the sets walked are the small ones: a
// high-degree node's own set is never scanned per neighbour.
LccNeighborSets higher_ranked(const LccNeighborSets& sets, uint64_t n) {
  auto below = [&](uint64_t a, uint64_t b) {
    const uint64_t size_a = sets.offsets[a + 1] - sets.offsets[a];
    const uint64_t size_b = sets.offsets[b + 1] - sets.offsets[b];
    return size_a != size_b ? size_a < size_b : a < b;
  };
  LccNeighborSets forward;
  forward.offsets.reserve(n + 1);
  forward.offsets.push_back(0);
  forward.neighbors.reserve(sets.neighbors.size() / 2);
  for (uint64_t v = 0; v < n; ++v) {
    for (uint64_t x : sets.of(v)) {
      if (below(v, x)) forward.neighbors.push_back(x);
    }
    forward.offsets.push_back(forward.neighbors.size());
  }
  return forward;
}

}  // namespace

std::vector<double> lcc(const GraphAdjacencyIndex& index) {
  const uint64_t n = index.node_count();
  const auto sets = undirected_neighbor_sets(index);
  const auto forward = higher_ranked(sets, n);
  // Triangles through each node: the linked pairs of its neighbourhood,
  // since the sets are symmetric.
  std::vector<uint64_t> triangles(n, 0);
  // `mark[x] == u + 1` while u's higher neighbours are being matched:
  // membership tests by position, with no hashing and no clearing.
  std::vector<uint64_t> mark(n, 0);
  for (uint64_t u = 0; u < n; ++u) {
    const auto above_u = forward.of(u);
    if (above_u.size() < 2) continue;
    for (uint64_t w : above_u) mark[w] = u + 1;
    for (uint64_t w : above_u) {
      for (uint64_t x : forward.of(w)) {
        if (mark[x] != u + 1) continue;
        ++triangles[u];
        ++triangles[w];
        ++triangles[x];
      }
    }
  }
  std::vector<double> coefficients(n, 0.0);
  for (uint64_t v = 0; v < n; ++v) {
    const uint64_t k = sets.offsets[v + 1] - sets.offsets[v];
    if (k < 2) continue;
    // Halve the even factor first: exact wherever k itself is.
    const uint64_t pairs = k % 2 == 0 ? (k / 2) * (k - 1) : k * ((k - 1) / 2);
    coefficients[v] = static_cast<double>(triangles[v]) / static_cast<double>(pairs);
  }
  return coefficients;
}

}  // namespace morvex::engine::data::graph
