// The space and branch handlers end to end through Executor::execute: exact
// result texts, the order of checks (names before the database), and the
// engine's refusals passed through unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "executor/executor.h"
#include "executor/executor_test_support.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::executor {
namespace {

using testing::run;
using testing::open;
using testing::run_ok;

// The record of the default branch as a new database answers it, with members in exact order. The
// list and the single lookup both embed it, so they must give the same text.
constexpr const char* kDefault =
    R"({"name":"default","branch_id":"00000000-0000-0000-0000-000000000000","generation":1,"status":"active",)"
    R"("parent":null,"created_at":null,"deleted_at":null,"state_revision":0})";

// The steps share one executor and build on each other: the space is created, filled, refused
// deletion, deleted by force and then deleted again.
TEST(SpaceHandlers, ListCreateExistsDeleteOnTheDefaultBranch) {
  Executor executor = open();
  EXPECT_EQ(run_ok(executor, R"({"type":"space_list"})"),
            R"({"type":"space_list","data":{"items":["default"],"has_more":false,"cursor":null}})");
  // Creating a space that exists is not an error; the answer says unchanged, with nothing applied.
  EXPECT_EQ(run_ok(executor, R"({"type":"space_create","space":"default"})"),
            R"({"type":"space_create_result","data":{"space":"default","effect":{"applied":false,)"
            R"("kind":"unchanged","matched":true,"affected_count":0}}})");
  // The array form of a command gives its arguments by position. The null stands where the branch
  // goes, leaving it to the session default.
  auto created = nlohmann::json::parse(run_ok(executor, R"(["space_create",null,"s"])"));
  EXPECT_EQ(created["data"]["effect"]["kind"], "created");
  EXPECT_EQ(created["data"]["commit"]["put_count"], 1);
  EXPECT_EQ(run_ok(executor, R"({"type":"space_exists","space":"s"})"), R"({"type":"bool","data":true})");
  // Key and value are base64 for "k" and "v". This single row is what makes the plain delete fail
  // and what the forced one counts in deleted_rows.
  run_ok(executor, R"({"type":"kv_put","space":"s","key":"aw==","value":"dg=="})");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"space_delete","space":"s"})"),
                    "failed_precondition.engine.space_not_empty");
  auto deleted = nlohmann::json::parse(run_ok(executor, R"({"type":"space_delete","space":"s","force":true})"));
  EXPECT_EQ(deleted["data"]["deleted_rows"], 1);
  EXPECT_EQ(deleted["data"]["commit"]["delete_count"], 1);
  // The space is gone by now, and deleting it again succeeds with the effect not_found, where a
  // missing branch would be an error.
  EXPECT_EQ(run_ok(executor, R"({"type":"space_delete","space":"s"})"),
            R"({"type":"space_delete_result","data":{"space":"s","force":false,"deleted_rows":0,)"
            R"("effect":{"applied":false,"kind":"not_found","matched":false,"affected_count":0}}})");
  // The session default branch applies when the command names none.
  ASSERT_OK(executor.set_default_branch("nope"));
  // The session accepted the unknown branch name without complaint; the failure appears only when
  // a command has to use it.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"space_list"})"), "not_found.engine.branch");
}

TEST(BranchHandlers, CatalogForkAndDeleteAnswerBranchRecords) {
  Executor executor = open();
  EXPECT_EQ(run_ok(executor, R"({"type":"branch_list"})"),
            std::string(R"({"type":"branches","data":{"items":[)") + kDefault + R"(],"has_more":false,"cursor":null}})");
  EXPECT_EQ(run_ok(executor, R"(["branch_get","default"])"), std::string(R"({"type":"branch","data":)") + kDefault + "}");

  // The answer holds a new branch_id, so it is parsed and checked by member instead of being
  // compared as a whole text.
  auto forked = nlohmann::json::parse(run_ok(executor, R"({"type":"branch_fork_current","source":"default","branch":"b1"})"));
  EXPECT_EQ(forked["data"]["parent"]["name"], "default");
  EXPECT_EQ(forked["data"]["parent"]["branch_id"], "00000000-0000-0000-0000-000000000000");
  // 36 is the length of a UUID's text: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(forked["data"]["branch_id"].get<std::string>().size(), 36u);
  // The name is already taken by the fork, so creating and forking share one set of names.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"branch_create","branch":"b1"})"), "already_exists.engine.branch");

  auto deleted = nlohmann::json::parse(run_ok(executor, R"({"type":"branch_delete","branch":"b1"})"));
  EXPECT_EQ(deleted["data"]["deleted"], true);
  EXPECT_EQ(deleted["data"]["effect"]["kind"], "deleted");
  // The answer still carries the record of the deleted branch, now with the status deleted,
  // although the lookup that follows no longer finds it.
  EXPECT_EQ(deleted["data"]["branch"]["name"], "b1");
  EXPECT_EQ(deleted["data"]["branch"]["status"], "deleted");
  EXPECT_TRUE(deleted["data"]["generation_before"].is_null());
  EXPECT_ERROR_CODE(run(executor, R"({"type":"branch_get","branch":"b1"})"), "not_found.engine.branch");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"branch_delete","branch":"default"})"),
                    "invalid_argument.engine.branch_delete");
  // A branch compared with itself differs nowhere.
  EXPECT_EQ(run_ok(executor, R"({"type":"branch_diff","branch_a":"default","branch_b":"default"})"),
            R"({"type":"branch_comparison","data":{"branch_a":"default","branch_b":"default","spaces":[]}})");
}

TEST(SpaceAndBranchHandlers, NamesAreCheckedBeforeTheDatabase) {
  Executor executor = open();
  // Closing first separates the two kinds of check: a bad name must still be reported as such,
  // while a command with good names gets as far as the database and fails with runtime_closed.
  ASSERT_OK(executor.close());
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {R"({"type":"branch_get","branch":""})", "invalid_argument.engine.branch_name"},
      {R"({"type":"branch_fork_at_version","source":"","branch":"ok","version":1})",
       "invalid_argument.engine.branch_name"},
      {R"({"type":"space_exists","space":"_system_"})", "invalid_argument.engine.product_space_reserved"},
      {R"({"type":"space_create","branch":"","space":"_x"})", "invalid_argument.engine.branch_name"},
      {R"({"type":"space_list"})", "failed_precondition.engine.runtime_closed"},
      {R"({"type":"branch_list"})", "failed_precondition.engine.runtime_closed"},
      {R"({"type":"branch_create","branch":"b"})", "failed_precondition.engine.runtime_closed"},
  };
  // The branch name is checked before the space name: the space_create row has an empty branch and
  // the space "_x", and its code is that of the branch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_ERROR_CODE(run(executor, c.text), c.code);
  }
}

}  // namespace
}  // namespace morvex::executor::executor
