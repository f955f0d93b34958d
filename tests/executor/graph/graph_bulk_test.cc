// The graph bulk insert and the binding delete policy end to end through
// Executor::execute: chunked commits and their counts, refusals that write
// nothing, and what each policy leaves of the nodes bound to one entity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/graph/graph_handler_test_support.h"

namespace morvex::executor::executor {
namespace graph_bulk_test {

using testing::create_graph;
using testing::expect_graph_refusal;
using testing::graph_data;
using testing::graph_snapshot;
using testing::masked;
using testing::open;
using testing::run_ok;
using testing::SeenReceipt;

// The offset keeps the ids at one width for every size used here, from n10000 to n11024, so they
// sort as text in the order of their numbers.
std::string node_id(size_t i) { return "n" + std::to_string(10'000 + i); }

// `extra` is spliced into the command object, e.g. `,"chunk_size":800`.
std::string bulk(const std::vector<std::string>& nodes, const std::vector<std::string>& edges,
                 std::string_view extra = "", std::string_view graph = "g") {
  // The elements arrive as finished JSON objects and are only joined. The comma goes in front of
  // each element but the first, so an empty list gives `[]` and there is no trailing comma.
  std::string text = R"({"type":"graph_bulk_insert","graph":")" + std::string(graph) + R"(","nodes":[)";
  for (size_t i = 0; i < nodes.size(); ++i) text += (i == 0 ? "" : ",") + nodes[i];
  text += R"(],"edges":[)";
  for (size_t i = 0; i < edges.size(); ++i) text += (i == 0 ? "" : ",") + edges[i];
  return text + "]" + std::string(extra) + "}";
}
// As with bulk(), `extra` must open with a comma because it follows a complete field.
std::string node(const std::string& id, std::string_view extra = "") {
  return R"({"node_id":")" + id + "\"" + std::string(extra) + "}";
}
std::string edge(const std::string& src, const std::string& dst, std::string_view extra = "") {
  return R"({"src":")" + src + R"(","edge_type":"e","dst":")" + dst + "\"" + std::string(extra) + "}";
}
// The result starts with a comma so that it can serve as the `extra` of node(), alone or followed
// by more fields. Its target names no branch.
std::string kv_binding(std::string_view key) {
  return R"(,"binding":{"target":{"primitive":"kv","space":"default","key":")" + std::string(key) + "\"}}";
}
// The request names an entity and no graph, so one policy reaches the nodes bound to that entity
// in each graph that has them. The tests below use g and h to show it.
std::string policy(std::string_view name, std::string_view key = "k") {
  return R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"default","key":")" +
         std::string(key) + R"("},"policy":")" + std::string(name) + "\"}";
}
nlohmann::json meta(Executor& executor, std::string_view graph = "g") {
  return graph_data(executor, R"({"type":"graph_get_meta","graph":")" + std::string(graph) + "\"}");
}
// An absent node is an ordinary reply with `found` false and not a refusal, so this can be asked
// about nodes that were deleted or not written at all.
bool has_node(Executor& executor, std::string_view graph, std::string_view id) {
  return graph_data(executor, R"({"type":"graph_get_node","graph":")" + std::string(graph) + R"(","node_id":")" +
                                  std::string(id) + "\"}")["found"] == true;
}

