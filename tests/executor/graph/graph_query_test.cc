// The neighbour and binding listings end to end through Executor::execute:
// the hit records, pages chained by the cursors they return, the cursors the
// listings refuse, and reads as of an earlier commit.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "executor/graph/graph_handler_test_support.h"

namespace morvex::executor::executor {
namespace graph_query_test {

using testing::add_node;
using testing::batch_text;
using testing::create_graph;
using testing::expect_graph_refusal;
using testing::graph_data;
using testing::masked;
using testing::open;
using testing::run_ok;
using testing::upsert_edge_op;
using testing::upsert_node_op;
using testing::write_version;

std::string neighbors(std::string_view node_id, std::string_view direction, std::string_view extra = "") {
  return R"({"type":"graph_neighbors","graph":"g","node_id":")" + std::string(node_id) + R"(","direction":")" +
         std::string(direction) + "\"" + std::string(extra) + "}";
}

// The neighbour ids of one page, in page order.
std::vector<std::string> neighbor_ids(const nlohmann::json& page) {
  std::vector<std::string> ids;
  for (const auto& hit : page["items"]) ids.push_back(hit["node_id"].get<std::string>());
  return ids;
}

TEST(GraphNeighborHandler, HitsCarryTheNeighbourTheEdgeAndTheLegThatReachedIt) {
  Executor executor = open();
  create_graph(executor, "g");
  add_node(executor, "g", "a");
  add_node(executor, "g", "b",
           R"(,"properties":{"n":1},"binding":{"target":{"primitive":"kv","space":"default","key":"k1"}})");
  add_node(executor, "g", "c");
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"knows","dst":"b","weight":0.5})");
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"c","edge_type":"likes","dst":"a"})");

  // b is bound to a KV key that was never written.
  EXPECT_EQ(masked(run_ok(executor, neighbors("a", "outgoing"))),
            R"({"type":"graph_neighbor_page","data":{"items":[{"graph":"g","node_id":"b","src":"a",)"
            R"("edge_type":"knows","dst":"b","direction":"outgoing","node":{"graph":"g","node_id":"b",)"
            R"("properties":{"n":1},"binding":{"target":{"primitive":"kv","space":"default","key":"k1"}},)"
            R"("version":$V,"timestamp":$T},"edge":{"graph":"g","src":"a","edge_type":"knows","dst":"b",)"
            R"("weight":0.5,"version":$V,"timestamp":$T},"target_status":"missing"}],"has_more":false,)"
            R"("cursor":null}})");
  // An unbound neighbour has no target status.
  EXPECT_EQ(masked(run_ok(executor, neighbors("a", "incoming"))),
            R"({"type":"graph_neighbor_page","data":{"items":[{"graph":"g","node_id":"c","src":"c",)"
            R"("edge_type":"likes","dst":"a","direction":"incoming","node":{"graph":"g","node_id":"c",)"
            R"("version":$V,"timestamp":$T},"edge":{"graph":"g","src":"c","edge_type":"likes","dst":"a",)"
            R"("weight":1.0,"version":$V,"timestamp":$T}}],"has_more":false,"cursor":null}})");
  EXPECT_EQ(neighbor_ids(graph_data(executor, neighbors("a", "both"))), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(neighbor_ids(graph_data(executor, neighbors("a", "both", R"(,"edge_type":"knows")"))),
            std::vector<std::string>{"b"});
  // A node that is not there has no neighbours; a graph that is not there is an error.
  EXPECT_EQ(neighbor_ids(graph_data(executor, neighbors("zz", "both"))), std::vector<std::string>{});
  expect_graph_refusal(executor, R"({"type":"graph_neighbors","graph":"h","node_id":"a","direction":"both"})",
                       "not_found.engine.graph", "graph does not exist");
}

