// The graph lifecycle handlers end to end through Executor::execute: the
// records they answer, reads as of an earlier version, and the order in
// which a command's problems are reported.
#include <gtest/gtest.h>

#include <string>

#include "executor/graph/graph_test_support.h"

namespace morvex::executor::executor {
namespace graph_lifecycle_test {

using testing::expect_graph_refusal;
using testing::graph_data;
using testing::graph_snapshot;
using testing::run;
using testing::run_ok;

// One graph name goes through create, duplicate create, read, refused delete and forced delete.
// The steps share one executor, so each expectation depends on what the steps before it left
// behind.
TEST(GraphLifecycleHandlers, CreateDescribeAndDeleteAnswerTheEngineRecords) {
  auto executor = testing::open();
  auto created = graph_data(executor, R"({"type":"graph_create","graph":"social"})");
  // This refers into `created`, so `created` has to stay alive and unreplaced while the expected
  // info record is built from it.
  const auto& commit = created["commit"];
  EXPECT_EQ(created["effect"], nlohmann::json::parse(
                                   R"({"applied":true,"kind":"created","matched":false,"affected_count":1})"));
  // Version and timestamp are copied from the commit because a test can't know them in advance.
  // The created and updated pairs are equal here since creation is the graph's only write so far.
  EXPECT_EQ(created["info"], nlohmann::json({{"graph", "social"},
                                             {"node_count", 0},
                                             {"edge_count", 0},
                                             {"created_version", commit["version"]},
                                             {"created_timestamp", commit["timestamp"]},
                                             {"updated_version", commit["version"]},
                                             {"updated_timestamp", commit["timestamp"]},
                                             {"import_pending", false}}));
  expect_graph_refusal(executor, R"({"type":"graph_create","graph":"social"})", "already_exists.engine.graph",
                       "graph already exists");

  // Comparing the whole record also shows that the refused second create did not move
  // `updated_version` or the counts.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_get_meta","graph":"social"})"), created["info"]);
  auto absent = run(executor, R"({"type":"graph_get_meta","graph":"other"})");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().code(), "not_found.engine.graph");
  EXPECT_EQ(absent.error().message(), "graph does not exist");
  EXPECT_TRUE(absent.error().status().details.empty());
  EXPECT_TRUE(absent.error().status().hints.empty());

  // Absent: no error, nothing committed.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_delete","graph":"other"})"),
            R"({"type":"graph_delete_result","data":{"graph":"other","effect":{"applied":false,"kind":"not_found",)"
            R"("matched":false,"affected_count":0}}})");

  // A single node is enough to make the graph count as non-empty, which sets up the refusal below.
  run_ok(executor, R"({"type":"graph_add_node","graph":"social","node_id":"ann"})");
  const std::string before = graph_snapshot(executor, "social");
  expect_graph_refusal(executor, R"({"type":"graph_delete","graph":"social"})",
                       "failed_precondition.engine.graph_not_empty",
                       "graph `social` contains visible data; retry with force=true to delete it");
  EXPECT_EQ(graph_snapshot(executor, "social"), before);

  // The graph still holds `ann`, yet `affected_count` is 1: the effect counts the deleted graph,
  // not its contents.
  auto deleted = graph_data(executor, R"({"type":"graph_delete","graph":"social","force":true})");
  EXPECT_EQ(deleted["graph"], "social");
  // Removing a node answers with the same result type and does carry `node_id`; deleting a graph
  // leaves the key out.
  EXPECT_FALSE(deleted.contains("node_id"));
  EXPECT_EQ(deleted["effect"], nlohmann::json::parse(
                                   R"({"applied":true,"kind":"deleted","matched":true,"affected_count":1})"));
  EXPECT_TRUE(deleted["commit"].is_object());
  expect_graph_refusal(executor, R"({"type":"graph_get_meta","graph":"social"})", "not_found.engine.graph",
                       "graph does not exist");
}

// Creates 101 graphs, one more than a page holds when the command gives no limit, so the first
// listing has to leave exactly one name behind.
TEST(GraphLifecycleHandlers, ListingPagesNamesInByteOrderAfterTheCursor) {
  auto executor = testing::open();
  for (int i = 0; i < 101; ++i) {
    // Counting from 1000 gives names of equal length, g1000 to g1100, so byte order matches
    // creation order. Unpadded numbers would not: `g10` sorts before `g2`.
    run_ok(executor, R"({"type":"graph_create","graph":"g)" + std::to_string(1000 + i) + "\"}");
  }
  auto first = graph_data(executor, R"({"type":"graph_list"})");
  ASSERT_EQ(first["items"].size(), 100u);
  EXPECT_EQ(first["items"][0], "g1000");
  EXPECT_EQ(first["has_more"], true);
  // The cursor is the last name returned, and the next page starts strictly after it: g1099 leads
  // to g1100.
  EXPECT_EQ(first["cursor"], "g1099");
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_list","cursor":"g1099"})"),
            R"({"type":"graph_name_page","data":{"items":["g1100"],"has_more":false,"cursor":null}})");
  // A cursor naming no graph still places the page.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_list","cursor":"g1098x","limit":1})"),
            R"({"type":"graph_name_page","data":{"items":["g1099"],"has_more":true,"cursor":"g1099"}})");
  // A zero limit answers `has_more` false although 101 graphs exist, so an empty page of this kind
  // says nothing about whether there are graphs.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_list","limit":0})"),
            R"({"type":"graph_name_page","data":{"items":[],"has_more":false,"cursor":null}})");
  // Another space holds other graphs.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_list","space":"elsewhere"})"),
            R"({"type":"graph_name_page","data":{"items":[],"has_more":false,"cursor":null}})");
}

