// What the whole-graph analytics tests add to the adjacency test graphs: a
// plain edge list over positions for their reference algorithms (positions
// found by sorting the ids here, independently of the index), small graphs
// written as "a>b:type" texts, and the same graph in another insertion order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graph_adjacency_test_support.h"

namespace morvex::engine::data::graph::graph_test {

// n nodes; edges as (source, target) positions in list order.
struct PlainGraph {
  uint64_t n = 0;
  std::vector<std::pair<uint64_t, uint64_t>> edges;
};

inline PlainGraph plain_graph(const GraphTestGraph& graph) {
  std::vector<std::string> sorted = graph.nodes;
  std::sort(sorted.begin(), sorted.end());
  auto position = [&](const std::string& id) {
    return static_cast<uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
  };
  PlainGraph plain{.n = sorted.size(), .edges = {}};
  for (const auto& edge : graph.edges) plain.edges.emplace_back(position(edge.src), position(edge.dst));
  return plain;
}

// Edges "a>b" of type "t", or "a>b:type".
inline GraphTestGraph small_graph(std::vector<std::string> nodes, const std::vector<std::string>& edges) {
  GraphTestGraph graph{.nodes = std::move(nodes), .edges = {}};
  for (const auto& text : edges) {
    const auto arrow = text.find('>');
    const auto colon = text.find(':');
    graph.edges.push_back(GraphTestEdge{.src = text.substr(0, arrow),
                                        .type = colon == std::string::npos ? "t" : text.substr(colon + 1),
                                        .dst = text.substr(arrow + 1, colon - arrow - 1),
                                        .weight = 1.0});
  }
  return graph;
}

inline GraphTestGraph reshuffled(GraphTestGraph graph, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::shuffle(graph.nodes.begin(), graph.nodes.end(), rng);
  std::shuffle(graph.edges.begin(), graph.edges.end(), rng);
  return graph;
}

}  // namespace morvex::engine::data::graph::graph_test
