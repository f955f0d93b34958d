// The WAL growth policy of an opened durable directory: no trigger, the
// commit-count trigger counted from the durable coverage (reloaded from the
// manifest when stale), the four-task response and its joining on a second
// evaluation, and the deferrals (a held commit guard, a full queue) that
// never fail the evaluation.
#include <gtest/gtest.h>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::durable_request;
using test::durable_open::local_backend;

class DurableWalGrowthTest : public ::testing::Test {
 protected:
  // A limit of std::nullopt leaves the commit-count trigger out of play. The queue depth matters
  // to a test that needs the queue to fill up; the default of 64 leaves ample room for the
  // four-task response.
  void open(std::optional<uint64_t> max_commits, size_t queue_depth = 64) {
    LifecycleDurableLocalOpenRequest request = durable_request();
    request.plan.config.wal_growth_policy.max_commits_since_checkpoint = max_commits;
    request.plan.config.max_maintenance_queue_depth = queue_depth;
    // Post-commit scheduling would queue its own tasks and blur what the policy queued.
    request.plan.config.maintenance_scheduling_policy = MaintenanceSchedulingPolicy::Disabled;
    auto opened = test::durable_open::open_runtime_at(dir.path(), std::move(request));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
  }

  // Keys restart at k0 on each call, so commit(2) followed by commit(1) writes k0 twice. That does
  // not matter here, because the policy counts commits and not distinct keys.
  void commit(int count) {
    for (int i = 0; i < count; ++i) {
      commit::CommitBatch batch;
      batch.branch_id = runtime->seed_branch_id();
      batch.durability = storage::commit::CommitDurability::Standard;
      batch.mutations.push_back(commit::CommitPut{
          std::nullopt, test::pkey("k" + std::to_string(i), "default", 0x20, 0x01), std::vector<uint8_t>{'v'}});
      auto committed = runtime->commits().execute_commit(std::move(batch), 0);
      ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    }
  }

  // Kinds are copied in queue order, so comparing the whole vector checks the order of the tasks
  // as well as their presence.
  std::vector<MaintenanceTaskKind> queued_kinds() const {
    std::vector<MaintenanceTaskKind> kinds;
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) kinds.push_back(task.request.kind);
    return kinds;
  }

  // Declared before the runtime so that it is destroyed after it: the directory must outlive the
  // runtime opened in it.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
};

TEST_F(DurableWalGrowthTest, WithinLimitsQueuesNothing) {
  open(std::nullopt);
  commit(3);
  auto outcome = runtime->commits().evaluate_wal_growth_policy();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->action, action_byte(LifecycleWalGrowthAction::WithinLimits));
  EXPECT_EQ(outcome->trigger, kNoWalGrowthTrigger);
  // Nothing is covered yet in a fresh directory, so the count starts from zero and takes in the
  // three commits.
  EXPECT_EQ(outcome->commits_since_flush_watermark, 3u);
  EXPECT_TRUE(queued_kinds().empty());
}

TEST_F(DurableWalGrowthTest, CommitTriggerQueuesTheResponseOnceThenJoinsIt) {
  open(2);
  commit(2);
  // Two commits against a limit of 2 do not trigger: the count has to exceed the limit, not reach
  // it.
  EXPECT_TRUE(queued_kinds().empty());
  // The third commit passes the limit: the commit path evaluates the policy.
  commit(1);
  const auto& first = runtime->branch_parts().write_admission.last_wal_growth_outcome();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->trigger, trigger_byte(LifecycleWalGrowthTrigger::CommitsSinceCheckpoint));
  EXPECT_EQ(first->action, action_byte(LifecycleWalGrowthAction::Enqueued));
  const std::vector<MaintenanceTaskKind> response = {MaintenanceTaskKind::Flush, MaintenanceTaskKind::Checkpoint,
                                                     MaintenanceTaskKind::FlushWatermark,
                                                     MaintenanceTaskKind::WalTruncation};
  EXPECT_EQ(queued_kinds(), response);
  // Index 2 is the FlushWatermark task. Its candidate is 3, the version visible when the third
  // commit set off the evaluation.
  const MaintenanceTask& watermark = runtime->maintenance_executor().queued()[2];
  EXPECT_EQ(watermark.request.flush_watermark_candidate, std::optional<uint64_t>(3));

  // No queued task has run, so the count is still 3 against a limit of 2 and the trigger fires
  // again. The evaluation must join the waiting tasks instead of queueing four more.
  auto second = runtime->commits().evaluate_wal_growth_policy();
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(second->action, action_byte(LifecycleWalGrowthAction::Coalesced));
  EXPECT_EQ(queued_kinds(), response);
}

