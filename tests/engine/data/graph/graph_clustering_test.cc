/*
 * Checks lcc, which gives each node its local clustering coefficient, against written-out values
 * and a slow pairwise count. Each graph reaches lcc as an adjacency index and reference_lcc as a
 * plain edge list, so the two answers come from separate code. The small table pins both functions
 * to known results; the random test then compares them with each other and with lcc on a
 * reshuffled copy.
 */
#include "engine/data/graph/graph_clustering.h"

#include <gtest/gtest.h>

#include <set>

#include "graph_analytics_test_support.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::small_graph;

// Neighbour sets from the plain edge list, then every unordered pair tested.
std::vector<double> reference_lcc(const graph_test::PlainGraph& graph) {
  // Sets count parallel and opposite edges once, and filling in both ends drops direction.
  // Self-loops are skipped so that a node is never its own neighbour.
  std::vector<std::set<uint64_t>> around(graph.n);
  for (const auto& [u, v] : graph.edges) {
    if (u == v) continue;
    around[u].insert(v);
    around[v].insert(u);
  }
  std::vector<double> result;
  for (uint64_t v = 0; v < graph.n; ++v) {
    const std::vector<uint64_t> members(around[v].begin(), around[v].end());
    const uint64_t k = members.size();
    // Without two neighbours there is no pair, and the division below would be 0/0, which is NaN
    // and equals nothing.
    if (k < 2) {
      result.push_back(0.0);
      continue;
    }
    uint64_t linked = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      // Starting j after i visits each unordered pair once: neighbours b, c, d give three pairs,
      // and with only b-c linked the result is 1/3.
      for (size_t j = i + 1; j < members.size(); ++j) linked += around[members[i]].contains(members[j]) ? 1 : 0;
    }
    result.push_back(static_cast<double>(linked) / static_cast<double>(k * (k - 1) / 2));
  }
  return result;
}

TEST(GraphClusteringTest, SmallCases) {
  const struct {
    const char* what;
    graph_test::GraphTestGraph graph;
    std::vector<double> expected;
  } cases[] = {
      {"no nodes", small_graph({}, {}), {}},
      {"self-loop only", small_graph({"a"}, {"a>a"}), {0.0}},
      {"triangle", small_graph({"a", "b", "c"}, {"a>b", "b>c", "c>a"}), {1.0, 1.0, 1.0}},
      {"triangle both ways", small_graph({"a", "b", "c"}, {"a>b", "b>c", "c>a", "b>a", "c>b", "a>c"}),
       {1.0, 1.0, 1.0}},
      {"star", small_graph({"a", "b", "c", "d"}, {"a>b", "a>c", "a>d"}), {0.0, 0.0, 0.0, 0.0}},
      {"path closed by a>c", small_graph({"a", "b", "c"}, {"a>b", "b>c", "a>c"}), {1.0, 1.0, 1.0}},
      // a's neighbours b, c, d with only b-c linked, twice and with a loop.
      {"one pair of three", small_graph({"a", "b", "c", "d"}, {"a>b", "a>c", "d>a", "b>c:x", "c>b:y", "a>a"}),
       {1.0 / 3.0, 1.0, 1.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto index = graph_test::adjacency_index_of(c.graph);
    EXPECT_EQ(lcc(index), c.expected);
    EXPECT_EQ(reference_lcc(graph_test::plain_graph(c.graph)), c.expected);
  }
}

TEST(GraphClusteringTest, RandomGraphsAgreeWithPairwiseCounting) {
  const struct {
    uint64_t seed;
    graph_test::GraphTestShape shape;
  } cases[] = {
      {11, {.nodes = 3000, .edges = 30000}},
      // Dense: most neighbourhoods hold many linked pairs.
      {12, {.nodes = 300, .edges = 8000, .types = 3, .parts = 2, .isolated = 3}},
      {13, {.nodes = 2000, .edges = 1500, .types = 2, .parts = 10, .isolated = 50, .self_loop_share = 0.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto graph = graph_test::random_test_graph(c.seed, c.shape);
    const auto result = lcc(graph_test::adjacency_index_of(graph));
    // One division of the same two integers: equal bit for bit.
    EXPECT_EQ(result, reference_lcc(graph_test::plain_graph(graph)));
    // The vectors are compared position by position, so a node must also keep its position
    // whatever the insertion order.
    EXPECT_EQ(lcc(graph_test::adjacency_index_of(graph_test::reshuffled(graph, c.seed))), result);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
