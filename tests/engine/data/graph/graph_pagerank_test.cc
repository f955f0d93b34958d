/*
 * Tests PageRank and its personalized form over an adjacency index, from option checks through
 * hand-computed cases to large random graphs. Options and personalizations are validated with
 * exact error text, while ranks are compared by node position. For the random graphs, a simple
 * power iteration over the edge list serves as an independent reference. It must agree closely on
 * ranks and exactly on the iteration count, and the same graph inserted in another order must give
 * an identical result.
 */
#include "engine/data/graph/graph_pagerank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/engine_values.h"
#include "fixtures/result_matchers.h"
#include "graph_analytics_test_support.h"

namespace morvex::engine::data::graph {
namespace {

using graph_test::node_id;
using graph_test::small_graph;

// For valid options only: `value()` is called without a check, so refused combinations go through
// `create` directly in the tests.
GraphPageRankOptions pagerank_options(uint64_t max_iterations, double damping, double tolerance) {
  return GraphPageRankOptions::create(max_iterations, damping, tolerance).value();
}

// The power iteration from the plain edge list, pushing each edge's share to
// its target: the same arithmetic in another summation order.
GraphPageRankResult reference_pagerank(const graph_test::PlainGraph& graph, uint64_t max_iterations, double d,
                                       double tolerance, const std::vector<double>& teleport, bool personalized) {
  // Parallel edges count separately here, so a node with two edges to one target and one to
  // another has out-degree 3 and sends two thirds of its share to the first.
  std::vector<double> out_degree(graph.n, 0.0);
  for (const auto& [u, v] : graph.edges) out_degree[u] += 1.0;
  // The iteration starts from the teleport vector, so with zero iterations the result is that
  // vector unchanged.
  GraphPageRankResult result{.ranks = teleport, .iterations = 0};
  auto& rank = result.ranks;
  while (result.iterations < max_iterations) {
    double dangling = 0.0;
    // Nodes without outgoing edges have nowhere to push their rank. It is summed here and handed
    // back below; otherwise the total would shrink with each iteration.
    for (uint64_t p = 0; p < graph.n; ++p) dangling += out_degree[p] == 0.0 ? rank[p] : 0.0;
    std::vector<double> next(graph.n, 0.0);
    // The divisor cannot be zero, because a node that appears as a source in the edge list has an
    // out-degree of at least one.
    for (const auto& [u, v] : graph.edges) next[v] += rank[u] / out_degree[u];
    double change = 0.0;
    for (uint64_t j = 0; j < graph.n; ++j) {
      // Dangling rank is spread evenly in the plain form, but follows the teleport weights in the
      // personalized one, so there it returns only to the seeded nodes.
      const double share = personalized ? teleport[j] : 1.0 / static_cast<double>(graph.n);
      // The three terms are rank received over edges, redistributed dangling rank, and teleport.
      // If the ranks and the teleport both sum to 1, the new ranks do too: d times all the old
      // rank plus 1 - d.
      next[j] = d * next[j] + d * dangling * share + (1.0 - d) * teleport[j];
      // The change is the sum of absolute differences over all nodes, and has to be taken before
      // `rank` is overwritten.
      change += std::abs(next[j] - rank[j]);
    }
    rank = next;
    ++result.iterations;
    // The comparison is strict, so a tolerance of 0 does not stop the loop even when nothing
    // changed. The counter has already moved, so the iteration that converges is included.
    if (change < tolerance) break;
  }
  return result;
}

// The size check comes first because the loop indexes both vectors by the same position. On a
// mismatch it leaves this helper only, and the calling test continues.
void expect_ranks_near(const std::vector<double>& actual, const std::vector<double>& expected, double within) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], within) << "position " << i;
}

TEST(GraphPageRankTest, OptionsAreValidated) {
  // NaN compares false with every bound, so a check that only looks for values below 0 or above 1
  // would let it through. That is why it has its own rows for both options.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string damping = "pagerank damping must be within [0, 1]";
  const std::string tolerance = "pagerank tolerance must be non-negative and finite";
  const struct {
    double damping, tolerance;
    std::string message;
  } refused[] = {{1.5, 0.0, damping},      {-0.1, 0.0, damping},       {kNan, 0.0, damping},
                 {kInf, 0.0, damping},     {2.0, -1.0, damping},       {0.85, -1e-9, tolerance},
                 {0.85, kInf, tolerance}, {0.85, kNan, tolerance}};
  // The row with damping 2.0 and tolerance -1.0 breaks both rules and expects the damping message,
  // so damping is checked first.
  for (const auto& c : refused) {
    test::expect_error(GraphPageRankOptions::create(10, c.damping, c.tolerance),
                       "invalid_argument.engine.graph_pagerank_options", c.message);
  }
  // Both ends of the damping range are allowed, as are negative zero, a huge finite tolerance and
  // zero iterations. The first element fixes the list's type as a pair of doubles, to which the
  // other braces convert.
  for (auto [d, t] : {std::pair{0.0, 0.0}, {1.0, 1e300}, {-0.0, -0.0}}) {
    ASSERT_OK_AND_ASSIGN(auto options, GraphPageRankOptions::create(0, d, t));
    EXPECT_EQ(options.max_iterations(), 0u);
  }
}

TEST(GraphPageRankTest, SmallCases) {
  // No nodes: nothing, even for a personalization naming none of them.
  const auto empty = graph_test::adjacency_index_of(small_graph({}, {}));
  EXPECT_EQ(pagerank(empty, pagerank_options(10, 0.85, 0.0)), GraphPageRankResult{});
  ASSERT_OK_AND_ASSIGN(auto nothing, personalized_pagerank(empty, pagerank_options(10, 0.85, 0.0), {{node_id("x"), 1.0}}));
  EXPECT_EQ(nothing, GraphPageRankResult{});

  // No iterations: the start distribution.
  const auto three = graph_test::adjacency_index_of(small_graph({"a", "b", "c"}, {"a>b", "b>c"}));
  EXPECT_EQ(pagerank(three, pagerank_options(0, 0.85, 0.0)),
            (GraphPageRankResult{.ranks = {1.0 / 3, 1.0 / 3, 1.0 / 3}, .iterations = 0}));
  // Weights are normalized over the nodes present in the graph: 1 and 3 sum to 4, giving 0.25 and
  // 0.75. The 5.0 on `zz` must not enter the sum, or `a` would get 1/9.
  ASSERT_OK_AND_ASSIGN(auto start, personalized_pagerank(three, pagerank_options(0, 0.85, 0.0),
                                                         {{node_id("a"), 1.0}, {node_id("b"), 3.0},
                                                          {node_id("zz"), 5.0}}));
  EXPECT_EQ(start, (GraphPageRankResult{.ranks = {0.25, 0.75, 0.0}, .iterations = 0}));

  // Damping 0: the teleport values after one iteration, which changed nothing.
  EXPECT_EQ(pagerank(three, pagerank_options(50, 0.0, 1e-12)),
            (GraphPageRankResult{.ranks = {1.0 / 3, 1.0 / 3, 1.0 / 3}, .iterations = 1}));

  // Damping 1 on a cycle of two stays put; tolerance 0 runs every iteration.
  const auto cycle = graph_test::adjacency_index_of(small_graph({"a", "b"}, {"a>b", "b>a"}));
  // Each node passes its 0.5 to the other, so the change is 0 from the first iteration on. The
  // count of 17 therefore shows that 0 is not taken as below a tolerance of 0.
  EXPECT_EQ(pagerank(cycle, pagerank_options(17, 1.0, 0.0)),
            (GraphPageRankResult{.ranks = {0.5, 0.5}, .iterations = 17}));

  // A lone node keeps everything through the teleport.
  const auto lone = pagerank(graph_test::adjacency_index_of(small_graph({"a"}, {})), pagerank_options(30, 0.85, 0.0));
  ASSERT_EQ(lone.ranks.size(), 1u);
  EXPECT_NEAR(lone.ranks[0], 1.0, 1e-15);
  EXPECT_EQ(lone.iterations, 30u);

  // Two edges of different types to b and one to c: b gets two thirds of a's
  // damped share, c one third. One iteration from 1/3 each, d = 0.5:
  // dangling b and c give g = 2/3 * 0.5, handed out at 1/3 per node.
  const auto split =
      graph_test::adjacency_index_of(small_graph({"a", "b", "c"}, {"a>b:x", "a>b:y", "a>c"}));
  const auto once = pagerank(split, pagerank_options(1, 0.5, 0.0));
  // `base` is what each node gets without edges: 1/9 + 1/6 = 5/18. Node `a` has no incoming edge
  // and stays there, `b` reaches 7/18 and `c` 6/18, which together make 1.
  const double base = (2.0 / 3 * 0.5) / 3 + 0.5 / 3;
  expect_ranks_near(once.ranks, {base, base + 0.5 * (2.0 / 9), base + 0.5 * (1.0 / 9)}, 1e-15);
}

TEST(GraphPageRankTest, PersonalizationIsValidated) {
  const auto index = graph_test::adjacency_index_of(small_graph({"a", "b"}, {"a>b"}));
  const auto options = pagerank_options(10, 0.85, 0.0);
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  // Negative zero is not a negative weight, so the row of zeros passes the weight check and fails
  // for lack of a positive sum. Two weights of 1e308 are each finite but add up to infinity, and
  // that is reported with the same message.
  const struct {
    GraphPersonalization personalization;
    std::string message;
  } refused[] = {
      {{}, "personalization is empty"},
      {{{node_id("a"), 1.0}, {node_id("b"), -1.0}}, "personalization contains a negative, NaN, or infinite weight"},
      // Weights on ids outside the graph are checked too.
      {{{node_id("a"), 1.0}, {node_id("zz"), -0.5}}, "personalization contains a negative, NaN, or infinite weight"},
      {{{node_id("a"), kNan}}, "personalization contains a negative, NaN, or infinite weight"},
      {{{node_id("a"), std::numeric_limits<double>::infinity()}},
       "personalization contains a negative, NaN, or infinite weight"},
      {{{node_id("a"), 0.0}, {node_id("b"), -0.0}}, "personalization has no positive weight on any node in this graph"},
      {{{node_id("zz"), 2.0}}, "personalization has no positive weight on any node in this graph"},
      // Finite weights whose sum overflows.
      {{{node_id("a"), 1e308}, {node_id("b"), 1e308}},
       "personalization has no positive weight on any node in this graph"},
  };
  for (const auto& c : refused) {
    test::expect_error(personalized_pagerank(index, options, c.personalization),
                       "invalid_argument.engine.graph_personalization", c.message);
  }
  // With no nodes, a non-empty personalization gives an empty result, but an empty one is still
  // refused, so that check comes before the shortcut for empty graphs.
  auto empty = graph_test::adjacency_index_of(small_graph({}, {}));
  test::expect_error(personalized_pagerank(empty, options, {}), "invalid_argument.engine.graph_personalization",
                     "personalization is empty");
}

// Seeded graphs with dangling and isolated nodes, self-loops and parallel
// edges: both forms against the reference within 1e-12, with the same
// number of iterations, and bit for bit across insertion orders.
TEST(GraphPageRankTest, RandomGraphsAgreeWithThePowerIteration) {
  // The first case has tolerance 0 and must use all 30 iterations. The others may stop early,
  // which makes the iteration count a real comparison.
  const struct {
    uint64_t seed;
    graph_test::GraphTestShape shape;
    uint64_t max_iterations;
    double damping, tolerance;
  } cases[] = {
      {31, {.nodes = 3000, .edges = 30000}, 30, 0.85, 0.0},
      {32, {.nodes = 5000, .edges = 6000, .types = 2, .parts = 6, .isolated = 60, .self_loop_share = 0.05}, 100, 0.85,
       1e-9},
      {33, {.nodes = 800, .edges = 12000, .types = 4, .parts = 1, .isolated = 2}, 20, 0.5, 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const uint64_t n = c.shape.nodes;
    const auto graph = graph_test::random_test_graph(c.seed, c.shape);
    // The plain form numbers its nodes by position, and those positions must line up with
    // `index.nodes()`, since ranks are compared element by element.
    const auto plain = graph_test::plain_graph(graph);
    const auto index = graph_test::adjacency_index_of(graph);
    const auto shuffled = graph_test::adjacency_index_of(graph_test::reshuffled(graph, c.seed));
    const auto options = pagerank_options(c.max_iterations, c.damping, c.tolerance);

    const auto plain_result = pagerank(index, options);
    const auto expected = reference_pagerank(plain, c.max_iterations, c.damping, c.tolerance,
                                             std::vector<double>(n, 1.0 / static_cast<double>(n)), false);
    EXPECT_EQ(plain_result.iterations, expected.iterations);
    expect_ranks_near(plain_result.ranks, expected.ranks, 1e-12);
    // The ranks must remain a distribution. The bound is wider than the one per rank because
    // rounding errors from thousands of nodes add up in the sum.
    double total = 0.0;
    for (double rank : plain_result.ranks) total += rank;
    EXPECT_NEAR(total, 1.0, 1e-9);
    // Exact equality, not nearness: the same nodes and edges in another insertion order must give
    // the same bits and iteration count.
    EXPECT_EQ(pagerank(shuffled, options), plain_result);

    // A few seeds of uneven weight, and one id outside the graph (its
    // letters are not among the generated ids').
    GraphPersonalization personalization{{node_id(graph.nodes[0]), 2.0},
                                         {node_id(graph.nodes[1]), 0.5},
                                         {node_id(graph.nodes[2]), 1.5},
                                         {node_id("missing"), 9.0}};
    std::vector<double> teleport(n, 0.0);
    for (const auto& [id, weight] : personalization) {
      const auto& nodes = index.nodes();
      auto found = std::find(nodes.begin(), nodes.end(), id);
      // The divisor 4.0 is the sum of the weights inside the graph, 2.0 + 0.5 + 1.5, giving 0.5,
      // 0.125 and 0.375. The 9.0 on `missing` finds no position and is left out. Changing a seed
      // weight means changing this divisor too.
      if (found != nodes.end()) teleport[static_cast<size_t>(found - nodes.begin())] = weight / 4.0;
    }
    ASSERT_OK_AND_ASSIGN(auto personal, personalized_pagerank(index, options, personalization));
    const auto expected_personal =
        reference_pagerank(plain, c.max_iterations, c.damping, c.tolerance, teleport, true);
    EXPECT_EQ(personal.iterations, expected_personal.iterations);
    expect_ranks_near(personal.ranks, expected_personal.ranks, 1e-12);
    ASSERT_OK_AND_ASSIGN(auto personal_shuffled, personalized_pagerank(shuffled, options, personalization));
    EXPECT_EQ(personal_shuffled, personal);
  }
}

}  // namespace
}  // namespace morvex::engine::data::graph
