// Completing a durable open over real directories: the refusals that end the
// open and free the writer lock, the facts seeded from the database manifest
// (next checkpoint id, coverage), what a new and a reopened directory queue,
// a commit through the opened runtime reaching the WAL, the queue's own
// refusals and the rule that recorded health only ever gets worse.
#include <gtest/gtest.h>

#include <limits>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/layout.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/service/database_manifest_service.h"

namespace morvex::storage::lifecycle::durable {
namespace durable_complete_recovery_test {
namespace {

using test::durable_open::assemble_at;
using test::durable_open::durable_request;
using test::durable_open::empty_recovery;
using test::durable_open::local_backend;

// Probes the lock by taking it through a backend of its own. The result is a temporary, so a lock
// that was obtained is given back before the function returns and the probe does not block the
// next open.
bool lock_is_free(const std::filesystem::path& path) {
  backend::LocalFsBackend fs(path.string());
  return fs.acquire_writer_lock(*ObjectLayout::writer_lock()).has_value();
}

// Opens with an empty recovery and the standard request unless a test says otherwise. The request
// is taken by value and moved on.
LifecycleResult<LifecycleDurableLocalRuntime> open_at(const std::filesystem::path& path,
                                                      const recovery::LifecycleRecoveryOutcome& outcome =
                                                          empty_recovery(),
                                                      LifecycleDurableLocalOpenRequest request = durable_request()) {
  return test::durable_open::open_runtime_at(path, std::move(request), outcome);
}

// Records a checkpoint in the manifest of an existing directory.
void record_checkpoint(const std::filesystem::path& path, uint64_t snapshot_id, uint64_t watermark,
                       std::optional<uint64_t> flushed_through) {
  // Needs a directory that has been opened before, since the manifest is loaded and dereferenced
  // without a fallback. Only the three checkpoint fields change; the rest is published back as it
  // was loaded.
  service::DatabaseManifestService manifests(local_backend(path));
  service::DatabaseManifest manifest = *manifests.load_required();
  manifest.snapshot_id = snapshot_id;
  manifest.snapshot_watermark = watermark;
  manifest.flushed_through_commit_id = flushed_through;
  ASSERT_TRUE(manifests.publish_current(manifest).has_value());
}

// A lower level is worse: against a recorded 1, level 0 counts as a decline and level 2 does not.
RecoveryHealth degraded(uint8_t level) {
  return RecoveryHealth::degraded(level, {RecoveryFault{"test fault", std::nullopt, 1}});
}

class DurableCompleteRecoveryTest : public ::testing::Test {
 protected:
  morvex::testing::ScopedTempDir dir;
};

TEST_F(DurableCompleteRecoveryTest, NewDirectoryOpensWithNothingQueuedAndCommitsReachTheWal) {
  // Optional so that the test can end the runtime midway and look at the lock again. The inner
  // scope drops the moved-from result.
  std::optional<LifecycleDurableLocalRuntime> runtime;
  {
    auto opened = open_at(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
  }
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Open);
  // Without a recorded checkpoint the first id is 1, and coverage is absent, which is not the same
  // as covering version 0.
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 1u);
  EXPECT_FALSE(runtime->checkpoint_schedule().coverage().version().has_value());
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_FALSE(runtime->cache_preheat().pending());
  EXPECT_TRUE(runtime->recovery_health().is_healthy());
  EXPECT_TRUE(runtime->open_outcome().durable());
  EXPECT_TRUE(runtime->open_outcome().health_ok());
  // The runtime keeps the writer lock for as long as it lives; the same probe succeeds after the
  // reset at the end.
  EXPECT_FALSE(lock_is_free(dir.path()));

  const core::BranchId seed = runtime->seed_branch_id();
  ASSERT_TRUE(runtime->read_view_for_branch(seed).has_value());
  ASSERT_EQ(runtime->branch_views()->load()->count(seed), 1u);

  commit::CommitBatch batch;
  batch.branch_id = seed;
  batch.durability = storage::commit::CommitDurability::Standard;
  batch.mutations.push_back(
      commit::CommitPut{std::nullopt, test::pkey("k", "default", 0x20, 0x01), std::vector<uint8_t>{'v'}});
  // The test compares growth, not an absolute size, so it does not depend on what the segment
  // holds before the first commit.
  const uint64_t wal_before = runtime->commit_parts().wal.active_segment().size_bytes;
  auto committed = runtime->commits().execute_commit(std::move(batch), 0);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  ASSERT_TRUE(committed->facts().has_value());
  EXPECT_EQ(committed->facts()->commit_version, core::CommitVersion(1));
  EXPECT_GT(runtime->commit_parts().wal.active_segment().size_bytes, wal_before);
  // The published counter has to follow the commit's version 1.
  EXPECT_EQ(runtime->published_visible_version()->load(), 1u);

