// Background maintenance of the in-memory runtime in three phases: each
// build runs on another thread while this thread changes the runtime, and the
// finish installs the output or, when the branch moved on, reports a stale
// deferral and queues fresh work; reads stay right at every version.
#include "storage/lifecycle/cache/cache_runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>

#include "storage/lifecycle/cache/cache_runtime_fixture.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::lifecycle::CacheBackgroundMaintenanceBuild;
using storage::lifecycle::CacheBackgroundMaintenanceBuilt;
using storage::lifecycle::CacheBackgroundMaintenanceStep;
using storage::lifecycle::FlushFrozenOutcome;
using storage::lifecycle::LifecycleResult;
using storage::lifecycle::MaintenanceOutcome;
using storage::lifecycle::MaintenanceOutcomeStatus;
using storage::lifecycle::MaintenanceReasonClass;
using storage::lifecycle::MaintenanceTaskKind;
using storage::lifecycle::MaintenanceTaskRequest;
using storage::lifecycle::MaintenanceTaskScope;

// This is the reason on the outcome itself. The cause sits apart in source_error, and its kind
// varies: a flush overtaken by an inline flush gives MaintenanceTaskFailed, a deleted branch gives
// BranchNotWritable.
constexpr std::string_view kStale = "background maintenance candidate became stale before publish";

// 1 KiB values over five keys with a delete every seventh commit; with the
// 4 KiB active pool the commits rotate and flush inline into level 0.
void fill(LifecycleCacheRuntime& runtime, const core::BranchId& id, int count, History& history) {
  // A later fill on the same history starts from its newest snapshot, so keys written earlier stay
  // in the expected state even if this call does not touch them.
  std::map<std::string, std::optional<std::string>> current =
      history.empty() ? std::map<std::string, std::optional<std::string>>{} : history.rbegin()->second;
  for (int i = 0; i < count; ++i) {
    const std::string key = "k" + std::to_string(i % 5);
    std::optional<std::string> value;
    // With i = 6 the commit deletes k1, since 6 % 5 = 1. The history size in front makes values
    // differ between calls: i restarts at 0 in each fill, so the letters alone would repeat.
    if (i % 7 != 6) value = std::to_string(history.size()) + std::string(1024, static_cast<char>('a' + i % 26));
    const uint64_t version = commit(runtime, id, {value ? put(id, key, *value) : del(id, key)});
    current[key] = value;
    // Each version keeps a full copy of the state, with a deleted key held as nullopt rather than
    // dropped, so reads can be compared at old versions as well as the newest.
    history[version] = current;
  }
}

// Starts the build on its own thread, as a maintenance worker would.
std::future<LifecycleResult<CacheBackgroundMaintenanceBuilt>> build_on_worker(CacheBackgroundMaintenanceStep step) {
  EXPECT_TRUE(step.is_build());
  // The async policy forces a separate thread. The default policy may put the work off until
  // get(), which would run the build only after this thread had made its changes. The lambda is
  // mutable because build() consumes the captured inputs.
  return std::async(std::launch::async,
                    [build = std::move(step.build_inputs())]() mutable { return std::move(build).build(); });
}

// Unwraps two layers: an outer error when the start was refused, and an inner nullopt when no
// queued task could start. Use it only where a step is expected; tests that expect neither look at
// the raw result.
CacheBackgroundMaintenanceStep started(LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> start) {
  EXPECT_TRUE(start.has_value()) << start.error().to_string();
  EXPECT_TRUE(start.has_value() && start->has_value());
  return std::move(**start);
}

MaintenanceOutcome finished(LifecycleCacheRuntime& runtime, std::future<LifecycleResult<CacheBackgroundMaintenanceBuilt>> build) {
  // get() waits for the worker, so whatever a test does between build_on_worker and this call may
  // overlap the build. The finish then runs on the test's own thread.
  auto built = build.get();
  EXPECT_TRUE(built.has_value()) << built.error().to_string();
  auto outcome = runtime.finish_background_maintenance(std::move(*built));
  EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
  return *outcome;
}

