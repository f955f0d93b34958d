// Choosing the next table rewrite on an opened durable directory: a task its
// branch scores now beats older unscored ones, a task overlapping an active
// rewrite is passed over, and resubmission queues the rewrite of the branch
// that needs it most (once, however often it is asked).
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

class DurableTableRewriteSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing is queued behind the test's back.
    LifecycleDurableLocalOpenRequest request = durable_request();
    request.plan.config.maintenance_scheduling_policy = MaintenanceSchedulingPolicy::Disabled;
    auto opened = test::durable_open::open_runtime_at(dir.path(), std::move(request));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
    ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  }

  // Writes `count` level-zero tables of one row each into the branch.
  void level_zero_tables(const core::BranchId& branch, int count) {
    for (int i = 0; i < count; ++i) {
      commit::CommitBatch batch;
      batch.branch_id = branch;
      batch.durability = storage::commit::CommitDurability::Standard;
      batch.mutations.push_back(commit::CommitPut{
          std::nullopt, test::pkey("k" + std::to_string(i), "default", 0x20, branch.bytes()[0]),
          std::vector<uint8_t>{'v'}});
      auto committed = runtime->commits().execute_commit(std::move(batch), 0);
      ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
      const uint64_t id = enqueue(MaintenanceTaskRequest::flush(branch));
      auto ran = runtime->inline_maintenance().run_inline_maintenance_task(MaintenanceTaskKind::Flush, id);
      ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
      ASSERT_TRUE(ran->is_completed()) << debug_string(*ran);
    }
    ASSERT_TRUE(runtime->maintenance_executor().queued().empty());
  }

  uint64_t enqueue(const MaintenanceTaskRequest& request) {
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
    return receipt.has_value() ? receipt->task_id : 0;
  }

  std::optional<uint64_t> next_id() {
    const std::optional<MaintenanceTask> task = runtime->background().next_scored_table_rewrite_task();
    if (!task) return std::nullopt;
    return task->id;
  }

  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

TEST_F(DurableTableRewriteSelectionTest, ScoredTaskWinsAndOverlapWithAnActiveRewriteIsPassedOver) {
  EXPECT_EQ(next_id(), std::nullopt);
  level_zero_tables(seed, 4);
  // A flush is not a rewrite, whatever its age.
  enqueue(MaintenanceTaskRequest::flush(seed));
  const uint64_t seed_level_one = enqueue(MaintenanceTaskRequest::compaction(seed, 1));
  const uint64_t other_level_zero = enqueue(MaintenanceTaskRequest::compaction(other_branch(), 0));
  const uint64_t seed_level_zero = enqueue(MaintenanceTaskRequest::compaction(seed, 0));
  // Only the seed's level zero has a backlog; the two older tasks score nothing.
  EXPECT_EQ(next_id(), seed_level_zero);

  auto started = runtime->maintenance_queue().start_next_maintenance_task(task_with_id(seed_level_zero));
  ASSERT_TRUE(started.has_value() && started->has_value());
  // Level one of the same branch touches what the active level-zero rewrite
  // writes; the older unscored tie would otherwise pick it.
  EXPECT_EQ(next_id(), other_level_zero);

  auto finished = runtime->maintenance_queue().finish_started_maintenance_task(**started, MaintenanceOutcome{});
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_EQ(next_id(), seed_level_one);
}

TEST_F(DurableTableRewriteSelectionTest, ResubmissionQueuesTheMostUrgentBranchOnce) {
  // Healthy branches: nothing to queue.
  runtime->background().resubmit_table_rewrite_if_any_branch_still_unhealthy(seed);
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());

  level_zero_tables(seed, 4);
  level_zero_tables(other_branch(), 5);
  runtime->background().resubmit_table_rewrite_if_any_branch_still_unhealthy(seed);
  runtime->background().resubmit_table_rewrite_if_any_branch_still_unhealthy(seed);
  const auto& queued = runtime->maintenance_executor().queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].request, MaintenanceTaskRequest::compaction(other_branch(), 0));
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
