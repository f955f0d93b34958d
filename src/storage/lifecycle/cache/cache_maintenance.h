// CacheMaintenance: flushes and maintenance of the in-memory runtime, over
// its maintenance queue (the runtime's LifecycleMaintenanceExecutor).
//   flushes (cache_runtime_flush.cc)            one flush of frozen memtables on
//                                               request, and the inline drain a
//                                               commit runs after it rotated
//   the queue (cache_runtime_maintenance.cc)    which tasks are accepted, how a
//                                               materialization is bound to its
//                                               layer, what a commit schedules
//                                               for the other branches, which
//                                               table rewrite is most urgent
//   one-step runs (cache_runtime_maintenance_runs.cc)  flush drains, one
//                                               compaction, one
//                                               materialization, the explicit
//                                               rotation and the fixed-point
//                                               compaction
//   background steps (cache_runtime_background.cc)  the start and finish of
//                                               maintenance whose build runs
//                                               with the mutex released
// An in-memory branch never names its own task (its pressure is cleared), so
// the work queued here is what the measured pressure of the other branches
// asks for. Readers keep reading the published views and see each result once
// the branch is republished.
//
// Borrows the runtime for as long as it lives, under the runtime mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/version.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/cache/cache_background_step.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"

namespace morvex::storage::lifecycle {

namespace cache {

// The stem of the tables an inline drain flushes into:
// "cache-inline-flush-<branch id>-v<visible version>-f<frozen count>".
std::string inline_flush_table_name(const core::BranchId& branch_id, core::CommitVersion visible,
                                    uint64_t frozen_count);

}  // namespace cache

// What a post-commit scheduling did about the committing branch's own pressure.
enum class PostCommitMaintenanceAction : uint8_t { Disabled = 0, NoTask = 1, Enqueued = 2, Coalesced = 3, Failed = 4 };

std::string_view name(PostCommitMaintenanceAction action);

struct PostCommitMaintenanceReport {
  LifecycleStoragePressure pressure;
  std::optional<LifecycleResult<MaintenanceEnqueueReceipt>> enqueue_result;
  PostCommitMaintenanceAction action = PostCommitMaintenanceAction::NoTask;
};

// A Materialization request without binding, bound to its inherited layer
// (which is marked materializing); any other request comes back unchanged.
LifecycleResult<MaintenanceTaskRequest> bind_materialization_request_in_catalog(LifecycleBranchCatalog& catalog,
                                                                               MaintenanceTaskRequest request);

class LifecycleCacheRuntime;

class CacheMaintenance {
 public:
  explicit CacheMaintenance(LifecycleCacheRuntime& runtime) : runtime_(runtime) {}

  // --- flushes of frozen memtables ---
  // Flushes the branch's frozen memtables one by one into level-0 tables;
  // any failure ends it silently (maintenance flushes what remains).
  void drain_frozen_inline(const core::BranchId& branch_id);
  LifecycleResult<FlushFrozenOutcome> flush_frozen(const FlushFrozenRequest& request);

  // --- the queue ---
  // Accepts Flush, Compaction, Materialization and Reserved tasks; binds a
  // materialization to its layer after the executor's coalescing test.
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(MaintenanceTaskRequest request);
  // Reports the branch's own pressure and, unless scheduling is disabled,
  // queues what the measured pressure of every other branch asks for.
  PostCommitMaintenanceReport schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id);
  // The queued compaction or materialization that is most urgent now; scored
  // tasks before unscored, the older at equal keys. Reads only.
  std::optional<MaintenanceTask> next_scored_table_rewrite_task() const;
  // The best-scored table rewrite over live branches; at equal scores the
  // smaller branch id.
  std::optional<MaintenanceTaskRequest> highest_scored_table_rewrite_request() const;
  // Queues the single most urgent table rewrite of the database, if any
  // branch scores one; enqueue errors are dropped.
  void resubmit_table_rewrite_if_any_branch_still_unhealthy(const core::BranchId& branch_id);
  // Queues a flush of the branch, then the preempted compaction again.
  void requeue_flush_preempted_compaction(const core::BranchId& branch_id, uint8_t level);

  // --- one-step runs: none when no queued task matches or the task's lane is busy ---
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_flush_maintenance();
  LifecycleResult<std::optional<MaintenanceOutcome>> run_flush_maintenance_task(uint64_t task_id);
  LifecycleResult<std::optional<MaintenanceOutcome>> run_compaction_maintenance_task(uint64_t task_id);
  LifecycleResult<std::optional<MaintenanceOutcome>> run_materialization_maintenance_task(uint64_t task_id);
  // Rotates the active memtable for an explicit flush; a branch whose active
  // memtable does not fit the frozen pool but has frozen memtables to flush
  // is left unrotated without error.
  LifecycleResult<void> rotate_active_for_flush(const core::BranchId& branch_id);
  LifecycleResult<LifecycleCompactionDrainOutcome> compact_branch_tables_to_fixed_point(
      const LifecycleCompactionDrainRequest& request);

  // --- background maintenance: start and finish under the mutex, build off it ---
  // None: nothing to start (no queued flush of a branch, or the lane is busy).
  // A start that cannot build finishes its task and returns a completed step.
  LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> start_next_background_flush_maintenance();
  // The same for the most urgent queued compaction or materialization.
  LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> start_next_background_table_rewrite_maintenance();
  // Installs the built output into the branch's current state (a branch that
  // moved on makes it a stale deferral), finishes the task, republishes the
  // branch and queues follow-up work; returns the finished outcome.
  LifecycleResult<MaintenanceOutcome> finish_background_maintenance(CacheBackgroundMaintenanceBuilt built);
  // Finishes a started task whose build failed: status Failed, the build's
  // error as source.
  LifecycleResult<MaintenanceOutcome> finish_failed_background_maintenance(const MaintenanceTask& task,
                                                                           LifecycleError error);

 private:
  LifecycleCacheRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle
