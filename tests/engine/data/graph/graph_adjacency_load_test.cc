// The index a bulk load keeps in the cache: equal to the one the stored rows
// give after every load (repeats, supersessions, a growing graph, in memory
// and durable), and kept only when the state before the load is known and
// nothing else committed during it.
#include "engine/data/graph/graph_adjacency_load.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/data/graph/graph_adjacency_snapshot.h"
#include "graph_adjacency_test_support.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

using Shared = std::shared_ptr<const GraphAdjacencyIndex>;

struct LoadInput {
  std::vector<GraphBulkNode> nodes;
  std::vector<GraphBulkEdge> edges;
};

LoadInput load_input(const GraphTestGraph& graph) {
  LoadInput input;
  for (const auto& id : graph.nodes) input.nodes.push_back(GraphBulkNode{node_id(id), node_data()});
  for (const auto& edge : graph.edges) {
    input.edges.push_back(
        GraphBulkEdge{node_id(edge.src), edge_type(edge.type), node_id(edge.dst), edge_data(edge.weight)});
  }
  return input;
}

class GraphAdjacencyLoadTest : public ::testing::TestWithParam<bool> {
 protected:
  // The index the stored rows give, built around the cache.
  GraphAdjacencyIndex rebuilt() {
    auto built = adjacency_index(store_.service().store(), g_, kUnboundedAdjacencyBudget);
    EXPECT_TRUE(built.has_value()) << built.error().debug_string();
    return std::move(built).value();
  }
  // The index the cache holds at the branch head, if any.
  Shared held() {
    auto found = cached_adjacency_index(service_.store(), store_.record(), g_);
    EXPECT_TRUE(found.has_value()) << found.error().debug_string();
    return found.value_or(nullptr);
  }
  void load(const LoadInput& input) {
    auto loaded = service_.writes().bulk_insert(g_, input.nodes, input.edges, 7);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().debug_string();
  }
  void expect_held_is_rebuilt(const char* step) {
    SCOPED_TRACE(step);
    Shared index = held();
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(*index == rebuilt());
  }

  GraphStore store_{GetParam()};
  GraphAdjacencyCache cache_{uint64_t{64} << 20};
  GraphService service_ = store_.service_with(cache_);
  GraphName g_ = graph_name("g");
};

TEST_P(GraphAdjacencyLoadTest, EachLoadLeavesTheIndexTheRowsGive) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  GraphTestShape shape;
  shape.nodes = 300;
  shape.edges = 1500;
  shape.types = 3;
  const GraphTestGraph graph = random_test_graph(41, shape);
  std::mt19937_64 rng(7);

  // First load, into the empty graph: every node given twice, part of the
  // edges twice with another weight (negative ones superseded by positive
  // ones and the other way round), so the last one given must win.
  LoadInput first = load_input(GraphTestGraph{graph.nodes, {graph.edges.begin(), graph.edges.begin() + 900}});
  for (size_t i = 0; i < 300; ++i) {
    GraphBulkEdge again = first.edges[i];
    again.data = edge_data(i % 2 == 0 ? -1.5 : 3.0);
    first.edges.push_back(std::move(again));
    if (i % 4 == 1) first.edges[i].data = edge_data(-4.0);
  }
  const auto repeated = first.nodes;
  first.nodes.insert(first.nodes.end(), repeated.begin(), repeated.end());
  std::shuffle(first.nodes.begin(), first.nodes.end(), rng);
  load(first);
  EXPECT_EQ(cache_.stats().builds, 1u);
  expect_held_is_rebuilt("into the empty graph");

  // Second load onto it: new nodes among known ones, the remaining edges,
  // some known edges with new weights and a new type.
  LoadInput second = load_input(GraphTestGraph{{"new1", "0new", graph.nodes[5]}, {graph.edges.begin() + 900, graph.edges.end()}});
  for (size_t i = 0; i < 200; i += 3) second.edges.push_back(first.edges[i]);
  second.edges.back().data = edge_data(9.0);
  second.edges.push_back(GraphBulkEdge{node_id("new1"), edge_type("late"), node_id("0new"), edge_data(-0.0)});
  second.edges.push_back(GraphBulkEdge{node_id(graph.nodes[0]), edge_type("late"), node_id("new1"), edge_data(2.0)});
  load(second);
  EXPECT_EQ(cache_.stats().builds, 2u);
  expect_held_is_rebuilt("onto the loaded graph");
  // The held index tells the stored endpoints of a load; one it lacks is
  // refused as ever, and nothing is written.
  for (const char* missing : {"nowhere", "new"}) {
    EXPECT_ERROR_CODE(
        service_.writes().bulk_insert(g_, {}, {GraphBulkEdge{node_id(graph.nodes[2]), edge_type("t0"), node_id(missing), edge_data()}}, 7),
        "invalid_argument.engine.graph_edge_endpoint");
  }
  EXPECT_NE(held(), nullptr);

  // A commit to another graph leaves this one as it was: the next load still
  // finds its base, proven unchanged.
  ASSERT_OK(service_.catalog().create_graph(graph_name("other")));
  load(load_input(GraphTestGraph{{"x"}, {{"x", "t0", graph.nodes[1], 0.25}}}));
  EXPECT_EQ(cache_.stats().builds, 3u);
  expect_held_is_rebuilt("after a commit elsewhere");

  if (GetParam()) {
    // The rows read back from the reopened directory give the same index.
    const Shared before = held();
    store_.reopen();
    EXPECT_TRUE(*before == rebuilt());
  }
}

