/*
 * Checks wcc, which labels each node with its weakly connected component, against written-out
 * labels and a union-find over the plain edge list. A label is the smallest node position in the
 * component, so equal partitions give equal vectors and results can be compared directly. The
 * random test also holds the count to a lower bound known from the graph's shape and repeats wcc
 * on a reshuffled copy.
 */
#include "engine/data/graph/graph_components.h"

#include <gtest/gtest.h>

#include <numeric>

#include "graph_analytics_test_support.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::small_graph;

// Union by size over the plain edge list, then each component labelled with
// its smallest member.
GraphComponents reference_wcc(const graph_test::PlainGraph& graph) {
  // Each node starts as its own root with size 1; a size is kept up to date only at a root.
  std::vector<uint64_t> parent(graph.n), size(graph.n, 1);
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](uint64_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  for (const auto& [u, v] : graph.edges) {
    uint64_t a = root(u), b = root(v);
    if (a == b) continue;
    // The smaller tree goes under the larger, which keeps paths logarithmic in length; root()
    // needs that because it never shortens them.
    if (size[a] < size[b]) std::swap(a, b);
    parent[b] = a;
    size[a] += size[b];
  }
  // graph.n is above every position, so the first member seen always replaces it.
  std::vector<uint64_t> smallest(graph.n, graph.n);
  for (uint64_t p = 0; p < graph.n; ++p) smallest[root(p)] = std::min(smallest[root(p)], p);
  GraphComponents result;
  for (uint64_t p = 0; p < graph.n; ++p) {
    result.labels.push_back(smallest[root(p)]);
    // Only one member of a component equals the component's label, so this counts each component
    // once.
    if (smallest[root(p)] == p) ++result.component_count;
  }
  return result;
}

TEST(GraphComponentsTest, SmallCases) {
  const struct {
    const char* what;
    graph_test::GraphTestGraph graph;
    std::vector<uint64_t> labels;
    uint64_t count;
  } cases[] = {
      {"no nodes", small_graph({}, {}), {}, 0},
      {"two pairs", small_graph({"a", "b", "c", "d"}, {"d>c", "b>a"}), {0, 0, 2, 2}, 2},
      {"self-loop only", small_graph({"a", "b"}, {"b>b"}), {0, 1}, 2},
      {"direction ignored, parallel edges", small_graph({"c", "b", "a"}, {"c>b:x", "c>b:y", "b>c", "a>a"}), {0, 1, 1},
       2},
      {"chain closing late", small_graph({"a", "b", "c", "d", "e"}, {"e>d", "c>e", "b>c", "a>b"}), {0, 0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto index = graph_test::adjacency_index_of(c.graph);
    const auto result = wcc(index);
    // Labels follow sorted ids, not insertion order: with c, b, a inserted and c-b linked, a is 0
    // and b and c share label 1, giving {0, 1, 1}.
    EXPECT_EQ(result.labels, c.labels);
    EXPECT_EQ(result.component_count, c.count);
    EXPECT_EQ(result, reference_wcc(graph_test::plain_graph(c.graph)));
  }
}

// Dense (one giant part plus isolated nodes) and sparse (many parts) graphs,
// each built in two insertion orders.
TEST(GraphComponentsTest, RandomGraphsAgreeWithUnionFind) {
  const struct {
    uint64_t seed;
    graph_test::GraphTestShape shape;
  } cases[] = {
      {1, {.nodes = 3000, .edges = 30000, .types = 3, .parts = 3, .isolated = 20}},
      {2, {.nodes = 6000, .edges = 2500, .types = 2, .parts = 40, .isolated = 100}},
      {3, {.nodes = 500, .edges = 700, .types = 4, .parts = 1, .isolated = 5, .self_loop_share = 0.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto graph = graph_test::random_test_graph(c.seed, c.shape);
    const auto result = wcc(graph_test::adjacency_index_of(graph));
    EXPECT_EQ(result, reference_wcc(graph_test::plain_graph(graph)));
    // Parts never join, and no isolated node joins anything.
    EXPECT_GE(result.component_count, c.shape.parts + c.shape.isolated);
    EXPECT_EQ(wcc(graph_test::adjacency_index_of(graph_test::reshuffled(graph, c.seed + 100))), result);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