// A stale build ends as a retryable deferral, not a failure, though it still carries a source
// error. Callers check that error's kind themselves because it depends on what overtook the build.
void expect_stale(const MaintenanceOutcome& outcome, MaintenanceTaskKind kind) {
  EXPECT_EQ(outcome.kind, kind);
  EXPECT_EQ(outcome.status, MaintenanceOutcomeStatus::Deferred) << debug_string(outcome);
  EXPECT_EQ(outcome.reason, kStale);
  EXPECT_EQ(outcome.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_TRUE(outcome.retryable);
  EXPECT_TRUE(outcome.source_error.has_value());
}

TEST(CacheRuntimeBackground, FlushBuildsWhileCommitsGoOnAndInstallsAtTheFinish) {
  // The 1 MiB active pool holds all twelve commits of about 1 KiB, so no commit rotates or flushes
  // inline and the table counts below come from the maintenance tasks alone.
  LifecycleCacheRuntime runtime = open_runtime(small_budget(64ull << 20, 1ull << 20));
  History history;
  fill(runtime, seeded(), 6, history);

  // A global flush is left for the one-step run; the branch flush starts.
  MaintenanceTaskRequest global = MaintenanceTaskRequest::flush(seeded());
  // Only the scope is changed. The background start then passes the task over without an error and
  // leaves it in the queue, so it has to be run by its id.
  global.scope = MaintenanceTaskScope::global();
  const uint64_t global_id = runtime.enqueue_maintenance(global)->task_id;
  EXPECT_FALSE(runtime.start_next_background_flush_maintenance()->has_value());
  ASSERT_EQ(runtime.executor().queued().size(), 1u);
  ASSERT_TRUE(storage::lifecycle::CacheMaintenance(runtime).run_flush_maintenance_task(global_id)->has_value());
  fill(runtime, seeded(), 4, history);

  const uint64_t id = runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded()))->task_id;
  auto step = started(runtime.start_next_background_flush_maintenance());
  EXPECT_EQ(step.build_inputs().task().id, id);
  // The start itself rotated the memtable: the four commits made since the global flush left the
  // active memtable and became the single frozen one that the build reads.
  EXPECT_EQ(state_of(runtime, seeded()).memtables().active_row_count(), 0u);
  ASSERT_EQ(state_of(runtime, seeded()).frozen().size(), 1u);
  // Counted after the start and before the finish, so the one extra table expected later can only
  // be the output installed by the finish.
  const size_t level_zero = level_zero_count(runtime, seeded());
  // The flush lane holds the started task: a second flush does not start.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(branch(0x07))).has_value());
  EXPECT_FALSE(runtime.start_next_background_flush_maintenance()->has_value());

  auto build = build_on_worker(std::move(step));
  fill(runtime, seeded(), 2, history);  // stays in the new active memtable
  // Readers see those commits before the finish: the start published a view
  // naming the new active memtable.
  expect_reads(runtime, seeded(), history);
  const MaintenanceOutcome outcome = finished(runtime, std::move(build));
  EXPECT_EQ(outcome.status, MaintenanceOutcomeStatus::Completed) << debug_string(outcome);
  EXPECT_EQ(outcome.task_id, id);
  EXPECT_TRUE(state_of(runtime, seeded()).frozen().empty());
  EXPECT_EQ(level_zero_count(runtime, seeded()), level_zero + 1);
  EXPECT_TRUE(runtime.executor().active().empty());
  // The two completions are the global flush run in one step and this background flush. The flush
  // queued for branch 0x07 never started, so it does not count.
  EXPECT_EQ(runtime.executor().stats().completed, 2u);
  expect_reads(runtime, seeded(), history);
}

// An empty branch still goes through all three phases: the start hands out a build, and only the
// finished outcome shows that there was nothing to flush.
TEST(CacheRuntimeBackground, FlushOfNothingReportsNoTableAndQueuesNothing) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  auto step = started(runtime.start_next_background_flush_maintenance());
  const MaintenanceOutcome outcome = finished(runtime, build_on_worker(std::move(step)));
  // With only the branch set, this stands for a flush that produced no table. Taking the expected
  // status and reason from its own conversion keeps the background path in step with it without
  // spelling out the text.
  FlushFrozenOutcome nothing;
  nothing.branch_id = seeded();
  MaintenanceOutcome expected = nothing.maintenance_outcome();
  EXPECT_EQ(outcome.status, expected.status);
  EXPECT_EQ(outcome.reason, expected.reason);
  EXPECT_EQ(outcome.unit_count, 0u);
  EXPECT_TRUE(runtime.executor().queued().empty());
  EXPECT_TRUE(runtime.executor().active().empty());
}

