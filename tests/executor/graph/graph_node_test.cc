// The graph node handlers end to end through Executor::execute: node writes
// and their effects, reads as of a version, listing and sampling, and which
// of a command's problems is reported, with nothing written by a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/graph/graph_test_support.h"

namespace morvex::executor::executor {
namespace graph_node_test {

using testing::expect_graph_refusal;
using testing::graph_data;
using testing::graph_snapshot;
using testing::run_ok;

// Gives a test its own executor holding the empty graph `g`. The graph must exist first because
// node commands on a missing graph are refused.
Executor open_with_graph() {
  auto executor = testing::open();
  run_ok(executor, R"({"type":"graph_create","graph":"g"})");
  return executor;
}

// Writes the same node twice, then reads it now, as of the first write and as of a point before
// it. The versions of the two commits tell the stored states apart.
TEST(GraphNodeHandlers, AWriteCreatesThenUpdatesAndTheReadGivesTheStoredNode) {
  auto executor = open_with_graph();
  // `z` is given before `age` on purpose: the read below returns the properties with `age` first,
  // so the stored order does not follow the command.
  const std::string add =
      R"({"type":"graph_add_node","graph":"g","node_id":"ann","properties":{"z":1,"age":30},"object_type":"Person",)"
      R"("binding":{"target":{"primitive":"kv","space":"default","key":"user:ann"}}})";
  auto created = graph_data(executor, add);
  EXPECT_EQ(created["graph"], "g");
  EXPECT_EQ(created["node_id"], "ann");
  EXPECT_EQ(created["effect"], nlohmann::json::parse(
                                   R"({"applied":true,"kind":"created","matched":false,"affected_count":1})"));
  // Sending identical text again is still an applied write: it reports `updated` and gets a commit
  // of its own with a higher version.
  auto updated = graph_data(executor, add);
  EXPECT_EQ(updated["effect"], nlohmann::json::parse(
                                   R"({"applied":true,"kind":"updated","matched":true,"affected_count":1})"));
  const auto& commit = updated["commit"];
  EXPECT_GT(commit["version"], created["commit"]["version"]);

  // The reply is compared as text, which fixes key order as well as values. Version and timestamp
  // must be those of the second write.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_get_node","graph":"g","node_id":"ann"})"),
            R"({"type":"graph_node_result","data":{"found":true,"value":{"graph":"g","node_id":"ann",)"
            R"("properties":{"age":30,"z":1},"binding":{"target":{"primitive":"kv","space":"default",)"
            R"("key":"user:ann"}},"object_type":"Person","version":)" +
                to_string(commit["version"]) + R"(,"timestamp":)" + to_string(commit["timestamp"]) + "}}}");
  // A missing node in an existing graph is a normal answer with `found` false, while a missing
  // graph, as below, is an error.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_get_node","graph":"g","node_id":"bob"})"),
            R"({"type":"graph_node_result","data":{"found":false,"value":null}})");
  expect_graph_refusal(executor, R"({"type":"graph_get_node","graph":"none","node_id":"ann"})",
                       "not_found.engine.graph", "graph does not exist");
  // Adding a node does not create its graph on the way.
  expect_graph_refusal(executor, R"({"type":"graph_add_node","graph":"none","node_id":"ann"})",
                       "not_found.engine.graph", "graph does not exist");

  // As of the first write, by version or by its recorded instant, the node is that write.
  ASSERT_TRUE(created["commit"]["committed_at"].is_number_unsigned());
  for (const std::string& point : {R"("as_of":)" + to_string(created["commit"]["version"]),
                                   R"("as_of_time":)" + to_string(created["commit"]["committed_at"])}) {
    auto then = graph_data(executor, R"({"type":"graph_get_node","graph":"g","node_id":"ann",)" + point + "}");
    // The update is newer than the point, so the read must give the first write's version even
    // though the two writes hold equal content.
    EXPECT_EQ(then["value"]["version"], created["commit"]["version"]) << point;
  }
  // Before the first write there was no node.
  const auto graph_version = graph_data(executor, R"({"type":"graph_get_meta","graph":"g"})")["created_version"];
  // The graph's creation version lies between the graph and its first node. The graph is therefore
  // found and only the node is absent, which gives `found` false and no refusal.
  auto before = graph_data(
      executor, R"({"type":"graph_get_node","graph":"g","node_id":"ann","as_of":)" + to_string(graph_version) + "}");
  EXPECT_EQ(before["found"], false);
}