TEST(GraphNeighborHandler, PagesChainedByTheirCursorsVisitEveryHitOnce) {
  Executor executor = open();
  create_graph(executor, "g");
  std::vector<std::string> operations{upsert_node_op("hub")};
  std::set<std::string> expected;
  for (int i = 0; i < 130; ++i) {
    const std::string id = "n" + std::to_string(1000 + i);
    operations.push_back(upsert_node_op(id));
    operations.push_back(upsert_edge_op("hub", i % 2 == 0 ? "even" : "odd", id));
    expected.insert("o:" + id);
  }
  for (int i = 0; i < 12; ++i) {
    const std::string id = "m" + std::to_string(10 + i);
    operations.push_back(upsert_node_op(id));
    operations.push_back(upsert_edge_op(id, "in", "hub"));
    expected.insert("i:" + id);
  }
  run_ok(executor, batch_text(operations));

  // Without a limit a page holds 100 hits.
  auto first = graph_data(executor, neighbors("hub", "both"));
  EXPECT_EQ(first["items"].size(), 100u);
  EXPECT_EQ(first["has_more"], true);
  EXPECT_TRUE(first["cursor"].is_string());

  std::set<std::string> seen;
  std::string cursor_member;
  for (int pages = 0; pages < 100; ++pages) {
    auto page = graph_data(executor, neighbors("hub", "both", R"(,"limit":9)" + cursor_member));
    ASSERT_LE(page["items"].size(), 9u);
    for (const auto& hit : page["items"]) {
      const std::string leg = hit["direction"] == "outgoing" ? "o:" : "i:";
      EXPECT_TRUE(seen.insert(leg + hit["node_id"].get<std::string>()).second) << hit["node_id"];
    }
    ASSERT_EQ(page["has_more"], page["cursor"].is_string());
    if (page["has_more"] == false) break;
    cursor_member = R"(,"cursor":)" + page["cursor"].dump();
  }
  EXPECT_EQ(seen, expected);

  auto empty = graph_data(executor, neighbors("hub", "both", R"(,"limit":0)"));
  EXPECT_EQ(empty["items"].size(), 0u);
  EXPECT_EQ(empty["has_more"], false);
  EXPECT_TRUE(empty["cursor"].is_null());
}

TEST(GraphNeighborHandler, RefusesCursorsTheListingNeverProduces) {
  Executor executor = open();
  create_graph(executor, "g");
  add_node(executor, "g", "a");
  expect_graph_refusal(executor, neighbors("a", "both", R"(,"cursor":"x")"), "invalid_argument.engine.graph_cursor",
                       "graph neighbor cursor does not have the four components this listing produces");
  expect_graph_refusal(executor, neighbors("a", "both", R"(,"cursor":"b\u001fknows\u001fb\u001fc")"),
                       "invalid_argument.engine.graph_cursor",
                       "graph neighbor cursor names a direction this listing never produces");
  // The node id and edge type are judged before the cursor ever reaches the engine.
  expect_graph_refusal(executor, neighbors("", "both", R"(,"cursor":"x")"), "invalid_argument.engine.graph_node_id",
                       "graph node id must not be empty");
  expect_graph_refusal(executor, neighbors("a", "both", R"(,"edge_type":"_x","cursor":"x")"),
                       "invalid_argument.engine.graph_edge_type_reserved",
                       "graph edge type is reserved for engine internals");
}

TEST(GraphNeighborHandler, ReadsAsOfAnEarlierCommitSeeTheEdgesOfThen) {
  Executor executor = open();
  create_graph(executor, "g");
  add_node(executor, "g", "a");
  add_node(executor, "g", "b");
  const uint64_t before = write_version(executor, R"({"type":"graph_add_node","graph":"g","node_id":"c"})");
  const uint64_t added =
      write_version(executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"e","dst":"b"})");
  run_ok(executor, R"({"type":"graph_add_edge","graph":"g","src":"a","edge_type":"e","dst":"c"})");
  EXPECT_EQ(neighbor_ids(graph_data(executor, neighbors("a", "outgoing", R"(,"as_of":)" + std::to_string(before)))),
            std::vector<std::string>{});
  EXPECT_EQ(neighbor_ids(graph_data(executor, neighbors("a", "outgoing", R"(,"as_of":)" + std::to_string(added)))),
            std::vector<std::string>{"b"});
  EXPECT_EQ(neighbor_ids(graph_data(executor, neighbors("a", "outgoing"))), (std::vector<std::string>{"b", "c"}));
}

std::string bindings(std::string_view target, std::string_view extra = "") {
  return R"({"type":"graph_bindings_for_entity","target":)" + std::string(target) + std::string(extra) + "}";
}

constexpr std::string_view kTarget = R"({"primitive":"kv","space":"default","key":"k"})";
constexpr std::string_view kBinding = R"(,"binding":{"target":{"primitive":"kv","space":"default","key":"k"}})";

// (graph, node id) of each hit of one page, in page order.
std::vector<std::string> bound_nodes(const nlohmann::json& page) {
  std::vector<std::string> nodes;
  for (const auto& hit : page["items"]) {
    nodes.push_back(hit["graph"].get<std::string>() + "/" + hit["node_id"].get<std::string>());
  }
  return nodes;
}

