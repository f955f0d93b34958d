// Graphs for the adjacency index and analytics tests, given as plain lists of
// node ids and (source, type, target, weight) edges: an index built from such
// a list straight through the builder, and seeded random graphs with
// self-loops, parallel edges of several types, isolated nodes and several
// disconnected parts, whose ids sort bytewise in an order unrelated to their
// creation order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/data/graph/graph_adjacency_index.h"
#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "graph_record_test_support.h"

namespace morvex::engine::data::graph::graph_test {

struct GraphTestEdge {
  std::string src;
  std::string type;
  std::string dst;
  double weight = 1.0;
};

struct GraphTestGraph {
  std::vector<std::string> nodes;
  std::vector<GraphTestEdge> edges;
};

inline constexpr GraphAdjacencyBudget kUnboundedAdjacencyBudget{std::numeric_limits<uint64_t>::max(),
                                                                std::numeric_limits<uint64_t>::max()};

// Nodes then edges in the order given; the graph must be consistent.
inline GraphAdjacencyIndex adjacency_index_of(const GraphTestGraph& graph,
                                              GraphAdjacencyBudget budget = kUnboundedAdjacencyBudget) {
  GraphAdjacencyIndexBuilder builder(graph_name("g"), budget);
  for (const auto& node : graph.nodes) EXPECT_TRUE(builder.add_node(node_id(node)).has_value()) << node;
  builder.finish_nodes();
  for (const auto& edge : graph.edges) {
    EXPECT_TRUE(builder.add_edge(node_id(edge.src), edge_type(edge.type), node_id(edge.dst), edge.weight).has_value())
        << edge.src << " -" << edge.type << "-> " << edge.dst;
  }
  return std::move(builder).finish();
}

struct GraphTestShape {
  uint64_t nodes = 2000;
  uint64_t edges = 20000;
  uint64_t types = 3;
  // Edges join only nodes in the same part (creation index modulo parts).
  uint64_t parts = 3;
  // The last `isolated` nodes created get no edge.
  uint64_t isolated = 20;
  // Share of edges that are self-loops; weights are drawn from [0, max_weight).
  double self_loop_share = 0.01;
  double max_weight = 10.0;
  // Share of edges given a weight of exactly 0.
  double zero_weight_share = 0.02;
};

// Distinct (source, type, target) triples, so no stored edge repeats; the
// node and edge lists come out shuffled.
inline GraphTestGraph random_test_graph(uint64_t seed, const GraphTestShape& shape) {
  std::mt19937_64 rng(seed);
  GraphTestGraph graph;
  std::set<std::string> taken;
  while (graph.nodes.size() < shape.nodes) {
    // Lengths 1 to 6 over a small alphabet: many ids are prefixes of others.
    std::string id;
    const uint64_t length = 1 + rng() % 6;
    for (uint64_t i = 0; i < length; ++i) id.push_back("abcdefXYZ09"[rng() % 11]);
    if (taken.insert(id).second) graph.nodes.push_back(std::move(id));
  }
  const uint64_t linked = shape.nodes > shape.isolated ? shape.nodes - shape.isolated : 0;
  const uint64_t parts = std::max<uint64_t>(shape.parts, 1);
  std::set<std::tuple<uint64_t, uint64_t, uint64_t>> triples;
  std::uniform_real_distribution<double> weight(0.0, shape.max_weight);
  std::uniform_real_distribution<double> share(0.0, 1.0);
  uint64_t attempts = 0;
  while (linked > 0 && graph.edges.size() < shape.edges && attempts++ < shape.edges * 20) {
    const uint64_t src = rng() % linked;
    uint64_t dst = src;
    if (share(rng) >= shape.self_loop_share) {
      // Another node of the same part.
      const uint64_t in_part = (linked - src % parts + parts - 1) / parts;
      dst = (rng() % in_part) * parts + src % parts;
    }
    const uint64_t type = rng() % shape.types;
    if (!triples.emplace(src, type, dst).second) continue;
    const double w = share(rng) < shape.zero_weight_share ? 0.0 : weight(rng);
    graph.edges.push_back(GraphTestEdge{graph.nodes[src], "t" + std::to_string(type), graph.nodes[dst], w});
  }
  std::shuffle(graph.nodes.begin(), graph.nodes.end(), rng);
  std::shuffle(graph.edges.begin(), graph.edges.end(), rng);
  return graph;
}

}  // namespace morvex::engine::data::graph::graph_test