// Pins the order in which a bad node command is judged, then compares a snapshot from before the
// table with one from after it to show that no entry wrote anything.
TEST(GraphNodeHandlers, ARefusedWriteReportsItsFirstBadFieldAndWritesNothing) {
  auto executor = open_with_graph();
  // Many entries aim at this existing node, one of them with `v` set to 2, so a write that got
  // through would change the snapshot.
  run_ok(executor, R"({"type":"graph_add_node","graph":"g","node_id":"kept","properties":{"v":1}})");
  const std::string before = graph_snapshot(executor, "g");
  // A null `message` means that only the code is compared for that entry.
  struct Case {
    const char* command;
    const char* code;
    const char* message;
  };
  // For `graph_add_node` the entries step through graph name, node id, properties, binding, object
  // type and branch. The first has a reserved graph name, an empty id and an array for properties,
  // and reports the name. The binding entry also has an empty object type, which comes earlier in
  // the text, so the order is the handler's and not the JSON's. An id of one space counts as
  // empty.
  const Case cases[] = {
      {R"({"type":"graph_add_node","graph":"_g","node_id":"","properties":[]})",
       "invalid_argument.engine.graph_name_reserved", "graph name is reserved for engine internals"},
      {R"({"type":"graph_add_node","graph":"g","node_id":" ","properties":[]})",
       "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"kept","properties":[],"object_type":""})",
       "invalid_argument.engine.graph_properties", "graph properties must be a JSON object"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"kept","object_type":"",)"
       R"("binding":{"target":{"primitive":"kv","space":"default","key":""}}})",
       "invalid_argument.engine.graph_binding", "graph binding key must not be empty"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"kept","object_type":"","branch":"nope"})",
       "invalid_argument.engine.graph_type_name", "graph type name must not be empty"},
      {R"({"type":"graph_add_node","graph":"g","node_id":"new","branch":"nope"})", "not_found.engine.branch",
       nullptr},
      {R"({"type":"graph_add_node","graph":"g","node_id":"kept","properties":{"v":2},)"
       R"("binding":{"target":{"primitive":"kv","branch":"other","space":"default","key":"k"}}})",
       "unsupported.engine.graph_binding_cross_branch", nullptr},
      {R"({"type":"graph_remove_node","graph":"g","node_id":"","branch":"nope"})",
       "invalid_argument.engine.graph_node_id", "graph node id must not be empty"},
      {R"({"type":"graph_get_node","graph":"g","node_id":"kept","as_of":1,"as_of_time":2,"branch":"nope"})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
  };
  for (const auto& refusal : cases) {
    auto result = testing::run(executor, refusal.command);
    // The error can only be read from a failed result, so the test stops here on a success. The
    // streamed command tells which entry it was.
    ASSERT_FALSE(result.has_value()) << refusal.command;
    EXPECT_EQ(result.error().code(), refusal.code) << refusal.command;
    if (refusal.message != nullptr) {
      EXPECT_EQ(result.error().message(), refusal.message) << refusal.command;
    }
  }
  EXPECT_EQ(graph_snapshot(executor, "g"), before);
}

// Removes the same node twice: the first call commits a deletion, the second succeeds without
// changing anything.
TEST(GraphNodeHandlers, RemovingANodeReportsWhetherItWasThere) {
  auto executor = open_with_graph();
  run_ok(executor, R"({"type":"graph_add_node","graph":"g","node_id":"a"})");
  auto removed = graph_data(executor, R"({"type":"graph_remove_node","graph":"g","node_id":"a"})");
  EXPECT_EQ(removed["node_id"], "a");
  EXPECT_FALSE(removed.contains("src"));
  EXPECT_EQ(removed["effect"], nlohmann::json::parse(
                                   R"({"applied":true,"kind":"deleted","matched":true,"affected_count":1})"));
  EXPECT_TRUE(removed["commit"].is_object());
  // The full text has no `commit` key, so the repeated removal is shown to commit nothing.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_remove_node","graph":"g","node_id":"a"})"),
            R"({"type":"graph_delete_result","data":{"graph":"g","node_id":"a","effect":{"applied":false,)"
            R"("kind":"not_found","matched":false,"affected_count":0}}})");
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_get_meta","graph":"g"})")["node_count"], 0);
  expect_graph_refusal(executor, R"({"type":"graph_remove_node","graph":"none","node_id":"a"})",
                       "not_found.engine.graph", "graph does not exist");
}

// Takes the item array itself, not the page around it, and keeps its order. Each item must have a
// `node_id`, since a const JSON lookup does not handle a missing key; a value that isn't a string
// throws.
std::vector<std::string> ids_of(const nlohmann::json& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["node_id"]);
  return ids;
}

