#include "engine/data/graph/graph_clustering.h"

#include <algorithm>
#include <cstdint>

namespace morvex::engine::data::graph {

namespace {

// N(v) for every position, each sorted ascending without repeats or v itself.
std::vector<std::vector<uint64_t>> undirected_neighbor_sets(const GraphAdjacencyIndex& index) {
  const uint64_t n = index.node_count();
  std::vector<std::vector<uint64_t>> sets(n);
  for (uint64_t v = 0; v < n; ++v) {
    auto& set = sets[v];
    const auto out = index.outgoing(v);
    const auto in = index.incoming(v);
    set.reserve(out.size() + in.size());
    for (const auto& entry : out) {
      if (entry.neighbor != v) set.push_back(entry.neighbor);
    }
    for (const auto& entry : in) {
      if (entry.neighbor != v) set.push_back(entry.neighbor);
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    set.shrink_to_fit();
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
    const auto& members = sets[v];
    const uint64_t k = members.size();
    if (k < 2) continue;
    for (uint64_t x : members) mark[x] = v + 1;
    // Each linked pair {x, y} is counted once, from its smaller member.
    uint64_t linked = 0;
    for (uint64_t x : members) {
      const auto& around_x = sets[x];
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
