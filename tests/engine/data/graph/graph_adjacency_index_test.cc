// The adjacency index: positions and type indexes by byte order, list order
// and the two-entries-per-edge rule against a reference built from the edge
// list, the budget refusals, and indexes built from stored rows at the latest
// state and as of a version.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/data/graph/graph_adjacency_snapshot.h"
#include "graph_adjacency_test_support.h"
#include "graph_service_test_support.h"

namespace morvex::engine::data::graph::graph_test {
namespace {

using AdjacencyEntries = std::vector<GraphAdjacencyEdge>;

// The index's own order is kept, so element p is the id at position p and comparing the vectors
// checks the order too.
std::vector<std::string> adjacency_node_texts(const GraphAdjacencyIndex& index) {
  std::vector<std::string> out;
  for (const auto& id : index.nodes()) out.push_back(id.as_str());
  return out;
}

std::vector<std::string> adjacency_type_texts(const GraphAdjacencyIndex& index) {
  std::vector<std::string> out;
  for (const auto& type : index.edge_types()) out.push_back(type.as_str());
  return out;
}

// What the index must hold for `graph`, derived without the builder: sorted
// ids and names, and each list from an ordered map keyed (type rank, neighbor).
void expect_index_matches_graph(const GraphAdjacencyIndex& index, const GraphTestGraph& graph) {
  std::vector<std::string> ids = graph.nodes;
  std::sort(ids.begin(), ids.end());
  // Types reach the index only through edges, so the expected names are the distinct edge types.
  // The set removes repeats and sorts by bytes in one step.
  std::set<std::string> type_set;
  for (const auto& edge : graph.edges) type_set.insert(edge.type);
  std::vector<std::string> types(type_set.begin(), type_set.end());
  // The sizes and order must agree before the loops below use positions from one side to index the
  // other. A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(adjacency_node_texts(index), ids);
  ASSERT_EQ(adjacency_type_texts(index), types);
  // Gives the place of a text in a sorted list: "b" in {"a", "ab", "b"} is 2. An absent text would
  // give its insertion point instead of an error, so edge endpoints must be listed in graph.nodes.
  auto rank = [](const std::vector<std::string>& sorted, const std::string& text) {
    return static_cast<uint64_t>(std::lower_bound(sorted.begin(), sorted.end(), text) - sorted.begin());
  };
  // Pairs compare by type first and neighbor second, which is the list order the index must keep.
  // Two edges with the same source, type and destination would collapse into one entry here but
  // still count twice in graph.edges.size(), so the reference graph must not hold duplicates.
  std::vector<std::map<std::pair<uint64_t, uint64_t>, double>> out(ids.size()), in(ids.size());
  std::vector<bool> negative(types.size(), false);
  for (const auto& edge : graph.edges) {
    const uint64_t s = rank(ids, edge.src), d = rank(ids, edge.dst), t = rank(types, edge.type);
    // An edge is entered under both endpoints, each time with the other one as neighbor. A
    // self-loop therefore gets one entry in each direction.
    out[s][{t, d}] = edge.weight;
    in[d][{t, s}] = edge.weight;
    // -0.0 < 0.0 is false, so a negative zero does not mark its type.
    if (edge.weight < 0.0) negative[t] = true;
  }
  auto entries = [](const std::map<std::pair<uint64_t, uint64_t>, double>& list) {
    AdjacencyEntries result;
    // The key holds the type before the neighbor, while the entry takes the neighbor first, so the
    // two halves change places.
    for (const auto& [key, weight] : list) result.push_back(GraphAdjacencyEdge{key.second, key.first, weight});
    return result;
  };
  for (uint64_t p = 0; p < ids.size(); ++p) {
    EXPECT_EQ(index.node_position(node_id(ids[p])), p);
    // The begin and end iterators come from separate calls, so outgoing and incoming must return
    // views of the same storage each time. Copying into vectors gives operands that compare
    // element by element.
    ASSERT_EQ(AdjacencyEntries(index.outgoing(p).begin(), index.outgoing(p).end()), entries(out[p])) << ids[p];
    ASSERT_EQ(AdjacencyEntries(index.incoming(p).begin(), index.incoming(p).end()), entries(in[p])) << ids[p];
  }
  bool any_negative = false;
  for (uint64_t t = 0; t < types.size(); ++t) {
    EXPECT_EQ(index.edge_type_index(edge_type(types[t])), t);
    // The flag is checked per type, and the graph-wide flag below must be the union of these.
    EXPECT_EQ(index.negative_edge_type(t), negative[t]) << types[t];
    any_negative = any_negative || negative[t];
  }
  EXPECT_EQ(index.has_negative_weight(), any_negative);
  // The count is of edges, not list entries: an edge that appears in an outgoing and an incoming
  // list counts once.
  EXPECT_EQ(index.edge_count(), graph.edges.size());
}

TEST(GraphAdjacencyIndexBuilderTest, SmallGraphsGetPositionsTypeIndexesAndListOrderByBytes) {
  // Ids b, a, ab: positions a 0, ab 1, b 2. Types first seen knows then
  // author: author 0, knows 1.
  GraphTestGraph small{{"b", "a", "ab"}, {{"b", "knows", "a", 1.0}, {"a", "author", "b", 2.0}}};
  auto index = adjacency_index_of(small);
  EXPECT_EQ(adjacency_node_texts(index), (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(adjacency_type_texts(index), (std::vector<std::string>{"author", "knows"}));
  // Position 2 is "b". Its entry reads neighbor 0 ("a"), type 1 ("knows"), weight 1.0; the
  // incoming entry below reads neighbor 0, type 0 ("author"), weight 2.0.
  EXPECT_EQ(AdjacencyEntries(index.outgoing(2).begin(), index.outgoing(2).end()), (AdjacencyEntries{{0, 1, 1.0}}));
  EXPECT_EQ(AdjacencyEntries(index.incoming(2).begin(), index.incoming(2).end()), (AdjacencyEntries{{0, 0, 2.0}}));
  EXPECT_TRUE(index.outgoing(1).empty());
  EXPECT_EQ(index.edge_type_index(edge_type("knows")), 1u);
  // A prefix and an extension of a stored name must both miss. In a sorted search "know" lands on
  // "knows" and "knowsx" lands past the end, so such a lookup needs an equality check as well as
  // an end check.
  EXPECT_EQ(index.edge_type_index(edge_type("know")), std::nullopt);
  EXPECT_EQ(index.edge_type_index(edge_type("knowsx")), std::nullopt);
  expect_index_matches_graph(index, small);

  // Edges from n0 to positions 3 (type y), 1 (type y) and 2 (type x) list as
  // (2, x), (1, y), (3, y); a self-loop once per list; -0.5 marks its type,
  // -0.0 marks nothing.
  GraphTestGraph ordered{{"n3", "n2", "n1", "n0"},
                         {{"n0", "y", "n3", 1.0},
                          {"n0", "y", "n1", 1.0},
                          {"n0", "x", "n2", 1.0},
                          {"n1", "z", "n1", -0.0},
                          {"n2", "w", "n0", -0.5}}};
  index = adjacency_index_of(ordered);
  EXPECT_EQ(adjacency_type_texts(index), (std::vector<std::string>{"w", "x", "y", "z"}));
  EXPECT_EQ(AdjacencyEntries(index.outgoing(0).begin(), index.outgoing(0).end()),
            (AdjacencyEntries{{2, 1, 1.0}, {1, 2, 1.0}, {3, 2, 1.0}}));
  EXPECT_EQ(AdjacencyEntries(index.outgoing(1).begin(), index.outgoing(1).end()), (AdjacencyEntries{{1, 3, -0.0}}));
  // The self-loop comes second although its neighbor is n1 itself, because its type z (3) ranks
  // after y (2).
  EXPECT_EQ(AdjacencyEntries(index.incoming(1).begin(), index.incoming(1).end()),
            (AdjacencyEntries{{0, 2, 1.0}, {1, 3, -0.0}}));
  EXPECT_TRUE(index.has_negative_weight());
  // Type 0 is w, whose one edge weighs -0.5; type 3 is z, which has only the -0.0 edge.
  EXPECT_TRUE(index.negative_edge_type(0));
  EXPECT_FALSE(index.negative_edge_type(3));
  expect_index_matches_graph(index, ordered);

  // -0.0 alone sets no flag at all.
  index = adjacency_index_of(GraphTestGraph{{"a"}, {{"a", "t", "a", -0.0}}});
  EXPECT_FALSE(index.has_negative_weight());
  EXPECT_FALSE(index.negative_edge_type(0));

  // Nothing at all.
  index = adjacency_index_of(GraphTestGraph{}, GraphAdjacencyBudget{0, 0});
  // A budget of zero still admits a graph with nothing in it, and a lookup in the empty index
  // gives nullopt.
  EXPECT_EQ(index.node_count(), 0u);
  EXPECT_TRUE(index.edge_types().empty());
  EXPECT_EQ(index.edge_count(), 0u);
  EXPECT_EQ(index.node_position(node_id("a")), std::nullopt);
}

TEST(GraphAdjacencyIndexBuilderTest, RandomGraphsMatchTheReferenceWhateverTheAddOrder) {
  GraphTestShape shape;
  shape.nodes = 1500;
  shape.edges = 12000;
  shape.types = 4;
  auto graph = random_test_graph(11, shape);
  // A few negative weights on one type only.
  for (auto& edge : graph.edges) {
    // Only t2 can turn negative, so a flag set on the wrong type shows up in the per-type check.
    if (edge.type == "t2" && edge.weight > 9.5) edge.weight = -edge.weight;
  }
  auto index = adjacency_index_of(graph);
  expect_index_matches_graph(index, graph);
  // The fixed seed repeats the same order on each run with a given standard library; std::shuffle
  // may permute differently in another one.
  std::mt19937_64 rng(5);
  std::shuffle(graph.nodes.begin(), graph.nodes.end(), rng);
  std::shuffle(graph.edges.begin(), graph.edges.end(), rng);
  // The first index was built before the shuffles, so equality means that neither positions nor
  // list order depend on the order of the add calls.
  EXPECT_TRUE(adjacency_index_of(graph) == index);
}

TEST(GraphAdjacencyIndexBuilderTest, RefusalsNameTheLimitAndChangeNothing) {
  // Room for two nodes and one edge, so the third node and the second resolvable edge are the
  // first to go over.
  GraphAdjacencyIndexBuilder builder(graph_name("g"), GraphAdjacencyBudget{2, 1});
  // Before finish_nodes no endpoint resolves.
  ASSERT_OK(builder.add_node(node_id("a")));
  // "a" has been added already, yet it does not resolve: endpoint lookup works only once
  // finish_nodes has been called.
  test::expect_error(builder.add_edge(node_id("a"), edge_type("t"), node_id("a"), 1.0), "data_loss.engine.graph_index",
                     "graph edge names a node with no visible row");
  ASSERT_OK(builder.add_node(node_id("b")));
  test::expect_error(builder.add_node(node_id("c")), "resource_exhausted.engine.graph_analytics_budget",
                     "graph exceeds the analytics budget of 2 nodes; retry with a larger GraphAnalyticsBudget");
  builder.finish_nodes();
  // The edge budget is still free here, so this refusal comes from the unknown endpoint. It must
  // not use up the single edge, or the next add would fail.
  test::expect_error(builder.add_edge(node_id("a"), edge_type("t"), node_id("zz"), 1.0), "data_loss.engine.graph_index",
                     "graph edge names a node with no visible row");
  ASSERT_OK(builder.add_edge(node_id("b"), edge_type("u"), node_id("a"), -1.0));
  test::expect_error(builder.add_edge(node_id("a"), edge_type("t"), node_id("b"), 1.0),
                     "resource_exhausted.engine.graph_analytics_budget",
                     "graph exceeds the analytics budget of 1 edges; retry with a larger GraphAnalyticsBudget");
  // finish is called on an rvalue, which gives up the builder; it must not be used for further
  // adds.
  auto index = std::move(builder).finish();
  // The expected index is built from the accepted items alone. Node "c", type "t" or a second edge
  // left behind by any of the four refusals would make the two differ.
  EXPECT_TRUE(index == adjacency_index_of(GraphTestGraph{{"a", "b"}, {{"b", "u", "a", -1.0}}}));
}

class GraphAdjacencySnapshotTest : public ::testing::Test {
 protected:
  // Nodes go in before the edges that name them. ASSERT_OK leaves only this helper when it fails,
  // so the calling test carries on with a partly filled graph.
  void upsert(const GraphTestGraph& graph) {
    for (const auto& node : graph.nodes) ASSERT_OK(service_.nodes().upsert_node(g_, node_id(node), node_data()));
    for (const auto& edge : graph.edges) {
      ASSERT_OK(
          service_.edges().upsert_edge(g_, node_id(edge.src), edge_type(edge.type), node_id(edge.dst), edge_data(edge.weight)));
    }
  }

  // Members are initialized in declaration order, and service_ is obtained from store_, so store_
  // has to stay first. The false selects the in-memory store.
  GraphStore store_{false};
  GraphService service_ = store_.service();
  GraphName g_ = graph_name("g");
};

TEST_F(GraphAdjacencySnapshotTest, StoredRowsGiveTheIndexOfTheLiveGraphAtEachVersion) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  ASSERT_OK_AND_ASSIGN(auto empty, adjacency_index(service_.store(), g_, GraphAdjacencyBudget{0, 0}));
  EXPECT_EQ(empty.node_count(), 0u);
  EXPECT_EQ(empty.graph(), g_);

  GraphTestShape shape;
  shape.nodes = 120;
  shape.edges = 400;
  shape.parts = 2;
  shape.isolated = 5;
  auto graph = random_test_graph(3, shape);
  upsert(graph);
  // A node and an edge written and deleted again leave tombstones the build skips.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("gone"), node_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("gone"), edge_type("t0"), node_id(graph.nodes[0]), edge_data()));
  // If the build counted this edge after its deletion, "zz" would show up as an additional edge
  // type.
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id(graph.nodes[1]), edge_type("zz"), node_id(graph.nodes[2]), edge_data()));
  // The edge from "gone" is not deleted separately; it goes with its node. Were it to stay live,
  // the build below would fail with data_loss for a missing endpoint.
  ASSERT_OK(service_.nodes().delete_node(g_, node_id("gone")));
  ASSERT_OK_AND_ASSIGN(auto removed,
                       service_.edges().delete_edge(g_, node_id(graph.nodes[1]), edge_type("zz"), node_id(graph.nodes[2])));
  ASSERT_TRUE(removed.deleted);
  // This is the commit of the last change before the first build, so a read as of this version
  // must see exactly what that build saw. It has to be taken before the later changes.
  const auto version = removed.commit->version;

