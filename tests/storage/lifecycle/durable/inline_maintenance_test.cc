// Inline runs of queued maintenance on an opened durable directory: a flush
// that writes a table and its branch's table manifest, the deferral when a
// branch's publish slot is held (releasing every slot it took), the refusals
// of tasks that are not pending or of an unsupported kind, and the skip of a
// task whose branch was deleted after it was queued.
#include <gtest/gtest.h>

#include "fixtures/durable_commits.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::other_branch;

// Runs queued maintenance tasks synchronously in the test body and checks the result against the
// branch's memtables and tables, the executor's queued and active lists, and the publish guards.
// The usual path is to seal rows into a frozen memtable, enqueue a request, and pass the returned
// id to a run call, so the enqueue has to come first. The entry point that takes a kind returns an
// outcome directly, while the flush entry point wraps it in an optional, so those tests unwrap two
// layers. Each test gets its own directory and runtime, which keeps task ids and branch state from
// leaking between tests.
class DurableInlineMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = test::durable_open::open_runtime_at(dir.path());
    // A fatal failure here makes gtest skip the test body, so the tests may dereference the
    // optional runtime without checking it again.
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
  }

  // Commits one row to `branch` and seals the active memtable so a flush has work.
  void commit_and_freeze(const core::BranchId& branch, std::string_view key) {
    test::commit_and_freeze(*runtime, branch, key);
  }

  uint64_t enqueue(const MaintenanceTaskRequest& request) {
    // Non-void functions cannot use ASSERT macros, so a refused enqueue is recorded by the EXPECT
    // and 0 stands in for the id.
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
    return receipt.has_value() ? receipt->task_id : 0;
  }

  const branch::BranchLocalState& state_of(const core::BranchId& branch) {
    return **runtime->branch_catalog().branch_state(branch);
  }

  // Declared before the runtime because members are destroyed in reverse order: the runtime goes
  // away while its directory still exists.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

TEST_F(DurableInlineMaintenanceTest, FlushWritesATableAndPublishesTheBranchManifest) {
  commit_and_freeze(seed, "k");
  const uint64_t id = enqueue(MaintenanceTaskRequest::flush(seed));
  auto ran = runtime->inline_maintenance().run_inline_maintenance_task(MaintenanceTaskKind::Flush, id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  EXPECT_TRUE(ran->is_completed()) << debug_string(*ran);
  // The one frozen memtable became one table: nothing is left frozen and the branch's own table
  // count is 1.
  EXPECT_TRUE(state_of(seed).frozen().empty());
  EXPECT_EQ(state_of(seed).own_tables().table_count(), 1u);
  // Both lists matter: the task must have left the queue and must not linger as active after the
  // run.
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  const std::string manifest = "tables/" + core::to_string(seed) + "/manifest";
  // Looks for the file on disk instead of asking the runtime, so in-memory bookkeeping alone
  // cannot satisfy the check. The backend's suffix is part of the file name.
  EXPECT_TRUE(std::filesystem::exists(dir / (manifest + std::string(backend::local_fs::kObjectSuffix))));
  // The publish slot was given back.
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());
}

TEST_F(DurableInlineMaintenanceTest, ReadersSeeCommitsMadeAfterAFlushThroughThePublishedView) {
  // What lock-free readers load: the view the runtime last published.
  auto published_has = [&](std::string_view key) {
    const auto map = runtime->branch_views()->load();
    const auto slot = map->find(seed);
    EXPECT_NE(slot, map->end());
    // EXPECT_NE records a failure but does not stop the lambda, so this return prevents the end
    // iterator from being dereferenced.
    if (slot == map->end()) return false;
    const auto view = slot->second->load();
    auto found = branch::read_point(*view, test::pkey(key, "default", 0x20, seed.bytes()[0]),
                                    branch::BranchReadBound::latest());
    EXPECT_TRUE(found.has_value());
    // The outer value tells whether the read worked, the inner one whether the key has a row.
    return found.has_value() && found->has_value();
  };
  // "before" ends up in the flushed table and "after" stays in the active memtable, so the two
  // lookups cover both sources behind one published view.
  commit_and_freeze(seed, "before");
  const uint64_t id = enqueue(MaintenanceTaskRequest::flush(seed));
  auto ran = runtime->inline_maintenance().run_flush_maintenance_task(id);
  ASSERT_TRUE(ran.has_value() && ran->has_value() && (*ran)->is_completed());
  // The next commit lands in the active memtable the flush left behind.
  commit::CommitBatch batch;
  batch.branch_id = seed;
  batch.durability = storage::commit::CommitDurability::Standard;
  batch.mutations.push_back(
      commit::CommitPut{std::nullopt, test::pkey("after", "default", 0x20, seed.bytes()[0]), std::vector<uint8_t>{'v'}});
  // No freeze or flush follows this commit. If the published view still pointed at a memtable from
  // before the flush, "after" would be missing from it.
  ASSERT_TRUE(runtime->commits().execute_commit(std::move(batch), 0).has_value());
  EXPECT_TRUE(published_has("before"));
  EXPECT_TRUE(published_has("after"));
}