// Covers order, prefix, cursor and limit on five nodes, then refusals, then a listing as of the
// moment `c1` was written.
TEST(GraphNodeHandlers, ListingFiltersByPrefixAndPagesAfterTheCursor) {
  auto executor = open_with_graph();
  // The ids are written out of order so that a sorted listing can't be an accident of insertion.
  // `b3` comes after `c1`, which the last check relies on.
  for (const char* id : {"b2", "a1", "b1", "c1", "b3"}) {
    run_ok(executor, std::string(R"({"type":"graph_add_node","graph":"g","node_id":")") + id + "\"}");
  }
  auto all = graph_data(executor, R"({"type":"graph_list_nodes","graph":"g"})");
  // The extra parentheses keep the commas in the braces from being read as macro argument
  // separators.
  EXPECT_EQ(ids_of(all["items"]), (std::vector<std::string>{"a1", "b1", "b2", "b3", "c1"}));
  EXPECT_EQ(all["has_more"], false);
  EXPECT_TRUE(all["cursor"].is_null());

  // Three ids match `b`, so a limit of 2 returns b1 and b2 and leaves b3 for the next page.
  auto page = graph_data(executor, R"({"type":"graph_list_nodes","graph":"g","prefix":"b","limit":2})");
  EXPECT_EQ(ids_of(page["items"]), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(page["has_more"], true);
  EXPECT_EQ(page["cursor"], "b2");
  // The prefix is repeated with the cursor. `has_more` is false here although `c1` sorts after b3,
  // so only ids that match the prefix count.
  auto rest = graph_data(executor, R"({"type":"graph_list_nodes","graph":"g","prefix":"b","cursor":"b2","limit":2})");
  EXPECT_EQ(ids_of(rest["items"]), (std::vector<std::string>{"b3"}));
  EXPECT_EQ(rest["has_more"], false);
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_list_nodes","graph":"g","limit":0})")["items"].size(), 0u);
  // No upper bound: the largest limit is one page of everything.
  auto unbounded = graph_data(executor, R"({"type":"graph_list_nodes","graph":"g","limit":18446744073709551615})");
  // The limit is 2^64 - 1, where adding one to look ahead would wrap to zero. The five nodes must
  // still come back with nothing more to fetch.
  EXPECT_EQ(unbounded["items"].size(), 5u);
  EXPECT_EQ(unbounded["has_more"], false);
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_list","limit":18446744073709551615})"),
            R"({"type":"graph_name_page","data":{"items":["g"],"has_more":false,"cursor":null}})");

  // An empty prefix is judged by the node id rules and refused; it does not mean no filter.
  // Leaving the key out lists everything.
  expect_graph_refusal(executor, R"({"type":"graph_list_nodes","graph":"g","prefix":""})",
                       "invalid_argument.engine.graph_node_id", "graph node id must not be empty");
  // The cursor goes through the same id rules as the prefix. The raw string keeps the escape, so
  // the JSON parser is what turns it into a control byte.
  expect_graph_refusal(executor, R"({"type":"graph_list_nodes","graph":"g","prefix":"b","cursor":"\u0001"})",
                       "invalid_argument.engine.graph_node_id", "graph node id contains an unsupported control byte");
  expect_graph_refusal(executor, R"({"type":"graph_list_nodes","graph":"none"})", "not_found.engine.graph",
                       "graph does not exist");

  // The version stored on `c1` serves as the read point: four nodes existed then, and `b3` did not
  // yet.
  auto c1 = graph_data(executor, R"({"type":"graph_get_node","graph":"g","node_id":"c1"})");
  run_ok(executor, R"({"type":"graph_remove_node","graph":"g","node_id":"a1"})");
  auto then = graph_data(executor, R"({"type":"graph_list_nodes","graph":"g","as_of":)" +
                                       to_string(c1["value"]["version"]) + "}");
  // `a1` is back because its removal is later than the point, and `b3` is missing because its
  // write is later too.
  EXPECT_EQ(ids_of(then["items"]), (std::vector<std::string>{"a1", "b1", "b2", "c1"}));
}

// Checks the size, the spread and the limits of a sample, first on twelve nodes and then on ten.
TEST(GraphNodeHandlers, ASampleTakesEvenlySpreadNodesInIdOrder) {
  auto executor = open_with_graph();
  for (int i = 0; i < 12; ++i) {
    run_ok(executor, R"({"type":"graph_add_node","graph":"g","node_id":"n)" + std::to_string(10 + i) + "\"}");
  }
  auto plain = graph_data(executor, R"({"type":"graph_sample","graph":"g"})");
  EXPECT_EQ(plain["total_count"], 12);
  // Ten items come back when no count is given, while `total_count` reports all twelve. `has_more`
  // stays false with two nodes left out: a sample is not a page and has no next one.
  EXPECT_EQ(plain["items"].size(), 10u);
  EXPECT_EQ(plain["has_more"], false);
  EXPECT_TRUE(plain["cursor"].is_null());

  // Dropping n20 and n21 leaves ten nodes, n10 to n19, whose positions are easy to work out by
  // hand.
  run_ok(executor, R"({"type":"graph_remove_node","graph":"g","node_id":"n20"})");
  run_ok(executor, R"({"type":"graph_remove_node","graph":"g","node_id":"n21"})");
  auto four = graph_data(executor, R"({"type":"graph_sample","graph":"g","count":4})");
  EXPECT_EQ(four["total_count"], 10);
  // Item i sits at position i * 10 / 4 rounded down: 0, 2, 5 and 7, which are n10, n12, n15 and
  // n17.
  EXPECT_EQ(ids_of(four["items"]), (std::vector<std::string>{"n10", "n12", "n15", "n17"}));
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_sample","graph":"g","count":0})"),
            R"({"type":"graph_sample_result","data":{"total_count":10,"items":[],"has_more":false,"cursor":null}})");
  // A count above the number of nodes is cut to what there is, so 50 gives 10 items.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_sample","graph":"g","count":50})")["items"].size(), 10u);
  expect_graph_refusal(executor, R"({"type":"graph_sample","graph":"none"})", "not_found.engine.graph",
                       "graph does not exist");
}

}  // namespace graph_node_test
}  // namespace morvex::executor::executor