TEST(GraphBindingHandler, ListsTheBoundNodesOfLiveGraphsByGraphThenNode) {
  Executor executor = open();
  for (const char* graph : {"g2", "g1", "gone"}) create_graph(executor, graph);
  add_node(executor, "g2", "a", kBinding);
  add_node(executor, "g1", "z", kBinding);
  const uint64_t before =
      write_version(executor, R"({"type":"graph_add_node","graph":"g1","node_id":"m")" + std::string(kBinding) + "}");
  add_node(executor, "g1", "b", kBinding);
  add_node(executor, "g1", "other", R"(,"binding":{"target":{"primitive":"kv","space":"default","key":"k2"}})");
  add_node(executor, "g1", "json", R"(,"binding":{"target":{"primitive":"json","space":"default","key":"k"}})");
  add_node(executor, "gone", "a", kBinding);
  run_ok(executor, R"({"type":"graph_delete","graph":"gone","force":true})");

  EXPECT_EQ(masked(run_ok(executor, bindings(kTarget, R"(,"limit":1)"))),
            R"({"type":"graph_binding_page","data":{"items":[{"graph":"g1","node_id":"b","binding":{"target":)"
            R"({"primitive":"kv","space":"default","key":"k"}},"version":$V,"timestamp":$T}],"has_more":true,)"
            "\"cursor\":\"g1\\u001fb\"}}");
  EXPECT_EQ(bound_nodes(graph_data(executor, bindings(kTarget))),
            (std::vector<std::string>{"g1/b", "g1/m", "g1/z", "g2/a"}));

  // Pages of two, chained by the returned cursors.
  std::vector<std::string> chained;
  std::string cursor_member;
  for (int pages = 0; pages < 5; ++pages) {
    auto page = graph_data(executor, bindings(kTarget, R"(,"limit":2)" + cursor_member));
    for (auto& node : bound_nodes(page)) chained.push_back(node);
    ASSERT_EQ(page["has_more"], page["cursor"].is_string());
    if (page["has_more"] == false) break;
    cursor_member = R"(,"cursor":)" + page["cursor"].dump();
  }
  EXPECT_EQ(chained, (std::vector<std::string>{"g1/b", "g1/m", "g1/z", "g2/a"}));

  // Any text is a cursor: only bindings whose cursor sorts after it follow.
  EXPECT_EQ(bound_nodes(graph_data(executor, bindings(kTarget, R"(,"cursor":"g1\u001fn")"))),
            (std::vector<std::string>{"g1/z", "g2/a"}));
  EXPECT_EQ(bound_nodes(graph_data(executor, bindings(kTarget, R"(,"cursor":"not a cursor at all")"))),
            std::vector<std::string>{});
  EXPECT_EQ(bound_nodes(graph_data(executor, bindings(kTarget, R"(,"as_of":)" + std::to_string(before)))),
            (std::vector<std::string>{"g1/m", "g1/z", "g2/a"}));
  auto empty = graph_data(executor, bindings(kTarget, R"(,"limit":0)"));
  EXPECT_EQ(empty["items"].size(), 0u);
  EXPECT_EQ(empty["has_more"], false);
}

TEST(GraphBindingHandler, RefusesABadTargetBranchThenSpaceThenKeyBeforeReading) {
  Executor executor = open();
  // The target's branch before its space, its space before its key; all before the command's own branch.
  const std::string other_branch = R"(,"branch":"no-such-branch")";
  expect_graph_refusal(executor,
                       bindings(R"({"primitive":"kv","branch":"","space":"_reserved","key":""})", other_branch),
                       "invalid_argument.engine.branch_name", "branch name must not be empty");
  expect_graph_refusal(executor, bindings(R"({"primitive":"kv","space":"_reserved","key":""})", other_branch),
                       "invalid_argument.engine.product_space_reserved",
                       "product space is reserved for engine control data");
  expect_graph_refusal(executor, bindings(R"({"primitive":"kv","space":"default","key":""})", other_branch),
                       "invalid_argument.engine.graph_binding", "graph binding key must not be empty");
  // A valid target with a branch is searched for, not refused.
  EXPECT_EQ(
      graph_data(executor, bindings(R"({"primitive":"kv","branch":"default","space":"default","key":"k"})"))["items"],
      nlohmann::json::array());
}

}  // namespace graph_query_test
}  // namespace morvex::executor::executor
