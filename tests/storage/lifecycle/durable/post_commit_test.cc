// Post-commit scheduling on an opened durable directory: the memory level's
// boundaries, what each scheduling policy does with the committed branch's
// pressure task (queue it, join an equal one, run it at once, or nothing),
// and the scan that queues the other branches' pressure tasks.
#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::durable_request;
using test::durable_open::other_branch;

// Opens a runtime over a temporary directory with the scheduling policy a test picks, then drives
// it through real commits. A test calls open() first, since the runtime and the seed branch id are
// set there. It then uses freeze_one() to leave a branch with a frozen memtable, asks the
// maintenance queue for a post-commit report on one branch, and compares that report with the
// executor's queue and the branch's state. The memory level test skips the commits and sets the
// budget ledger directly.
class DurablePostCommitTest : public ::testing::Test {
 protected:
  // The policy has to be in the request's plan before the runtime is opened from it. The method
  // returns void because ASSERT_ macros leave the enclosing function with a bare return.
  void open(MaintenanceSchedulingPolicy policy) {
    LifecycleDurableLocalOpenRequest request = durable_request();
    request.plan.config.maintenance_scheduling_policy = policy;
    auto opened = test::durable_open::open_runtime_at(dir.path(), std::move(request));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
  }

  // Commits one row to the branch and seals it: a frozen memtable, which
  // calls for an urgent flush.
  void freeze_one(const core::BranchId& branch) {
    commit::CommitBatch batch;
    batch.branch_id = branch;
    batch.durability = storage::commit::CommitDurability::Standard;
    // The branch's first byte goes into the key, so rows of different branches get different keys;
    // for other_branch() it is 0x22.
    batch.mutations.push_back(
        commit::CommitPut{std::nullopt, test::pkey("k", "default", 0x20, branch.bytes()[0]), std::vector<uint8_t>{'v'}});
    auto committed = runtime->commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    // Rotation is what turns the committed row into a frozen memtable. It queues no flush itself,
    // so the first report a test asks for can still be the one that enqueues it.
    auto rotated = runtime->explicit_maintenance().rotate_active_for_flush(branch);
    ASSERT_TRUE(rotated.has_value()) << rotated.error().to_string();
    auto state = runtime->branch_catalog().branch_state(branch);
    ASSERT_TRUE(state.has_value());
    ASSERT_FALSE((*state)->frozen().empty());
  }

  size_t queued() const { return runtime->maintenance_executor().queued().size(); }

  // Declared before the runtime, so it is destroyed after it and the directory outlives the open
  // runtime.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

TEST_F(DurablePostCommitTest, MemoryLevelBoundariesFollowTheBudget) {
  open(MaintenanceSchedulingPolicy::Queued);
  const uint64_t budget = runtime->budget_ledger().budget().total_bytes;
  // Keeps the cases apart and keeps four_fifths - 1 from wrapping below zero.
  ASSERT_GT(budget, 10u);
  const uint64_t others = runtime->budget_ledger().total_used_bytes();
  const uint64_t four_fifths = budget * 4 / 5;
  struct LevelCase {
    uint64_t used;
    uint8_t level;
  };
  // With a budget of 100 the cases are 0, 79, 80, 100 and 101 bytes: level 0 up to 79, level 2
  // from 80 through 100, level 4 from 101.
  for (const LevelCase& c : std::vector<LevelCase>{{0, 0}, {four_fifths - 1, 0}, {four_fifths, 2}, {budget, 2},
                                                   {budget + 1, 4}}) {
    SCOPED_TRACE(c.used);
    // Runtime memory only tops up what the ledger already counts: with 30 bytes in use, a case of
    // 80 sets 50. The min() stops the unsigned subtraction from wrapping when the case lies below
    // that usage.
    runtime->budget_ledger().set_runtime_memory_bytes(c.used - std::min(c.used, others));
    if (c.used == 0 && others != 0) continue;
    EXPECT_EQ(runtime->maintenance_queue().memory_level(), c.level);
  }
}

TEST_F(DurablePostCommitTest, QueuedPolicyQueuesTheTaskOnceAndJoinsItAfterwards) {
  open(MaintenanceSchedulingPolicy::Queued);
  freeze_one(seed);
  const PostCommitMaintenanceReport first = runtime->maintenance_queue().post_commit_maintenance_report(seed);
  EXPECT_EQ(first.action, PostCommitMaintenanceAction::Enqueued);
  ASSERT_TRUE(first.pressure.task.has_value());
  EXPECT_EQ(*first.pressure.task, MaintenanceTaskRequest::flush(seed));
  EXPECT_EQ(queued(), 1u);

  const PostCommitMaintenanceReport second = runtime->maintenance_queue().post_commit_maintenance_report(seed);
  EXPECT_EQ(second.action, PostCommitMaintenanceAction::Coalesced);
  ASSERT_TRUE(second.enqueue_result.has_value() && second.enqueue_result->has_value());
  // Joining means the second report hands back the id of the task already waiting, so one flush
  // serves both calls.
  EXPECT_EQ((*second.enqueue_result)->task_id, (*first.enqueue_result)->task_id);
  EXPECT_EQ(queued(), 1u);
}

TEST_F(DurablePostCommitTest, DisabledPolicyReportsPressureAndQueuesNothingAnywhere) {
  open(MaintenanceSchedulingPolicy::Disabled);
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  freeze_one(seed);
  freeze_one(other_branch());
  const PostCommitMaintenanceReport report = runtime->maintenance_queue().post_commit_maintenance_report(seed);
  EXPECT_EQ(report.action, PostCommitMaintenanceAction::Disabled);
  EXPECT_TRUE(report.pressure.task.has_value());
  // Both branches hold a frozen memtable here, so zero covers the reported branch's task as well
  // as those the scan of other branches would add.
  EXPECT_EQ(queued(), 0u);
}

TEST_F(DurablePostCommitTest, InlinePolicyRunsTheTaskAtOnceAndLeavesOtherBranchesQueued) {
  open(MaintenanceSchedulingPolicy::Inline);
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  freeze_one(other_branch());
  freeze_one(seed);
  const PostCommitMaintenanceReport report = runtime->maintenance_queue().post_commit_maintenance_report(seed);
  // Inline still reports Enqueued; that the flush ran shows in the branch state, where the frozen
  // memtable is gone and one table has taken its place.
  EXPECT_EQ(report.action, PostCommitMaintenanceAction::Enqueued);
  EXPECT_TRUE((*runtime->branch_catalog().branch_state(seed))->frozen().empty());
  EXPECT_EQ((*runtime->branch_catalog().branch_state(seed))->own_tables().table_count(), 1u);
  ASSERT_EQ(queued(), 1u);
  EXPECT_EQ(runtime->maintenance_executor().queued().front().request, MaintenanceTaskRequest::flush(other_branch()));
  // The other branch's flush is queued but has not run, so its memtable is still frozen.
  EXPECT_FALSE((*runtime->branch_catalog().branch_state(other_branch()))->frozen().empty());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
