/*
 * Checks cdlp, which gives each node the label most common among its neighbours, against a slow
 * reference that works on a plain edge list. The small cases hold both functions to the same
 * hand-written labels, so the reference is itself tested before the random graphs rely on it.
 * Those graphs are then compared for each direction, after one and after ten iterations, and once
 * more in a reshuffled form. Labels are node positions, and the results are vectors indexed by
 * position.
 */
#include "engine/data/graph/graph_label_propagation.h"

#include <gtest/gtest.h>

#include <map>

#include "graph_analytics_test_support.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::small_graph;

// Synchronous propagation over the plain edge list: per node a count of the
// neighbours' labels from the start of the iteration; highest count, then
// smallest label; no neighbours keeps the label.
std::vector<uint64_t> reference_cdlp(const graph_test::PlainGraph& graph, uint64_t max_iterations,
                                     GraphDirection direction) {
  // One entry per edge end, duplicates kept, so that parallel edges add weight. A self-loop puts a
  // node in its own list, twice when both directions are read.
  std::vector<std::vector<uint64_t>> counted(graph.n);
  // Both tests are negative, so a value outside the enum, such as the 9 in the small cases, reads
  // both directions.
  const bool out = direction != GraphDirection::Incoming;
  const bool in = direction != GraphDirection::Outgoing;
  for (const auto& [u, v] : graph.edges) {
    if (out) counted[u].push_back(v);
    if (in) counted[v].push_back(u);
  }
  std::vector<uint64_t> labels(graph.n);
  for (uint64_t p = 0; p < graph.n; ++p) labels[p] = p;
  for (uint64_t iteration = 1; iteration <= max_iterations; ++iteration) {
    // Counts read labels while results go to next, which keeps the iteration synchronous. Updating
    // in place would turn the pair {0, 1} into {1, 1}, as b would see a's new label, where {1, 0}
    // is right. Starting from a copy also lets a node without neighbours keep its label.
    std::vector<uint64_t> next = labels;
    for (uint64_t p = 0; p < graph.n; ++p) {
      std::map<uint64_t, uint64_t> counts;
      for (uint64_t neighbor : counted[p]) ++counts[labels[neighbor]];
      uint64_t best = 0;
      for (const auto& [label, count] : counts) {
        if (count > best) {  // ascending labels: the first of the highest count wins
          best = count;
          next[p] = label;
        }
      }
    }
    const bool changed = next != labels;
    labels = std::move(next);
    // An iteration that changed nothing would only repeat itself, so stopping early gives the same
    // labels. A pair read both ways never settles and runs to the limit, which is why odd and even
    // counts differ.
    if (!changed) break;
  }
  return labels;
}

TEST(GraphLabelPropagationTest, SmallCases) {
  // Positions follow the listed names: a is 0 and b is 1. Reading outgoing edges only, a takes 1
  // from b while b has no neighbour and keeps 1, hence {1, 1}.
  const auto pair = small_graph({"a", "b"}, {"a>b"});
  const struct {
    const char* what;
    graph_test::GraphTestGraph graph;
    uint64_t iterations;
    GraphDirection direction;
    std::vector<uint64_t> expected;
  } cases[] = {
      {"no nodes", small_graph({}, {}), 5, GraphDirection::Both, {}},
      {"no iterations", small_graph({"a", "b", "c"}, {"a>b", "b>c"}), 0, GraphDirection::Both, {0, 1, 2}},
      {"pair, one iteration", pair, 1, GraphDirection::Both, {1, 0}},
      {"pair swaps back", pair, 2, GraphDirection::Both, {0, 1}},
      {"pair, odd count", pair, 7, GraphDirection::Both, {1, 0}},
      {"outgoing only", pair, 3, GraphDirection::Outgoing, {1, 1}},
      {"incoming only", pair, 3, GraphDirection::Incoming, {0, 0}},
      {"any other direction reads both", pair, 1, static_cast<GraphDirection>(9), {1, 0}},
      // a's neighbours carry 5 and 3 once each.
      {"tie takes the smaller", small_graph({"a", "b", "c", "d", "e", "f"}, {"a>f", "a>d"}), 1,
       GraphDirection::Outgoing, {3, 1, 2, 3, 4, 5}},
      // A self-loop counts the node's own label: a sees a twice (two loop
      // types) and b once.
      {"self-loop counts", small_graph({"a", "b"}, {"a>a:x", "a>a:y", "a>b"}), 1, GraphDirection::Outgoing, {0, 1}},
      // Two parallel edges to c outweigh one edge to b.
      {"parallel edges count", small_graph({"a", "b", "c"}, {"a>b", "a>c:x", "a>c:y"}), 1, GraphDirection::Outgoing,
       {2, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto index = graph_test::adjacency_index_of(c.graph);
    EXPECT_EQ(cdlp(index, c.iterations, c.direction), c.expected);
    EXPECT_EQ(reference_cdlp(graph_test::plain_graph(c.graph), c.iterations, c.direction), c.expected);
  }
}

TEST(GraphLabelPropagationTest, RandomGraphsAgreeWithSynchronousReference) {
  const struct {
    uint64_t seed;
    graph_test::GraphTestShape shape;
  } cases[] = {
      {21, {.nodes = 3000, .edges = 30000}},
      {22, {.nodes = 4000, .edges = 5000, .types = 2, .parts = 8, .isolated = 40, .self_loop_share = 0.05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto graph = graph_test::random_test_graph(c.seed, c.shape);
    const auto plain = graph_test::plain_graph(graph);
    const auto index = graph_test::adjacency_index_of(graph);
    // The reshuffled graph must give equal labels at equal positions, so the result may not hang
    // on the order in which the graph was handed over.
    const auto shuffled = graph_test::adjacency_index_of(graph_test::reshuffled(graph, c.seed));
    for (auto direction : {GraphDirection::Outgoing, GraphDirection::Incoming, GraphDirection::Both}) {
      for (uint64_t iterations : {1, 10}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(direction)) + "/" + std::to_string(iterations));
        const auto labels = cdlp(index, iterations, direction);
        EXPECT_EQ(labels, reference_cdlp(plain, iterations, direction));
        EXPECT_EQ(cdlp(shuffled, iterations, direction), labels);
      }
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