TEST(CacheRuntimeBackground, FlushStartFailuresFinishTheTaskAtOnce) {
  // A 1 KiB frozen pool refuses to rotate a 1.1 KiB active memtable.
  LifecycleCacheRuntime runtime = open_runtime(small_budget(64ull << 20, 4096, 1024));
  // The 1100-byte value fits the 4096-byte active pool, so the commit succeeds, but it is larger
  // than the 1024-byte frozen pool. The trouble appears only when the flush start tries to rotate.
  commit(runtime, seeded(), {put(seeded(), "big", std::string(1100, 'y'))});
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  // A flush of a branch that does not exist.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(branch(0x09))).has_value());

  struct Case {
    LifecycleError::Kind source_kind;
    std::string_view source_reason;
  };
  // The cases follow the order of the queue: first the flush of the seeded branch, then the one of
  // the missing branch. An empty source_reason means that the text is not checked.
  for (const Case& c : {Case{LifecycleError::Kind::StorageBudgetExceeded, ""},
                        Case{LifecycleError::Kind::LowerLayer, "commit runtime failed"}}) {
    auto step = started(runtime.start_next_background_flush_maintenance());
    // The start call succeeds and returns a step that is already completed. The failure is inside
    // the outcome, so a caller that looks only for an outer error would miss it.
    ASSERT_TRUE(step.is_completed());
    const MaintenanceOutcome& outcome = step.completed_outcome();
    EXPECT_EQ(outcome.status, MaintenanceOutcomeStatus::Failed);
    ASSERT_TRUE(outcome.source_error.has_value());
    EXPECT_EQ(outcome.source_error->kind(), c.source_kind) << outcome.source_error->to_string();
    if (!c.source_reason.empty()) {
      EXPECT_EQ(outcome.source_error->reason(), c.source_reason);
    }
    EXPECT_FALSE(outcome.retryable);
    EXPECT_TRUE(runtime.executor().active().empty());
  }
  EXPECT_TRUE(runtime.executor().queued().empty());
  EXPECT_EQ(runtime.executor().stats().failed, 2u);
  EXPECT_TRUE(state_of(runtime, seeded()).frozen().empty());
  // The refused rotation left the row in the active memtable, so the failed flush lost nothing.
  EXPECT_EQ(state_of(runtime, seeded()).memtables().active_row_count(), 1u);
}

TEST(CacheRuntimeBackground, ACommitThatFlushesInlineMakesTheBuiltFlushStale) {
  LifecycleCacheRuntime runtime = open_runtime();  // 4 KiB active pool
  History history;
  commit(runtime, seeded(), {put(seeded(), "first", "1")});
  // Records the first commit by hand so that the later fill carries this key forward in its
  // snapshots.
  history[1]["first"] = "1";
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  // The start freezes the memtable holding "first", and the build works from it while the commits
  // below go on.
  auto build = build_on_worker(started(runtime.start_next_background_flush_maintenance()));
  ASSERT_EQ(state_of(runtime, seeded()).frozen().size(), 1u);
  // Enough commits to rotate: the inline drain flushes every frozen memtable,
  // the one being built included.
  fill(runtime, seeded(), 6, history);
  // Six values of just over 1 KiB cannot fit in the 4 KiB pool, so at least one commit rotates and
  // drains. This check proves that the build's input is gone before its finish runs.
  ASSERT_TRUE(state_of(runtime, seeded()).frozen().empty());
  // Taken after the inline drain, which has already put the frozen rows into level 0. The count
  // must not grow at the finish, or the same rows would be installed twice.
  const size_t level_zero = level_zero_count(runtime, seeded());

  const MaintenanceOutcome outcome = finished(runtime, std::move(build));
  expect_stale(outcome, MaintenanceTaskKind::Flush);
  EXPECT_EQ(outcome.source_error->kind(), LifecycleError::Kind::MaintenanceTaskFailed);
  EXPECT_EQ(outcome.source_error->reason(), "background flush candidate became stale before publish");
  EXPECT_EQ(level_zero_count(runtime, seeded()), level_zero);
  EXPECT_EQ(runtime.executor().stats().deferred, 1u);
  // No frozen memtable left: no follow-up flush.
  EXPECT_TRUE(runtime.executor().queued().empty());
  expect_reads(runtime, seeded(), history);
}