  runtime.reset();
  EXPECT_TRUE(lock_is_free(dir.path()));
}

TEST_F(DurableCompleteRecoveryTest, ReopenedDirectoryQueuesOneRetentionTaskAndAsksForPreheat) {
  // This open only creates the directory. Its runtime is a temporary that ends with the statement
  // and frees the lock for the steps below.
  ASSERT_TRUE(open_at(dir.path()).has_value());
  // The three numbers lead to different results: id 5 makes the next checkpoint 6, the larger of
  // 30 and 42 becomes the coverage, and 30 decides the next commit version.
  record_checkpoint(dir.path(), 5, 30, 42);
  recovery::LifecycleRecoveryOutcome recovered = empty_recovery();
  // The recovery outcome is supplied by hand and has to agree with the manifest written above,
  // with snapshot 5 at watermark 30.
  recovered.checkpoint.manifest_listed_snapshot = true;
  recovered.checkpoint.snapshot_id = 5;
  recovered.checkpoint.snapshot_watermark = 30;

  std::optional<LifecycleDurableLocalRuntime> runtime;
  {
    auto opened = open_at(dir.path(), recovered);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
  }
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 6u);
  EXPECT_EQ(runtime->checkpoint_schedule().coverage().version(), std::optional(core::CommitVersion(42)));
  ASSERT_EQ(runtime->maintenance_executor().queued().size(), 1u);
  const MaintenanceTask& task = runtime->maintenance_executor().queued().front();
  // The one queued task is table object retention for the seed branch; a new directory queues
  // nothing.
  EXPECT_EQ(task.request, MaintenanceTaskRequest::table_object_retention(runtime->seed_branch_id()));
  EXPECT_TRUE(runtime->cache_preheat().pending());

  // A commit after the open takes a version above the recovered checkpoint.
  commit::CommitBatch batch;
  batch.branch_id = runtime->seed_branch_id();
  batch.durability = storage::commit::CommitDurability::Standard;
  batch.mutations.push_back(
      commit::CommitPut{std::nullopt, test::pkey("k", "default", 0x20, 0x01), std::vector<uint8_t>{'v'}});
  auto committed = runtime->commits().execute_commit(std::move(batch), 0);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  // 31 follows the recovered snapshot watermark 30. The flush mark 42 raises the coverage but not
  // the commit version.
  EXPECT_EQ(committed->facts()->commit_version, core::CommitVersion(31));

  // Without preheating, the retention task is still queued.
  runtime.reset();
  LifecycleDurableLocalOpenRequest request = durable_request();
  request.plan.config.cache_preheat_policy = CachePreheatPolicy::Disabled;
  // The recovery is empty this time and the task is queued all the same, so it does not depend on
  // the outcome listing a snapshot. Turning preheating off takes away just the preheat request.
  auto quiet = open_at(dir.path(), empty_recovery(), std::move(request));
  ASSERT_TRUE(quiet.has_value()) << quiet.error().to_string();
  EXPECT_EQ(quiet->maintenance_executor().queued().size(), 1u);
  EXPECT_FALSE(quiet->cache_preheat().pending());
}

TEST_F(DurableCompleteRecoveryTest, CoverageTakesTheLargerOfSnapshotAndFlushWatermark) {
  // The arguments are the snapshot watermark and then the flush mark. Either may win, a missing
  // one is ignored, and with both missing the coverage stays absent instead of becoming 0.
  EXPECT_EQ(DurableCoverageWatermark::from_manifest(30, 42).version(), std::optional(core::CommitVersion(42)));
  EXPECT_EQ(DurableCoverageWatermark::from_manifest(50, 42).version(), std::optional(core::CommitVersion(50)));
  EXPECT_EQ(DurableCoverageWatermark::from_manifest(50, std::nullopt).version(),
            std::optional(core::CommitVersion(50)));
  EXPECT_EQ(DurableCoverageWatermark::from_manifest(std::nullopt, 7).version(), std::optional(core::CommitVersion(7)));
  EXPECT_EQ(DurableCoverageWatermark::from_manifest(std::nullopt, std::nullopt).version(), std::nullopt);
}

// The next id would be the largest uint64_t plus one, which wraps to 0 and would reuse low ids.
// The open is refused instead, as a failed precondition.
TEST_F(DurableCompleteRecoveryTest, LargestCheckpointIdOverflowsWithoutFailingTheMachine) {
  ASSERT_TRUE(open_at(dir.path()).has_value());
  record_checkpoint(dir.path(), std::numeric_limits<uint64_t>::max(), 3, std::nullopt);
  // The recovery outcome is empty here, so the id that overflows comes from the manifest.
  const auto refused = open_at(dir.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "failed_precondition.lifecycle.checkpoint_publication");
  EXPECT_EQ(refused.error().reason(), "checkpoint snapshot id overflow");
  EXPECT_TRUE(lock_is_free(dir.path()));
}

// The cases share one directory, so each also depends on the refusal before it having freed the
// lock; otherwise the next assembly could not take it.
TEST_F(DurableCompleteRecoveryTest, RefusalsEndTheOpenAndFreeTheLock) {
  struct RefusalCase {
    std::string name;
    // Runs between assembly and completion, and spoils either the shell or the recovery outcome.
    std::function<void(LifecycleDurableLocalShell&, recovery::LifecycleRecoveryOutcome&)> change;
    std::string code;
    std::string reason;
  };
  const std::vector<RefusalCase> cases = {
      {"failed recovery",
       [](auto&, auto& outcome) { outcome.health = RecoveryHealth::single_fault({"lost", std::nullopt, 0}); },
       "corruption.lifecycle.recovery", "failed recovery package cannot be opened"},
      {"not recovering",
       [](auto& shell, auto&) {
         // Failing the machine beforehand takes it out of the recovering state, so completion is
         // refused on the state although the recovery outcome is fine.
         ASSERT_TRUE(shell.lifecycle_state().transition(LifecycleEvent::fail("test")).has_value());
       },
       "failed_precondition.lifecycle.state", "operation is not admitted in current lifecycle state"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto shell = assemble_at(dir.path());
    ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
    recovery::LifecycleRecoveryOutcome outcome = empty_recovery();
    c.change(*shell, outcome);
    // The shell is moved in and does not come back on a refusal. That is how the lock gets freed
    // without a call to close.
    const auto refused = LifecycleDurableLocalShell::complete_recovery(std::move(shell).value(), outcome);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), c.code);
    EXPECT_EQ(refused.error().reason(), c.reason);
    EXPECT_TRUE(lock_is_free(dir.path()));
  }
}