TEST(GraphBulkInsertHandler, ALoadCrossingChunkBoundsCommitsOneChunkAtATime) {
  Executor executor = open();
  create_graph(executor, "g");
  // 1,025 nodes take chunks of 800 and 225; 1,601 edges (a chain, then one repeat
  // of the first) take 800, 800 and 1.
  std::vector<std::string> nodes;
  for (size_t i = 0; i < 1'025; ++i) nodes.push_back(node(node_id(i)));
  std::vector<std::string> edges;
  // The modulo closes the chain into a ring: edge 1,024 leads from n11024 back to n10000, and edge
  // 1,025 is the first one again.
  for (size_t i = 0; i < 1'600; ++i) edges.push_back(edge(node_id(i % 1'025), node_id((i + 1) % 1'025)));
  // This writes the edge from node 0 to node 1 for the third time, now with a weight. As element
  // 1,601 it falls alone into the last chunk.
  edges.push_back(edge(node_id(0), node_id(1), R"(,"weight":4)"));
  std::vector<SeenReceipt> receipts;
  // The reply counts the elements written, repeats included, so it says 1,601 edges where the
  // graph ends up with 1,025. Two node chunks and three edge chunks make five commits.
  EXPECT_EQ(masked(run_ok(executor, bulk(nodes, edges, R"(,"chunk_size":800)")), &receipts),
            R"({"type":"graph_bulk_insert_result","data":{"graph":"g","nodes_inserted":1025,"edges_inserted":1601,)"
            R"("commits":5,"commit":$C}})");
  // Five commits, but a single receipt in the reply. The version check further down shows it is
  // the last one, since it equals the graph's latest update.
  ASSERT_EQ(receipts.size(), 1u);
  auto info = meta(executor);
  EXPECT_EQ(info["node_count"], 1'025);
  // The chain wraps after 1,025 edges, so 575 edges repeat: 1,025 distinct ones.
  EXPECT_EQ(info["edge_count"], 1'025);
  // The flag is down once the last chunk is in, so a finished load is not taken for one still
  // under way.
  EXPECT_EQ(info["import_pending"], false);
  EXPECT_EQ(info["updated_version"], receipts[0].version);
  auto repeated = graph_data(
      executor, R"({"type":"graph_get_edge","graph":"g","src":")" + node_id(0) + R"(","edge_type":"e","dst":")" +
                    node_id(1) + "\"}");
  // The later write wins across chunks: the first two writes of this edge gave no weight, and the
  // third set it to 4.
  EXPECT_EQ(repeated["value"]["weight"], 4.0);
}

TEST(GraphBulkInsertHandler, ChunkSizeDefaultsCapsAndFloors) {
  Executor executor = open();
  create_graph(executor, "g");
  struct Case {
    size_t nodes;
    size_t edges;
    std::string extra;
    uint64_t commits;
  };
  // The cases run on one graph and reuse the same ids, so the second and third rewrite nodes that
  // exist and still count them as inserted. The cap shows in the commits: 5,000 taken literally
  // would need one chunk of nodes and one of edges, 2 commits where 3 are expected.
  const std::vector<Case> cases = {
      {1'000, 10, "", 3},                      // 512 + 488 nodes, then the edges
      {1'000, 10, R"(,"chunk_size":5000)", 3},  // taken as 800
      {3, 2, R"(,"chunk_size":0)", 5},          // taken as 1
      {0, 0, R"(,"chunk_size":1)", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> nodes;
    for (size_t i = 0; i < c.nodes; ++i) nodes.push_back(node(node_id(i)));
    std::vector<std::string> edges;
    // Each edge joins a node to its successor, so a case needs more nodes than edges, or the last
    // edge would point at a node its load does not contain.
    for (size_t i = 0; i < c.edges; ++i) edges.push_back(edge(node_id(i), node_id(i + 1)));
    auto data = graph_data(executor, bulk(nodes, edges, c.extra));
    EXPECT_EQ(data["commits"], c.commits) << c.extra;
    EXPECT_EQ(data["nodes_inserted"], c.nodes);
    EXPECT_EQ(data["edges_inserted"], c.edges);
    // When nothing was committed the field is left out altogether, not set to null.
    EXPECT_EQ(data.contains("commit"), c.commits > 0);
  }
  EXPECT_EQ(run_ok(executor, bulk({}, {})),
            R"({"type":"graph_bulk_insert_result","data":{"graph":"g","nodes_inserted":0,"edges_inserted":0,)"
            R"("commits":0}})");
  // The loads overlap on the same ids, so the largest of them, 1,000 nodes, decides the total.
  EXPECT_EQ(meta(executor)["node_count"], 1'000);
}

TEST(GraphBulkInsertHandler, ARefusalOfAnyElementWritesNothing) {
  Executor executor = open();
  create_graph(executor, "g");
  const std::string before = graph_snapshot(executor, "g");
  struct Case {
    std::string text;
    std::string code;
    std::string message;
  };
  // With a chunk size of 2 these nodes fill 450 chunks, and the bad edge sits in the second chunk
  // of edges. If elements were checked chunk by chunk, hundreds of commits would already stand
  // when the fault was found, so the unchanged graph shows that the whole load is checked first.
  std::vector<std::string> many;
  for (size_t i = 0; i < 900; ++i) many.push_back(node(node_id(i)));
  auto with_bad_edge = [&](const std::string& bad) {
    std::vector<std::string> edges{edge(node_id(0), node_id(1)), edge(node_id(1), node_id(899)), bad};
    return bulk(many, edges, R"(,"chunk_size":2)");
  };
  // The two loads into "h" differ in that one is empty. Both are refused, so the graph is looked
  // up even when there is nothing to write.
  const std::vector<Case> cases = {
      {with_bad_edge(edge(node_id(2), "nowhere")), "invalid_argument.engine.graph_edge_endpoint",
       "graph edge endpoints must exist before an edge can be written"},
      {with_bad_edge(edge("", node_id(2))), "invalid_argument.engine.graph_node_id",
       "graph node id must not be empty"},
      {bulk({node("x"), node("")}, {}), "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {bulk({node("x", R"(,"properties":[1])")}, {}), "invalid_argument.engine.graph_properties",
       "graph properties must be a JSON object"},
      {bulk({node("x"), node("y", R"(,"binding":{"target":{"primitive":"kv","branch":"other","space":"default",)"
                                  R"("key":"k"}})")},
            {}),
       "unsupported.engine.graph_binding_cross_branch",
       "graph relationship binding targets branch `other` but the node lives on branch `default`; cross-branch "
       "bindings are not supported"},
      {bulk({node("x")}, {}, "", "h"), "not_found.engine.graph", "graph does not exist"},
      {bulk({}, {}, "", "h"), "not_found.engine.graph", "graph does not exist"},
      // The graph name is checked before any element.
      {bulk({node("")}, {}, "", "_h"), "invalid_argument.engine.graph_name_reserved",
       "graph name is reserved for engine internals"},
  };
  for (const auto& c : cases) expect_graph_refusal(executor, c.text, c.code, c.message);
  // The comparison covers what is stored in the graph, and the lookup after it asks for the first
  // node of the large loads, which would be the first to leak.
  EXPECT_EQ(graph_snapshot(executor, "g"), before);
  EXPECT_FALSE(has_node(executor, "g", node_id(0)));
}

TEST(GraphDeletePolicyHandler, EachPolicyLeavesWhatItSays) {
  Executor executor = open();
  create_graph(executor, "g");
  create_graph(executor, "h");
  // Two nodes bound to "k" in g, one in h, one bound elsewhere; edges touch them.
  run_ok(executor, bulk({node("a", kv_binding("k")), node("b", kv_binding("k") + R"(,"object_type":"T")"),
                         node("c"), node("d", kv_binding("other"))},
                        {edge("a", "c"), edge("c", "b"), edge("c", "d")}));
  run_ok(executor, bulk({node("a", kv_binding("k"))}, {}, "", "h"));

  std::vector<SeenReceipt> receipts;
  // keep_dangling counts the three bound nodes as matched but applies nothing, so the reply
  // carries no commit.
  EXPECT_EQ(masked(run_ok(executor, policy("keep_dangling"))),
            R"({"type":"graph_delete_policy_result","data":{"policy":"keep_dangling","effect":{"applied":false,)"
            R"("kind":"unchanged","matched":true,"affected_count":3}}})");
  EXPECT_EQ(masked(run_ok(executor, policy("cascade", "nothing"))),
            R"({"type":"graph_delete_policy_result","data":{"policy":"cascade","effect":{"applied":false,)"
            R"("kind":"unchanged","matched":false,"affected_count":0}}})");

  // The three nodes lie in two graphs, and the reply still has one receipt: the policy changes g
  // and h in a single commit.
  EXPECT_EQ(masked(run_ok(executor, policy("detach")), &receipts),
            R"({"type":"graph_delete_policy_result","data":{"policy":"detach","effect":{"applied":true,)"
            R"("kind":"updated","matched":true,"affected_count":3},"commit":$C}})");
  EXPECT_EQ(receipts.size(), 1u);
  EXPECT_TRUE(has_node(executor, "g", "a"));
  // Detaching clears the binding and keeps the node, as the checks on a and b show.
  EXPECT_TRUE(graph_data(executor, R"({"type":"graph_get_node","graph":"g","node_id":"b"})")["value"]["binding"]
                  .is_null());
  // Nothing is bound any more: a second pass finds nothing.
  EXPECT_EQ(graph_data(executor, policy("cascade"))["effect"]["affected_count"], 0);

  // Bind again, then cascade: the bound nodes go with their edges, the rest stays.
  run_ok(executor, bulk({node("a", kv_binding("k")), node("b", kv_binding("k") + R"(,"object_type":"T")")}, {}));
  run_ok(executor, bulk({node("a", kv_binding("k"))}, {}, "", "h"));
  // Emptied so that the size check below counts this reply alone and not the detach before it.
  receipts.clear();
  EXPECT_EQ(masked(run_ok(executor, policy("cascade")), &receipts),
            R"({"type":"graph_delete_policy_result","data":{"policy":"cascade","effect":{"applied":true,)"
            R"("kind":"deleted","matched":true,"affected_count":3},"commit":$C}})");
  EXPECT_EQ(receipts.size(), 1u);
  for (const char* id : {"a", "b"}) EXPECT_FALSE(has_node(executor, "g", id)) << id;
  EXPECT_FALSE(has_node(executor, "h", "a"));
  EXPECT_TRUE(has_node(executor, "g", "c"));
  EXPECT_TRUE(has_node(executor, "g", "d"));
  auto info = meta(executor);
  // Nodes c and d are left. The edges a to c and c to b went with their bound ends, which leaves c
  // to d as the one edge.
  EXPECT_EQ(info["node_count"], 2);
  EXPECT_EQ(info["edge_count"], 1);
  EXPECT_EQ(meta(executor, "h")["node_count"], 0);
  // Node d is bound to a different key, and its binding can still be looked up by entity after the
  // cascade on "k".
  auto bound = graph_data(executor, R"({"type":"graph_bindings_for_entity","target":{"primitive":"kv",)"
                                    R"("space":"default","key":"other"}})");
  EXPECT_EQ(bound["items"].size(), 1u);
}

TEST(GraphDeletePolicyHandler, RefusalsWriteNothing) {
  Executor executor = open();
  create_graph(executor, "g");
  // The node is bound to the same space and key that the first request names, so a cascade that
  // ignored the branch would delete it.
  run_ok(executor, bulk({node("a", kv_binding("k"))}, {}));
  const std::string before = graph_snapshot(executor, "g");
  expect_graph_refusal(executor,
                       R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","branch":"other",)"
                       R"("space":"default","key":"k"},"policy":"cascade"})",
                       "unsupported.engine.graph_binding_cross_branch",
                       "graph relationship binding targets branch `other` but the node lives on branch `default`; "
                       "cross-branch bindings are not supported");
  // An empty key is refused as malformed, unlike the unknown key "nothing" in the test above,
  // which is valid and matches no node.
  expect_graph_refusal(executor,
                       R"({"type":"graph_apply_delete_policy","target":{"primitive":"kv","space":"default",)"
                       R"("key":""},"policy":"cascade"})",
                       "invalid_argument.engine.graph_binding", "graph binding key must not be empty");
  EXPECT_EQ(graph_snapshot(executor, "g"), before);
}

// One commit holds at most 4,096 row mutations: a cascade above that is
// refused whole, while a detach of the same nodes fits.
TEST(GraphDeletePolicyHandler, ACascadeAboveOneCommitsRowBoundDeletesNothing) {
  Executor executor = open();
  create_graph(executor, "g");
  // 1,000 nodes (row and binding each) and 1,050 edges (two rows each) plus metadata: 4,101 rows.
  std::vector<std::string> nodes;
  for (size_t i = 0; i < 1'000; ++i) nodes.push_back(node(node_id(i), kv_binding("k")));
  std::vector<std::string> edges;
  for (size_t i = 0; i < 1'000; ++i) edges.push_back(edge(node_id(i), node_id((i + 1) % 1'000)));
  // These edges skip one node, so none repeats an edge of the ring. A repeat would be stored once
  // and pull the row count down: without these 50 edges the cascade would take 4,001 rows and fit.
  for (size_t i = 0; i < 50; ++i) edges.push_back(edge(node_id(i), node_id(i + 2)));
  // The load is larger than one commit may be, but its chunks go in as four commits of 800 and 200
  // nodes, then 800 and 250 edges. The cascade has no such way out, since it must be a single
  // commit.
  run_ok(executor, bulk(nodes, edges, R"(,"chunk_size":800)"));
  const std::string before = graph_snapshot(executor, "g");
  auto refused = testing::run(executor, policy("cascade"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_argument.engine.persistence");
  // The comparison covers the whole graph, so it would also show a cascade that had removed a part
  // of the nodes before it met the bound.
  EXPECT_EQ(graph_snapshot(executor, "g"), before);
  // Detach leaves edges alone, so their 2,100 rows drop out of the sum and the same 1,000 nodes
  // fit into one commit. That the policy still matches them confirms the refused cascade left
  // their bindings in place.
  auto detached = graph_data(executor, policy("detach"));
  EXPECT_EQ(detached["effect"]["affected_count"], 1'000);
  EXPECT_EQ(meta(executor)["node_count"], 1'000);
}

}  // namespace graph_bulk_test
}  // namespace morvex::executor::executor