TEST(CacheRuntimeBackground, CompactionBuildsOffTheLockAndReadsStayRight) {
  LifecycleCacheRuntime runtime = open_runtime();
  History history;
  fill(runtime, seeded(), 40, history);
  const size_t before = level_zero_count(runtime, seeded());
  // The compaction needs enough level 0 tables to be worth starting. On an empty branch the start
  // ends deferred, and there would be no build inputs to read below.
  ASSERT_GE(before, 4u);
  const uint64_t id = runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 0))->task_id;
  auto step = started(runtime.start_next_background_table_rewrite_maintenance());
  EXPECT_EQ(step.build_inputs().task().id, id);
  // The table-rewrite lane is full: a second drain starts nothing.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 1)).has_value());
  EXPECT_FALSE(runtime.start_next_background_table_rewrite_maintenance()->has_value());

  auto build = build_on_worker(std::move(step));
  // Writes that stay in the active memtable do not disturb the install.
  History more = history;
  const uint64_t late = commit(runtime, seeded(), {put(seeded(), "k1", "late")});
  // The right side is evaluated first, so rbegin() still names the version before the late commit.
  // The order matters: once the new entry exists it is the last one, and it is empty. Map
  // references stay valid across the insertion.
  more[late] = more.rbegin()->second;
  more[late]["k1"] = "late";
  const MaintenanceOutcome outcome = finished(runtime, std::move(build));
  EXPECT_EQ(outcome.status, MaintenanceOutcomeStatus::Completed) << debug_string(outcome);
  EXPECT_EQ(outcome.task_id, id);
  // Fewer level 0 tables remain even though the late commit arrived during the build. The reads
  // that follow cover both the compacted versions and that commit.
  EXPECT_LT(level_zero_count(runtime, seeded()), before);
  expect_reads(runtime, seeded(), more);
}

TEST(CacheRuntimeBackground, DeletingTheBranchDuringACompactionBuildMakesItStale) {
  LifecycleCacheRuntime runtime = open_runtime();
  const core::BranchId doomed = branch(0x02);
  ASSERT_TRUE(runtime.create_branch(doomed, 1, std::nullopt).has_value());
  History doomed_history, seeded_history;
  fill(runtime, doomed, 40, doomed_history);
  // The second branch is filled as well so that it has a compaction of its own to offer once the
  // doomed one drops out.
  fill(runtime, seeded(), 40, seeded_history);
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(doomed, 0)).has_value());
  auto step = started(runtime.start_next_background_table_rewrite_maintenance());
  ASSERT_EQ(step.build_inputs().branch_id(), doomed);
  auto build = build_on_worker(std::move(step));
  // The delete succeeds while the build is under way, since a running build does not hold the
  // branch. The conflict comes to light only at the finish.
  ASSERT_TRUE(runtime.delete_branch(doomed, 1, std::nullopt).has_value());

  const MaintenanceOutcome outcome = finished(runtime, std::move(build));
  expect_stale(outcome, MaintenanceTaskKind::Compaction);
  // The catalog keeps the deleted branch's entry and refuses to write it.
  EXPECT_EQ(outcome.source_error->kind(), LifecycleError::Kind::BranchNotWritable)
      << outcome.source_error->debug_string();
  EXPECT_TRUE(runtime.executor().active().empty());
  // The resubmission queues the live branch's compaction.
  ASSERT_EQ(runtime.executor().queued().size(), 1u);
  // This test queued a compaction for the doomed branch only, so the entry for the seeded branch
  // was added by the runtime when it finished the stale build.
  EXPECT_EQ(runtime.executor().queued()[0].request.scope.branch_id, seeded());
  EXPECT_EQ(runtime.executor().queued()[0].request.kind, MaintenanceTaskKind::Compaction);
  expect_reads(runtime, seeded(), seeded_history);
}

