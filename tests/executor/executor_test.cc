/*
 * Checks an Executor from the outside: opening and closing, the defaults for branch and space, the
 * resolving of a point in time, and which command kinds run or are refused. Most checks send JSON
 * text through run or run_ok, which parse it into a Command and hand it to execute; the scope and
 * time checks call kv_service and resolve_as_of directly. Several inputs are wrong in two ways at
 * once, because the order in which refusals win is part of the contract. Tests share no state:
 * each opens its own executor, in memory except for the durable test, which reopens one path in a
 * temporary directory.
 */
#include "executor/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "executor/executor_test_support.h"
#include "fixtures/result_matchers.h"
#include "fixtures/scoped_temp_dir.h"

namespace morvex::executor::executor {
namespace {

using command::Command;
using command::CommandKind;
using testing::run;
using testing::run_ok;

using testing::open;

TEST(ExecutorLifecycle, CacheStartsWithDatabaseDefaultsAndAZeroCounter) {
  Executor executor = open();
  EXPECT_EQ(executor.default_branch(), "default");
  EXPECT_EQ(executor.default_space(), "default");
  // A fresh executor must start at zero, since the dispatch test compares the raw counter with its
  // own tally and subtracts no starting value.
  EXPECT_EQ(executor.write_counter()->load(), 0u);
  ASSERT_OK(executor.close());
}

// Each refused call is followed by a read of the getter, so a setter that stored the name before
// validating it would fail here.
TEST(ExecutorLifecycle, SettersValidateAndKeepThePreviousValueOnFailure) {
  Executor executor = open();
  struct Case {
    const char* name;
    const char* code;
  };
  // The two names that begin with an underscore share the reserved code, while the empty name gets
  // the general one, so callers can tell a reserved space from a malformed one.
  for (const Case& c : {Case{"_system_", "invalid_argument.engine.product_space_reserved"},
                        Case{"_mine", "invalid_argument.engine.product_space_reserved"},
                        Case{"", "invalid_argument.engine.product_space"}}) {
    EXPECT_ERROR_CODE(executor.set_default_space(c.name), c.code);
    EXPECT_EQ(executor.default_space(), "default");
  }
  EXPECT_ERROR_CODE(executor.set_default_branch(""), "invalid_argument.engine.branch_name");
  EXPECT_EQ(executor.default_branch(), "default");

  // A valid branch name that names no branch is accepted; its first use is refused.
  ASSERT_OK(executor.set_default_branch("elsewhere"));
  // This space was never created either; the setter checks the form of the name and not its
  // existence.
  ASSERT_OK(executor.set_default_space("other"));
  EXPECT_EQ(executor.default_branch(), "elsewhere");
  EXPECT_EQ(executor.default_space(), "other");
  // The command carries no branch, so the executor fills in its current default. That is why the
  // message names `elsewhere`, a name absent from the command text.
  auto missing = run(executor, R"({"type":"kv_get","key":"AA=="})");
  EXPECT_ERROR_CODE(missing, "not_found.engine.branch");
  EXPECT_EQ(missing.error().message(), "branch `elsewhere` does not exist");
}

// One path is opened with `trunk`, then with no preference, then with `main`. The default branch
// belongs to the stored database: empty settings adopt it, and a different name is refused instead
// of replacing it.
TEST(ExecutorLifecycle, DurableOpenKeepsItsDefaultBranchAndRefusesAnotherOneOnReopen) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = (dir.path() / "db").string();
  engine::api::DatabaseOpenSettings settings;
  auto name = engine::branch::BranchName::create("trunk");
  ASSERT_OK(name);
  settings.default_branch = *name;
  {
    ASSERT_OK_AND_ASSIGN(Executor executor, Executor::open_durable_local_with_options(path, settings));
    EXPECT_EQ(executor.default_branch(), "trunk");
    // This key is looked up again after the reopen, to show that the write outlived the executor
    // that made it.
    run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"dg=="})");
    // The close has to come before the next block opens the same path, because a second open is
    // refused while an executor holds the writer lock.
    ASSERT_OK(executor.close());
  }
  {
    // The writer lock is held while the first executor is open.
    ASSERT_OK_AND_ASSIGN(Executor first, Executor::open_durable_local_with_options(path, {}));
    // The settings passed here are empty, so `trunk` can only have come from the database on disk.
    EXPECT_EQ(first.default_branch(), "trunk");
    EXPECT_ERROR_CODE(Executor::open_durable_local_with_options(path, {}), "failed_precondition.engine.writer_lock");
    EXPECT_ERROR_CODE(Executor::open_durable_local_quiet(path, {}), "failed_precondition.engine.writer_lock");
    // The holder still answers after two refused opens, so a failed attempt leaves the open
    // executor usable.
    EXPECT_EQ(run_ok(first, R"({"type":"kv_exists","key":"aw=="})"), R"({"type":"bool","data":true})");
    // Releases the writer lock, so that the open with `main` below is refused for its default
    // branch and not for the lock.
    ASSERT_OK(first.close());
  }
  auto other = engine::branch::BranchName::create("main");
  ASSERT_OK(other);
  settings.default_branch = *other;
  EXPECT_ERROR_CODE(Executor::open_durable_local_with_options(path, settings),
                    "failed_precondition.engine.default_branch");
}