  ASSERT_OK_AND_ASSIGN(auto latest, adjacency_index(service_.store(), g_, kUnboundedAdjacencyBudget));
  expect_index_matches_graph(latest, graph);
  EXPECT_TRUE(latest == adjacency_index_of(graph));

  // Later changes: a new node and edge, a deleted edge, a changed weight.
  ASSERT_OK(service_.nodes().upsert_node(g_, node_id("late"), node_data()));
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id("late"), edge_type("new"), node_id(graph.nodes[3]), edge_data(-2.0)));
  const auto& first = graph.edges[0];
  ASSERT_OK(service_.edges().delete_edge(g_, node_id(first.src), edge_type(first.type), node_id(first.dst)));
  const auto& second = graph.edges[1];
  // Upserting an existing source, type and destination replaces the weight and adds no edge.
  ASSERT_OK(service_.edges().upsert_edge(g_, node_id(second.src), edge_type(second.type), node_id(second.dst),
                                 edge_data(second.weight + 1.0)));
  ASSERT_OK_AND_ASSIGN(auto then, adjacency_index_at(service_.store(), g_, kUnboundedAdjacencyBudget, version));
  // The read as of the older version has to undo all the later changes: the new node and edge, the
  // deletion and the changed weight.
  EXPECT_TRUE(then == latest);
  ASSERT_OK_AND_ASSIGN(auto now, adjacency_index(service_.store(), g_, kUnboundedAdjacencyBudget));
  EXPECT_FALSE(now == latest);
  EXPECT_TRUE(now.has_negative_weight());
  // One edge was added, one deleted and one only reweighted, so the total stays the same, while
  // "late" adds one node.
  EXPECT_EQ(now.edge_count(), latest.edge_count());
  EXPECT_EQ(now.node_count(), latest.node_count() + 1);

  // A graph as of a version before it was created, and one that never was.
  ASSERT_OK(service_.catalog().create_graph(graph_name("later")));
  ASSERT_OK(adjacency_index(service_.store(), graph_name("later"), GraphAdjacencyBudget{0, 0}));
  // The graph exists at the latest state, as the build just above shows, but its creation came
  // after `version`, so the older read must not find it.
  test::expect_error(adjacency_index_at(service_.store(), graph_name("later"), kUnboundedAdjacencyBudget, version),
                     "not_found.engine.graph", "graph does not exist");
  test::expect_error(adjacency_index(service_.store(), graph_name("other"), kUnboundedAdjacencyBudget),
                     "not_found.engine.graph", "graph does not exist");
}