TEST_F(DurableWalGrowthTest, StaleCoverageIsReloadedFromTheManifest) {
  open(2);
  commit(4);
  // A separate manifest service on the same directory moves the watermark behind the runtime's
  // back. Loading the manifest first and changing one field keeps its other facts intact.
  service::DatabaseManifestService manifests(local_backend(dir.path()));
  service::DatabaseManifest manifest = *manifests.load_required();
  manifest.flushed_through_commit_id = 2;
  ASSERT_TRUE(manifests.publish_current(manifest).has_value());
  // Must come after the publish, since the next evaluation reloads whatever the manifest then
  // holds. With the watermark at 2, four commits leave 4 - 2 = 2, which is within the limit;
  // counting from zero would give 4 and trigger.
  DurableRuntimeTestSeam::make_coverage_stale(*runtime);

  auto outcome = runtime->commits().evaluate_wal_growth_policy();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->commits_since_flush_watermark, 2u);
  EXPECT_EQ(outcome->action, action_byte(LifecycleWalGrowthAction::WithinLimits));
  EXPECT_FALSE(runtime->checkpoint_schedule().coverage().stale());
  EXPECT_EQ(runtime->checkpoint_schedule().coverage().version(), std::optional(core::CommitVersion(2)));
}

TEST_F(DurableWalGrowthTest, DeferralsAreOutcomesNotErrors) {
  // A commit limit of 2 and a queue with room for two tasks, half of the response.
  open(2, 2);
  // Past the limit without a commit (which would evaluate the policy itself).
  DurableRuntimeTestSeam::set_visible_version(*runtime, core::CommitVersion(3));
  {
    // The guard lives until the end of this block, so the evaluation inside sees it held and the
    // one after the block does not.
    auto guard = runtime->branch_parts().guards->try_acquire_branch(runtime->seed_branch_id());
    ASSERT_TRUE(guard.has_value());
    auto held = runtime->commits().evaluate_wal_growth_policy();
    ASSERT_TRUE(held.has_value()) << held.error().to_string();
    EXPECT_EQ(held->action, action_byte(LifecycleWalGrowthAction::Deferred));
    ASSERT_TRUE(held->error.has_value());
    EXPECT_EQ(held->error->reason(), "checkpoint policy deferred while branch commit guard is active");
    // The deferral for a held guard comes before anything is queued, so no partial response is
    // left behind.
    EXPECT_TRUE(queued_kinds().empty());
  }
  auto full = runtime->commits().evaluate_wal_growth_policy();
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->action, action_byte(LifecycleWalGrowthAction::Deferred));
  ASSERT_TRUE(full->error.has_value());
  // Flush and Checkpoint fill the two places, and the next task, FlushWatermark, is refused. The
  // refusal travels inside the outcome, while the call itself still succeeds.
  EXPECT_EQ(full->error->code(), "resource_exhausted.lifecycle.maintenance_queue");
  ASSERT_TRUE(full->health.has_value());
  ASSERT_EQ(full->health->fault_count(), 1u);
  EXPECT_EQ(full->health->faults()[0].reason, "WAL growth maintenance deferred");
  // The tasks accepted before the refusal stay queued; the partial response is not rolled back.
  EXPECT_EQ(queued_kinds(), (std::vector<MaintenanceTaskKind>{MaintenanceTaskKind::Flush, MaintenanceTaskKind::Checkpoint}));
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