TEST_F(DurableCompleteRecoveryTest, RecordedHealthOnlyEverGetsWorse) {
  struct HealthCase {
    RecoveryHealth offered;
    bool replaces;
  };
  // The recorded health is degraded(1) in each case. A healthy report or a level 2 must not hide
  // it, while level 0 and a failed recovery take its place.
  const std::vector<HealthCase> cases = {
      {RecoveryHealth::healthy(), false},
      {degraded(2), false},
      {degraded(1), false},
      {degraded(0), true},
      {RecoveryHealth::single_fault({"failed", std::nullopt, 0}), true},
  };
  auto runtime = open_at(dir.path());
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  for (const HealthCase& c : cases) {
    SCOPED_TRACE(debug_string(c.offered));
    // Set again on each round, since a case that replaced the health would otherwise spoil the
    // next one.
    DurableRuntimeTestSeam::replace_recovery_health(*runtime, degraded(1));
    runtime->maintenance_queue().record_recovery_health(std::optional<RecoveryHealth>(c.offered));
    EXPECT_EQ(runtime->recovery_health(), c.replaces ? c.offered : degraded(1));
  }
  // An error result and an absent health change nothing.
  DurableRuntimeTestSeam::replace_recovery_health(*runtime, degraded(1));
  // A maintenance run that failed says nothing about recovery health, so its error must not be
  // recorded as a decline.
  runtime->maintenance_queue().record_optional_maintenance_health(
      std::unexpected(LifecycleError::maintenance_failed("x")));
  runtime->maintenance_queue().record_optional_maintenance_health(std::optional<MaintenanceOutcome>());
  runtime->maintenance_queue().record_recovery_health(std::optional<RecoveryHealth>());
  EXPECT_EQ(runtime->recovery_health(), degraded(1));
}

TEST_F(DurableCompleteRecoveryTest, DegradedRecoveryIsKeptAndReportedOnlyWhenMild) {
  for (const uint8_t level : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(level);
    // A directory of its own for each level, so both rounds open a new one and differ only in the
    // level.
    morvex::testing::ScopedTempDir fresh;
    recovery::LifecycleRecoveryOutcome outcome = empty_recovery();
    outcome.health = degraded(level);
    auto runtime = open_at(fresh.path(), outcome, durable_request(StorageMode::DurableLocalStandard, true));
    ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
    EXPECT_EQ(runtime->recovery_health(), degraded(level));
    // Both levels open and both are kept on the runtime, but the open outcome still reports good
    // health at level 2 and no longer at level 1.
    EXPECT_EQ(runtime->open_outcome().health_ok(), level == 2);
  }
}

TEST_F(DurableCompleteRecoveryTest, EnqueueReturnsTheExecutorsRefusalsUnchanged) {
  LifecycleDurableLocalOpenRequest request = durable_request();
  // A depth of 1 lets the flush in and makes the very next request the one that finds the queue
  // full.
  request.plan.config.max_maintenance_queue_depth = 1;
  auto runtime = open_at(dir.path(), empty_recovery(), std::move(request));
  ASSERT_TRUE(runtime.has_value()) << runtime.error().to_string();
  const core::BranchId seed = runtime->seed_branch_id();

  auto first = runtime->maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  const auto full = runtime->maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::wal_truncation());
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code(), "resource_exhausted.lifecycle.maintenance_queue");

  // The same request as before is now refused for the lifecycle state and no longer for the queue
  // depth.
  ASSERT_TRUE(DurableRuntimeTestSeam::begin_closing(*runtime).has_value());
  const auto closing = runtime->maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::wal_truncation());
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().reason(), "operation is not admitted in current lifecycle state");
}

}  // namespace
}  // namespace durable_complete_recovery_test
}  // namespace morvex::storage::lifecycle::durable