// Each command in the table has at least two problems, and the expected code belongs to the one
// that must be reported first. Swapping two checks in a handler would change the code that comes
// back.
TEST(GraphLifecycleHandlers, TextsAreJudgedBeforeTheReadPointAndTheReadPointBeforeTheScope) {
  auto executor = testing::open();
  struct Case {
    const char* command;
    const char* code;
    const char* message;
  };
  // The first entry has an empty cursor, two read points and a missing branch, and reports the
  // cursor. The third drops the cursor and reports the read-point conflict, still ahead of the
  // branch.
  const Case cases[] = {
      {R"({"type":"graph_list","cursor":"","as_of":1,"as_of_time":1,"branch":"nope"})",
       "invalid_argument.engine.graph_name", "graph name must not be empty"},
      {R"({"type":"graph_list","cursor":"_x","branch":"nope"})", "invalid_argument.engine.graph_name_reserved",
       "graph name is reserved for engine internals"},
      {R"({"type":"graph_list","as_of":1,"as_of_time":1,"branch":"nope"})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {R"({"type":"graph_get_meta","graph":"a/b","as_of":1,"as_of_time":1})", "invalid_argument.engine.graph_name",
       "graph name must not contain `/`"},
      {R"({"type":"graph_get_meta","graph":"g","as_of":1,"as_of_time":1,"branch":"nope"})",
       "invalid_argument.executor.as_of_conflict",
       "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both"},
      {R"({"type":"graph_create","graph":"_g","branch":"nope"})", "invalid_argument.engine.graph_name_reserved",
       "graph name is reserved for engine internals"},
      {R"({"type":"graph_delete","graph":"","branch":"nope"})", "invalid_argument.engine.graph_name",
       "graph name must not be empty"},
  };
  for (const auto& refusal : cases) expect_graph_refusal(executor, refusal.command, refusal.code, refusal.message);

  // With a valid name the branch is the only problem left, so its code finally shows.
  auto missing_branch = run(executor, R"({"type":"graph_create","graph":"g","branch":"nope"})");
  ASSERT_FALSE(missing_branch.has_value());
  EXPECT_EQ(missing_branch.error().code(), "not_found.engine.branch");
  // The refused creates left no graph on the default branch either.
  EXPECT_EQ(run_ok(executor, R"({"type":"graph_list"})"),
            R"({"type":"graph_name_page","data":{"items":[],"has_more":false,"cursor":null}})");
}

// Records the commit that created `g`, then makes two later writes, a node in `g` and a second
// graph `h`. Reads at the recorded point must show neither.
TEST(GraphLifecycleHandlers, ReadsAsOfAVersionOrAnInstantSeeTheGraphAsItWasThen) {
  auto executor = testing::open();
  // `auto` copies the commit record out of the result, so it stays usable once the full result is
  // gone.
  auto created = graph_data(executor, R"({"type":"graph_create","graph":"g"})")["commit"];
  run_ok(executor, R"({"type":"graph_add_node","graph":"g","node_id":"n"})");
  run_ok(executor, R"({"type":"graph_create","graph":"h"})");
  const std::string version = to_string(created["version"]);
  // A wall-clock instant is a commit's recorded instant, not its timestamp.
  ASSERT_TRUE(created["committed_at"].is_number_unsigned());
  // For a JSON number `to_string` yields its digits, ready to be spliced into command text.
  const std::string instant = to_string(created["committed_at"]);

  // Each point is a bare JSON member; the commands around it supply the comma and the closing
  // brace. The same checks run once by version and once by instant.
  for (const std::string& point : {R"("as_of":)" + version, R"("as_of_time":)" + instant}) {
    EXPECT_EQ(graph_data(executor, R"({"type":"graph_get_meta","graph":"g",)" + point + "}")["node_count"], 0)
        << point;
    EXPECT_EQ(graph_data(executor, R"({"type":"graph_list",)" + point + "}")["items"], nlohmann::json({"g"}))
        << point;
    // At that point `h` had not been created, and the refusal is the same as for a name that was
    // never used.
    expect_graph_refusal(executor, R"({"type":"graph_get_meta","graph":"h",)" + point + "}",
                         "not_found.engine.graph", "graph does not exist");
  }
  // Without a read point both later writes are visible, so the results in the loop come from the
  // point and not from writes that failed to land.
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_get_meta","graph":"g"})")["node_count"], 1);
  EXPECT_EQ(graph_data(executor, R"({"type":"graph_list"})")["items"], nlohmann::json({"g", "h"}));
}

}  // namespace graph_lifecycle_test
}  // namespace morvex::executor::executor