TEST_P(GraphAdjacencyLoadTest, AnUnknownBaseOrAForeignCommitKeepsNothing) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  const GraphTestGraph graph = random_test_graph(5, GraphTestShape{.nodes = 40, .edges = 120, .isolated = 2});
  // Rows written without the cache: the graph is not empty and no index of
  // it is held, so the load cannot know what it extends.
  ASSERT_OK(store_.service().nodes().upsert_node(g_, node_id("a"), node_data()));
  load(load_input(graph));
  EXPECT_EQ(held(), nullptr);
  EXPECT_EQ(cache_.stats().builds, 0u);

  // Once analytics hold an index, a write to the graph itself makes it stale:
  // a load after that cannot build on it either, and the stale one is not
  // handed out.
  ASSERT_OK(shared_adjacency_index(service_.store(), g_, kUnboundedAdjacencyBudget, read_latest()));
  EXPECT_NE(held(), nullptr);
  ASSERT_OK(store_.service().edges().delete_edge(g_, node_id(graph.edges[0].src), edge_type(graph.edges[0].type),
                                         node_id(graph.edges[0].dst)));
  load(load_input(GraphTestGraph{{"b"}, {{"b", "t0", "a", 1.0}}}));
  EXPECT_EQ(held(), nullptr);
  ASSERT_OK_AND_ASSIGN(Shared analytics, shared_adjacency_index(service_.store(), g_, kUnboundedAdjacencyBudget, read_latest()));
  EXPECT_TRUE(*analytics == rebuilt());

  // A commit landing between a load's commits stops the tracking.
  auto tracker = GraphAdjacencyLoadTracker::start(service_.store(), store_.record(), g_);
  ASSERT_TRUE(tracker.tracking());
  tracker.before_commit(service_.store(), store_.record());
  EXPECT_TRUE(tracker.tracking());
  ASSERT_OK(store_.service().nodes().upsert_node(g_, node_id("c"), node_data()));
  tracker.before_commit(service_.store(), store_.record());
  EXPECT_FALSE(tracker.tracking());
}

TEST_P(GraphAdjacencyLoadTest, ALoadTheCacheCannotHoldOrABypassedCacheBuildsNothing) {
  const LoadInput input = load_input(random_test_graph(9, GraphTestShape{.nodes = 200, .edges = 2000}));
  for (const bool bypassed : {false, true}) {
    SCOPED_TRACE(bypassed ? "bypassed" : "too small");
    GraphAdjacencyCache cache(bypassed ? uint64_t{64} << 20 : 4096);
    cache.set_bypassed(bypassed);
    const GraphService service = store_.service_with(cache);
    const GraphName graph = graph_name(bypassed ? "bypassed" : "small");
    ASSERT_OK(service.catalog().create_graph(graph));
    ASSERT_OK(service.writes().bulk_insert(graph, input.nodes, input.edges, std::nullopt));
    EXPECT_EQ(cache.stats().builds, 0u);
    EXPECT_EQ(cache.stats().indexes, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, GraphAdjacencyLoadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "durable" : "in_memory"; });

TEST(GraphAdjacencyBuilderUpsertTest, TheLastOfRepeatedEdgesWinsInBothLists) {
  GraphAdjacencyIndexBuilder builder(graph_name("g"), kUnboundedAdjacencyBudget);
  for (const char* id : {"a", "b", "c"}) ASSERT_OK(builder.add_node(node_id(id)));
  builder.finish_nodes();
  const GraphTestEdge added[] = {
      {"a", "t", "b", -1.0}, {"a", "u", "b", 1.0}, {"a", "t", "b", 2.0}, {"c", "t", "c", 1.0},
      {"b", "t", "a", 1.0},  {"c", "t", "c", -3.0}, {"a", "t", "b", 5.0}, {"b", "v", "a", -2.0}, {"b", "v", "a", 0.0},
  };
  for (const auto& edge : added) {
    ASSERT_OK(builder.add_edge(node_id(edge.src), edge_type(edge.type), node_id(edge.dst), edge.weight));
  }
  const GraphAdjacencyIndex index = std::move(builder).finish_upserting();
  // The type "v" keeps its name though no negative weight of it is left.
  EXPECT_TRUE(index == adjacency_index_of(GraphTestGraph{
                           {"a", "b", "c"},
                           {{"a", "u", "b", 1.0}, {"b", "t", "a", 1.0}, {"c", "t", "c", -3.0}, {"a", "t", "b", 5.0},
                            {"b", "v", "a", 0.0}}}));
  EXPECT_EQ(index.edge_count(), 5u);
  EXPECT_FALSE(index.negative_edge_type(*index.edge_type_index(edge_type("v"))));
}

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