// The second command names a branch that does not exist, yet it must answer runtime_closed like
// the others. If the branch were looked up first it would answer not_found.engine.branch instead.
TEST(ExecutorLifecycle, AClosedExecutorRefusesCommandsBeforeLookingAtTheBranch) {
  Executor executor = open();
  ASSERT_OK(executor.close());
  for (const char* text : {R"({"type":"kv_get","key":"AA=="})", R"({"type":"kv_get","key":"AA==","branch":"nope"})",
                           R"({"type":"kv_put","key":"AA==","value":"AA=="})"}) {
    auto result = run(executor, text);
    EXPECT_ERROR_CODE(result, "failed_precondition.engine.runtime_closed");
    EXPECT_EQ(result.error().message(), "database handle is closed and cannot accept operations");
  }
}

// The row with an empty branch and `_system_` breaks both name rules and must report the branch,
// which fixes the order of those two checks. Absent values fall back to the executor's defaults,
// whereas an empty string counts as a given name and is refused. `fresh_space` resolves without
// having been created, but a branch has to exist.
TEST(CommandScope, BranchThenSpaceThenOpenThenBranchExistence) {
  Executor executor = open();
  struct Case {
    std::optional<std::string> branch;
    std::optional<std::string> space;
    const char* code;  // nullptr: resolves
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {"default", "fresh_space", nullptr},
      {"", "_system_", "invalid_argument.engine.branch_name"},
      {"default", "_system_", "invalid_argument.engine.product_space_reserved"},
      {"default", "_x", "invalid_argument.engine.product_space_reserved"},
      {"default", "", "invalid_argument.engine.product_space"},
      {"nope", "default", "not_found.engine.branch"},
  };
  for (const auto& c : cases) {
    // Asking for the service resolves the scope without running a command, so a refusal here comes
    // from the scope alone.
    auto service = executor.kv_service(c.branch, c.space);
    if (c.code == nullptr) {
      EXPECT_OK(service);
    } else {
      EXPECT_ERROR_CODE(service, c.code);
    }
  }
}

// The empty branch name is used as a probe: it is invalid, so a call that succeeds with it, or
// fails with another code, did not reach the branch check. With versions 5 and 7 both given, the
// answer is the conflict and not branch_name.
TEST(AsOfResolution, VersionTimeAndConflict) {
  Executor executor = open();
  // Neither: the latest state, nothing checked.
  ASSERT_OK_AND_ASSIGN(auto latest, executor.resolve_as_of(std::string(""), std::nullopt, std::nullopt));
  EXPECT_FALSE(latest.has_value());
  // A version is passed on as given, even 0 and even with a bad branch.
  ASSERT_OK_AND_ASSIGN(auto zero, executor.resolve_as_of(std::string(""), 0, std::nullopt));
  EXPECT_EQ(zero, std::optional<uint64_t>(0));
  // Both: refused whatever the branch is.
  auto both = executor.resolve_as_of(std::string(""), 5, 7);
  EXPECT_ERROR_CODE(both, "invalid_argument.executor.as_of_conflict");
  EXPECT_EQ(both.error().message(),
            "as_of and as_of_time are mutually exclusive: pass a commit timestamp or a wall-clock instant, not both");
  EXPECT_TRUE(both.error().status().details.empty());
  EXPECT_TRUE(both.error().status().hints.empty());
  // A wall-clock instant needs a valid, existing branch.
  EXPECT_ERROR_CODE(executor.resolve_as_of(std::string(""), std::nullopt, 7), "invalid_argument.engine.branch_name");
  EXPECT_ERROR_CODE(executor.resolve_as_of(std::string("nope"), std::nullopt, 7), "not_found.engine.branch");
}