TEST_F(DurableInlineMaintenanceTest, BusyPublishSlotDefersAndReleasesTheSlotsAlreadyTaken) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit_and_freeze(seed, "k");
  commit_and_freeze(other_branch(), "k");
  // Held in a local until the test ends, so the other branch's slot stays busy for the whole run.
  std::optional<BranchPublishGuard> held = runtime->commits().try_acquire_branch_publish_guard(other_branch());
  ASSERT_TRUE(held.has_value());

  MaintenanceTaskRequest global = MaintenanceTaskRequest::flush(seed);
  // Widening the scope makes the flush cover both branches, so it needs the seed's slot as well as
  // the one held above.
  global.scope = MaintenanceTaskScope::global();
  const uint64_t id = enqueue(global);
  auto ran = runtime->inline_maintenance().run_flush_maintenance_task(id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  EXPECT_TRUE((*ran)->is_deferred());
  EXPECT_EQ((*ran)->reason, std::optional<std::string_view>("table manifest publish slot is busy for this branch"));
  // The seed's slot was free, yet its frozen memtable is untouched: one busy branch defers the
  // whole global task before any flushing.
  EXPECT_EQ(state_of(seed).frozen().size(), 1u);
  // Compares ids instead of requiring an empty queue, so other queued tasks would not matter. A
  // deferred task does not stay queued under its old id.
  for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) EXPECT_NE(task.id, id);
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());
}

TEST_F(DurableInlineMaintenanceTest, InlineRunsRefuseWhatIsNotPendingOrNotSupported) {
  struct RefusalCase {
    MaintenanceTaskKind kind;
    uint64_t task_id;
    std::string reason;
  };
  const uint64_t flush = enqueue(MaintenanceTaskRequest::flush(seed));
  // The second case pairs a pending id with the wrong kind, showing that id and kind must both
  // match. The third uses the same pending id but is refused for its kind, with a different
  // reason.
  const std::vector<RefusalCase> cases = {
      {MaintenanceTaskKind::Flush, 999, "post-commit inline task was not pending"},
      {MaintenanceTaskKind::Compaction, flush, "post-commit inline task was not pending"},
      {MaintenanceTaskKind::Checkpoint, flush, "post-commit inline scheduling does not support task kind"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto refused = runtime->inline_maintenance().run_inline_maintenance_task(c.kind, c.task_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "failed_precondition.lifecycle.maintenance_task");
    EXPECT_EQ(refused.error().reason(), c.reason);
  }
  // The refusals consumed nothing: the real flush task is still queued after all three.
  EXPECT_EQ(runtime->maintenance_executor().queued().size(), 1u);
}

TEST_F(DurableInlineMaintenanceTest, TaskOfADeletedBranchIsFinishedWithoutRunning) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  // Gives the flush something to write, so the skip below is due to the deletion and not to a lack
  // of work.
  commit_and_freeze(other_branch(), "k");
  const uint64_t id = enqueue(MaintenanceTaskRequest::flush(other_branch()));
  ASSERT_TRUE(runtime->branch_operations().delete_branch(other_branch(), 1, std::nullopt).has_value());

  auto ran = runtime->inline_maintenance().run_flush_maintenance_task(id);
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
  ASSERT_TRUE(ran->has_value());
  // The deletion is reported as the reason of an outcome, not as an error, and the task leaves the
  // queue all the same.
  EXPECT_EQ((*ran)->reason, std::optional<std::string_view>("maintenance target branch was deleted after enqueue"));
  for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) EXPECT_NE(task.id, id);
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