TEST(CacheRuntimeBackground, TableRewriteStartsThatEndWithoutABuild) {
  LifecycleCacheRuntime runtime = open_runtime();
  // A wrong scope is refused and stays queued.
  MaintenanceTaskRequest wrong = MaintenanceTaskRequest::compaction(seeded(), 0);
  // Replaces the table-level scope set by the factory with a whole-branch one. Enqueueing accepts
  // it, and the mismatch is caught only when the task is about to start.
  wrong.scope = MaintenanceTaskScope::branch(seeded());
  const uint64_t wrong_id = runtime.enqueue_maintenance(wrong)->task_id;
  auto refused = runtime.start_next_background_table_rewrite_maintenance();
  // Unlike the deferrals below, this is an outer error with no outcome, and the task is not
  // consumed.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "compaction task must target a table level");
  ASSERT_EQ(runtime.executor().queued().size(), 1u);
  EXPECT_EQ(runtime.executor().queued()[0].id, wrong_id);

  // A second runtime is used because the refused task still stands in the first one's queue.
  LifecycleCacheRuntime fresh = open_runtime();
  // Nothing to compact: the task ends deferred without a build.
  ASSERT_TRUE(fresh.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 0)).has_value());
  auto step = started(fresh.start_next_background_table_rewrite_maintenance());
  ASSERT_TRUE(step.is_completed());
  EXPECT_EQ(step.completed_outcome().status, MaintenanceOutcomeStatus::Deferred);
  EXPECT_EQ(step.completed_outcome().reason, "compaction task no longer has a pressure candidate");
  // Not retryable, in contrast to a stale build: the task found nothing to do, so running it again
  // as it is would not help.
  EXPECT_FALSE(step.completed_outcome().retryable);

  // A frozen backlog past its limit: the resource policy defers the compaction.
  History history;
  // Gives level 0 tables to compact, so the deferral below is due to the frozen backlog and not to
  // a missing candidate.
  fill(fresh, seeded(), 40, history);
  // Each round freezes a memtable with one small row and does not flush it. Four rounds build up
  // the backlog, which the small commits alone would not do in a 4 KiB pool.
  for (int i = 0; i < 4; ++i) {
    commit(fresh, seeded(), {put(seeded(), "k0", "f" + std::to_string(i))});
    ASSERT_TRUE(fresh.rotate_active_for_flush(seeded()).has_value());
  }
  const size_t level_zero = level_zero_count(fresh, seeded());
  ASSERT_TRUE(fresh.enqueue_maintenance(MaintenanceTaskRequest::compaction(seeded(), 0)).has_value());
  auto preempted = started(fresh.start_next_background_table_rewrite_maintenance());
  ASSERT_TRUE(preempted.is_completed());
  EXPECT_EQ(preempted.completed_outcome().status, MaintenanceOutcomeStatus::Deferred);
  EXPECT_EQ(preempted.completed_outcome().reason, "flush pressure preempted compaction");
  EXPECT_EQ(level_zero_count(fresh, seeded()), level_zero);
  EXPECT_TRUE(fresh.executor().active().empty());
}

TEST(CacheRuntimeBackground, MaterializationBuildsOffTheLockAndAFailedBuildEndsTheTask) {
  LifecycleCacheRuntime runtime = open_runtime();
  History history;
  fill(runtime, seeded(), 20, history);
  const uint64_t fork_at = history.rbegin()->first;
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  // Runs the whole flush in one step on this thread, so it is over before the fork is taken.
  ASSERT_TRUE(runtime.run_next_flush_maintenance()->has_value());
  const core::BranchId child = branch(0x02);
  ASSERT_TRUE(runtime
                  .fork_at_retained_version(seeded(), child, 1, core::CommitVersion(fork_at), core::CommitVersion(0),
                                            std::nullopt)
                  .has_value());
  History child_history;
  // The child is expected to show the source's state at the fork version only. What the source
  // writes later goes into history and never into this map.
  child_history[fork_at] = history.rbegin()->second;
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::materialization_layer(child, 0)).has_value());

  auto build = build_on_worker(started(runtime.start_next_background_table_rewrite_maintenance()));
  // The source keeps writing while the child's layer is built.
  fill(runtime, seeded(), 5, history);
  const MaintenanceOutcome outcome = finished(runtime, std::move(build));
  EXPECT_EQ(outcome.status, MaintenanceOutcomeStatus::Completed) << debug_string(outcome);
  // No inherited layer is left: the child now holds those rows itself, and its reads below no
  // longer go through the source.
  EXPECT_TRUE(state_of(runtime, child).inherited().empty());
  expect_reads(runtime, child, child_history);
  expect_reads(runtime, seeded(), history);

  // A build that failed: the caller ends the task as failed with its error.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  auto step = started(runtime.start_next_background_flush_maintenance());
  // The task is copied out because the failure path needs only the task, not a built output. The
  // build in this step is never run.
  const auto task = step.build_inputs().task();
  auto failed = runtime.finish_failed_background_maintenance(
      task, LifecycleError::maintenance_failed("table build failed"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, MaintenanceOutcomeStatus::Failed);
  EXPECT_EQ(failed->source_error->reason(), "table build failed");
  EXPECT_TRUE(runtime.executor().active().empty());
  // Finishing it twice is refused.
  auto again = runtime.finish_failed_background_maintenance(task, LifecycleError::maintenance_failed("x"));
  // The first finish took the task off the active list, so the second one is an outer error and
  // not another failed outcome.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().reason(), "maintenance task completion requires an active task");
}

}  // namespace
}  // namespace morvex::test::cache_runtime