TEST_F(GraphAdjacencySnapshotTest, BudgetsAdmitExactlyTheirLimit) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  // Three nodes and four edges. The self-loop on "a" counts as one edge against the budget, and
  // its type shares its text with a node without any clash.
  upsert(GraphTestGraph{{"a", "b", "c"}, {{"a", "t", "b"}, {"b", "t", "c"}, {"c", "u", "a"}, {"a", "a", "a"}}});
  constexpr std::string_view kNodes3 =
      "graph exceeds the analytics budget of 2 nodes; retry with a larger GraphAnalyticsBudget";
  struct BudgetCase {
    uint64_t max_nodes;
    uint64_t max_edges;
    std::string_view message;  // empty: accepted
  };
  // The limits are inclusive: {3, 4} fits exactly. With {2, 0} both limits are too low and the
  // node message wins, because nodes have to be complete before edges can be added.
  for (const auto& c : std::vector<BudgetCase>{
           {3, 4, ""},
           {3, 3, "graph exceeds the analytics budget of 3 edges; retry with a larger GraphAnalyticsBudget"},
           {3, 0, "graph exceeds the analytics budget of 0 edges; retry with a larger GraphAnalyticsBudget"},
           {2, 4, kNodes3},
           {2, 0, kNodes3},
           {0, 4, "graph exceeds the analytics budget of 0 nodes; retry with a larger GraphAnalyticsBudget"},
       }) {
    auto index = adjacency_index(service_.store(), g_, GraphAdjacencyBudget{c.max_nodes, c.max_edges});
    if (c.message.empty()) {
      ASSERT_OK(index);
      EXPECT_EQ(index->edge_count(), 4u);
    } else {
      test::expect_error(index, "resource_exhausted.engine.graph_analytics_budget", c.message);
    }
  }
}