// Every kind has a row. Kinds not built here answer a registered refusal of
// their family; no row answers a made-up result.
TEST(Dispatch, EveryKindHasARowAndUnbuiltFamiliesAreRefusedWithTheirCodes) {
  Executor executor = open();
  // Takes the kind but ignores it: every refused kind currently shares one code. A family with a
  // code of its own would be told apart here.
  auto family_code = [](CommandKind) -> std::string { return "unsupported.executor.command_not_built"; };
  // The kinds whose handlers run (their own tests cover them); one line per family.
  std::vector<CommandKind> running_kinds{
      CommandKind::ping, CommandKind::info, CommandKind::health, CommandKind::metrics, CommandKind::describe,
      CommandKind::config_get, CommandKind::configure_get_key, CommandKind::ipc_status, CommandKind::ipc_stop,
      CommandKind::remote_get,
      CommandKind::kv_put, CommandKind::kv_get, CommandKind::kv_delete, CommandKind::kv_exists, CommandKind::kv_history,
      CommandKind::kv_list, CommandKind::kv_scan, CommandKind::kv_count, CommandKind::kv_sample,
      CommandKind::kv_batch_put, CommandKind::kv_batch_get, CommandKind::kv_batch_delete, CommandKind::kv_batch_exists,
      CommandKind::space_list, CommandKind::space_create, CommandKind::space_exists, CommandKind::space_delete,
      CommandKind::branch_list, CommandKind::branch_get, CommandKind::branch_create,
      CommandKind::branch_fork_current, CommandKind::branch_fork_at_version, CommandKind::branch_fork_at_timestamp,
      CommandKind::branch_delete, CommandKind::branch_diff, CommandKind::branch_preview, CommandKind::branch_merge,
      CommandKind::event_append, CommandKind::event_get, CommandKind::event_exists, CommandKind::event_count,
      CommandKind::event_list, CommandKind::event_range, CommandKind::event_range_by_time,
      CommandKind::event_list_types, CommandKind::event_verify_chain, CommandKind::event_batch_append,
      CommandKind::vector_create_collection, CommandKind::vector_delete_collection,
      CommandKind::vector_list_collections, CommandKind::vector_collection_stats,
      CommandKind::vector_set_embedding_model, CommandKind::vector_query, CommandKind::vector_index_query,
      CommandKind::graph_create, CommandKind::graph_delete, CommandKind::graph_list, CommandKind::graph_get_meta,
      CommandKind::graph_add_node, CommandKind::graph_get_node, CommandKind::graph_remove_node,
      CommandKind::graph_list_nodes, CommandKind::graph_sample,
      CommandKind::graph_add_edge, CommandKind::graph_get_edge, CommandKind::graph_remove_edge,
      CommandKind::graph_neighbors, CommandKind::graph_bindings_for_entity, CommandKind::graph_batch_write,
      CommandKind::graph_bulk_insert, CommandKind::graph_apply_delete_policy,
      CommandKind::graph_bfs, CommandKind::graph_sssp, CommandKind::graph_wcc, CommandKind::graph_lcc,
      CommandKind::graph_cdlp, CommandKind::graph_pagerank,
      CommandKind::graph_define_object_type, CommandKind::graph_define_link_type,
      CommandKind::graph_delete_object_type, CommandKind::graph_delete_link_type, CommandKind::graph_freeze_ontology,
      CommandKind::graph_get_ontology, CommandKind::graph_ontology_summary, CommandKind::graph_nodes_by_type,
      CommandKind::vector_upsert, CommandKind::vector_get, CommandKind::vector_exists, CommandKind::vector_history,
      CommandKind::vector_delete, CommandKind::vector_update_metadata, CommandKind::vector_update_embedding,
      CommandKind::vector_scan, CommandKind::vector_count, CommandKind::vector_sample, CommandKind::vector_list_keys,
      CommandKind::vector_batch_upsert, CommandKind::vector_batch_get, CommandKind::vector_batch_exists,
      CommandKind::vector_batch_delete, CommandKind::vector_delete_by_filter, CommandKind::vector_delete_all,
      CommandKind::arrow_import, CommandKind::arrow_export,
      CommandKind::hub_clone, CommandKind::hub_info, CommandKind::hub_list_datasets, CommandKind::hub_get_dataset,
      CommandKind::hub_list_refs, CommandKind::hub_list_yanked,
  };
  // Every inference kind runs (inference_handler_test.cc).
  for (auto i = static_cast<size_t>(CommandKind::inference_models_list);
       i <= static_cast<size_t>(CommandKind::inference_status); ++i) {
    // The range is inclusive and follows enum order, so a kind inserted between the two ends
    // counts as running without an edit here. A kind must not also appear in the list above: the
    // duplicate would inflate the list's size and break the refused count below.
    running_kinds.push_back(static_cast<CommandKind>(i));
  }
  // Every JSON-document kind runs (json_test.cc).
  for (auto i = static_cast<size_t>(CommandKind::json_set); i <= static_cast<size_t>(CommandKind::json_list_indexes); ++i) {
    running_kinds.push_back(static_cast<CommandKind>(i));
  }
  // Counts the writes among the running kinds, so that the expected number of refused writes can
  // be derived from the fixed total below.
  const auto running_writes = static_cast<uint64_t>(std::count_if(running_kinds.begin(), running_kinds.end(), command::command_is_write));
  uint64_t writes = 0;
  size_t refused = 0;
  for (size_t i = 0; i < command::kCommandKindCount; ++i) {
    const auto kind = static_cast<CommandKind>(i);
    // Running kinds are skipped because the loop sends each command with no fields, which is
    // enough for a refusal but not for a handler that reads its fields.
    if (std::find(running_kinds.begin(), running_kinds.end(), kind) != running_kinds.end()) continue;
    auto result = executor.execute(Command(kind, command::NoFields{}));
    // Tallied by the same predicate as running_writes, independently of the executor's own
    // counter, which is compared with it after the loop.
    if (command::command_is_write(kind)) ++writes;
    // Stops the test here, since the checks below read the error, which a successful result does
    // not have.
    ASSERT_FALSE(result.has_value()) << command::command_name(kind);
    EXPECT_EQ(result.error().code(), family_code(kind)) << command::command_name(kind);
    EXPECT_NE(result.error().message().find("`" + std::string(command::command_name(kind)) + "`"), std::string::npos);
    EXPECT_FALSE(result.error().status().reference_id.empty());
    ++refused;
  }
  // Holds only if each running kind is listed exactly once and every other kind was refused.
  EXPECT_EQ(refused, command::kCommandKindCount - running_kinds.size());
  // Refused writes are counted too.
  EXPECT_EQ(executor.write_counter()->load(), writes);
  // 48 is the number of write kinds in all, running and refused together. A new write kind raises
  // it to 49 whether or not its handler runs; moving a kind from refused to running leaves it
  // alone.
  EXPECT_EQ(writes, 48u - running_writes);

  auto counter = executor.write_counter();  // the shared counter, as an IPC notifier holds it
  run_ok(executor, R"({"type":"kv_put","key":"aw==","value":"dg=="})");
  run_ok(executor, R"({"type":"kv_get","key":"aw=="})");
  run_ok(executor, R"({"type":"kv_exists","key":"aw=="})");
  run_ok(executor, R"({"type":"kv_history","key":"aw=="})");
  run_ok(executor, R"({"type":"kv_delete","key":"aw=="})");
  // Refused for its empty key, yet still counted: the counter follows write commands attempted,
  // not changes made. The refused kv_get after it adds nothing.
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_put","key":"","value":"dg=="})"), "invalid_argument.engine.kv_key");
  EXPECT_ERROR_CODE(run(executor, R"({"type":"kv_get","key":""})"), "invalid_argument.engine.kv_key");
  run_ok(executor, R"({"type":"kv_batch_put","entries":[{"key":"aw==","value":"dg=="}]})");
  run_ok(executor, R"({"type":"kv_batch_delete","keys":["aw=="]})");
  for (const char* read : {R"({"type":"kv_list"})", R"({"type":"kv_scan"})", R"({"type":"kv_count"})",
                           R"({"type":"kv_sample"})", R"({"type":"kv_batch_get","keys":[]})",
                           R"({"type":"kv_batch_exists","keys":[]})"}) {
    run_ok(executor, read);
  }
  // The five are kv_put, kv_delete, the refused kv_put, kv_batch_put and kv_batch_delete. The
  // reads add none, and the pointer taken before these commands sees the new total, so the
  // executor updates the shared counter in place.
  EXPECT_EQ(counter->load(), writes + 5);
}

}  // namespace
}  // namespace morvex::executor::executor