TEST_F(GraphAdjacencySnapshotTest, AnEdgeWithoutALiveEndpointIsDataLoss) {
  ASSERT_OK(service_.catalog().create_graph(g_));
  upsert(GraphTestGraph{{"a", "b"}, {{"a", "t", "b"}}});
  // The build succeeds first, so the failure below can come only from the removed row.
  ASSERT_OK(adjacency_index(service_.store(), g_, kUnboundedAdjacencyBudget));
  // Remove b's node row behind the service's back, keeping the edge rows.
  store_.commit_raw({persistence::RowDelete{
      store_.address(persistence::encode_graph_node_key(service_.space(), g_, node_id("b")), RowClass::GraphNode)}});
  // Deleting "b" through the service would have taken its edges along. The raw delete leaves a
  // live edge row from "a" to a node that is gone, and the build must report it rather than drop
  // the edge.
  test::expect_error(adjacency_index(service_.store(), g_, kUnboundedAdjacencyBudget), "data_loss.engine.graph_index",
                     "graph edge names a node with no visible row");
}

// The index as the plain reading of the rows gives it: every row copied out,
// every live edge row through the service's full decoder, endpoints resolved
// by id. The build's quicker road must give exactly this.
GraphAdjacencyIndex index_by_full_decoding(const GraphService& service, const GraphName& graph) {
  GraphAdjacencyIndexBuilder builder(graph, kUnboundedAdjacencyBudget);
  // ASSERT macros return without a value, so they cannot be used in a function that returns an
  // index; the checks here are EXPECTs, which record a failure and go on.
  auto record = service.store().branch_record();
  EXPECT_TRUE(record.has_value());
  auto nodes = service.store().node_rows(*record, graph);
  EXPECT_TRUE(nodes.has_value());
  for (const auto& row : *nodes) {
    // Rows of deleted nodes are still returned by the scan. Adding them would give dead ids
    // positions and shift the positions of the ids that sort after them.
    if (row.tombstone) continue;
    auto key = persistence::decode_graph_node_key(service.space(), row.key);
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(builder.add_node(std::move(key->node)).has_value());
  }
  // This must stand between the two loops, since add_edge resolves no endpoint before it.
  builder.finish_nodes();
  auto edges = service.store().edge_rows(*record, graph, read_latest());
  EXPECT_TRUE(edges.has_value());
  for (const auto& row : *edges) {
    if (row.tombstone) continue;
    // Forward rows are enough: one add_edge call fills both the outgoing and the incoming list, so
    // an edge must be added only once.
    auto edge = service.store().edge_record_from_forward_row(row);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(edge.has_value()) << edge.error().debug_string();
    EXPECT_TRUE(builder.add_edge(edge->src, edge->edge_type, edge->dst, edge->data.weight()).has_value());
  }
  return std::move(builder).finish();
}

// The parameter chooses the store: true is durable, false is in memory. The service is left to the
// test, which takes a new one after reopening the store.
class GraphAdjacencyRowsTest : public ::testing::TestWithParam<bool> {
 protected:
  GraphStore store_{GetParam()};
  GraphName g_ = graph_name("g");
};

TEST_P(GraphAdjacencyRowsTest, TheBuildEqualsTheFullDecodingOfARandomGraphWithDeletions) {
  auto service = store_.service();
  ASSERT_OK(service.catalog().create_graph(g_));
  GraphTestShape shape;
  shape.nodes = 400;
  shape.edges = 3000;
  shape.types = 4;
  auto graph = random_test_graph(23, shape);
  std::mt19937_64 rng(3);
  // Weights of every form a row may hold: integers, long fractions,
  // exponents, negative ones and zero.
  const double weights[] = {1.0, 0.1, 1e-9, 123456789.125, -2.5, 0.0, 3e21, 1.0 / 3.0};
  for (auto& edge : graph.edges) {
    // About one edge in three gets a weight from the table; the others keep the generated one.
    if (rng() % 3 == 0) edge.weight = weights[rng() % std::size(weights)];
  }
  std::vector<GraphBulkNode> nodes;
  for (const auto& id : graph.nodes) nodes.push_back(GraphBulkNode{node_id(id), node_data()});
  std::vector<GraphBulkEdge> edges;
  for (const auto& edge : graph.edges) {
    // Some edges carry properties, which the quick reading leaves to the
    // full decoder.
    edges.push_back(GraphBulkEdge{node_id(edge.src), edge_type(edge.type), node_id(edge.dst),
                                  edge_data(edge.weight, rng() % 10 == 0 ? std::optional<std::string_view>(R"({"p":1})")
                                                                         : std::nullopt)});
  }
  // The whole graph goes in through one bulk call, so the rows under test also come from a
  // different write path than the single upserts used above.
  ASSERT_OK(service.writes().bulk_insert(g_, nodes, edges, std::nullopt));
  // Deletions: nodes (their edges with them) and single edges, so the scans
  // meet tombstones among live rows.
  for (int i = 0; i < 25; ++i) ASSERT_OK(service.nodes().delete_node(g_, node_id(graph.nodes[rng() % graph.nodes.size()])));
  // Draws may repeat, and some edges have already gone with a deleted node. delete_edge must
  // therefore succeed when there is nothing to delete, and fewer than 200 edges may be removed
  // here.
  for (int i = 0; i < 200; ++i) {
    const auto& edge = graph.edges[rng() % graph.edges.size()];
    ASSERT_OK(service.edges().delete_edge(g_, node_id(edge.src), edge_type(edge.type), node_id(edge.dst)));
  }
  ASSERT_OK_AND_ASSIGN(auto built, adjacency_index(service.store(), g_, kUnboundedAdjacencyBudget));
  // Two nearly empty indexes would also compare equal, so this makes sure that enough edges
  // survived the deletions for the comparison to mean something.
  EXPECT_GT(built.edge_count(), 1000u);
  EXPECT_TRUE(built == index_by_full_decoding(service, g_));
  if (GetParam()) {
    // Only the durable run reopens the store. The builds after it must work from what was
    // persisted, and `built`, made before, has to remain usable for the comparison.
    store_.reopen();
    const auto reopened = store_.service();
    ASSERT_OK_AND_ASSIGN(auto again, adjacency_index(reopened.store(), g_, kUnboundedAdjacencyBudget));
    EXPECT_TRUE(again == built);
    // Comparing with the full decoding again checks that both ways of reading agree on the
    // reopened rows too.
    EXPECT_TRUE(again == index_by_full_decoding(reopened, g_));
  }
}

// Bool() runs the test once with false and once with true; the lambda gives the runs readable
// names in place of indexes.
INSTANTIATE_TEST_SUITE_P(Stores, GraphAdjacencyRowsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "durable" : "in_memory"; });

}  // namespace
}  // namespace morvex::engine::data::graph::graph_test
