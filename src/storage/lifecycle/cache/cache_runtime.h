// LifecycleCacheRuntime: the lifecycle runtime of an in-memory database.
// Every branch lives in the branch catalog, flushed and compacted tables are
// in-memory tables, and nothing reaches a backend: no WAL, manifest,
// checkpoint or recovery; everything is gone when the runtime is dropped.
//
// Threads: the storage API keeps the runtime behind its runtime mutex, and
// every method here runs with that mutex held by the caller; none takes it.
// The members shared outside the mutex lock themselves: the guard set and the
// unresolved-commit gate (their own mutexes), the budget ledger (its usage
// table mutex), the published visible version (an atomic) and the snapshot
// publisher's registry (atomic swaps), through which readers see each branch's
// published view without any lock.
//
// Members are defined by concern: cache_runtime_open.cc (open),
// cache_runtime_commit.cc (commit and its gates), cache_runtime_memory.cc
// (runtime memory and storage pressure), cache_runtime_views.cc (read views
// and their publication), cache_runtime_branches.cc (create, clear, delete,
// fork), cache_runtime_flush.cc (flush of frozen memtables),
// cache_runtime_maintenance.cc (queueing, post-commit scheduling, choosing
// the next table rewrite), cache_runtime_maintenance_runs.cc (the one-step
// runs and their runners), cache_runtime_background.cc (the start and finish
// of background maintenance whose build runs with the mutex released),
// cache_runtime_close.cc (close).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/commit/commit_timestamp_source.h"
#include "storage/backend/backend.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_guard.h"
#include "storage/commit/commit_outcome.h"
#include "storage/commit/commit_visibility.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/branch/branch_lifecycle_fork.h"
#include "storage/lifecycle/cache/cache_background_step.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/lifecycle_capability.h"
#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/lifecycle_state.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/storage_open_outcome.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/budget/write_admission.h"

namespace morvex::storage::lifecycle {

namespace cache {

// How the in-memory runtime wraps the failures of the layers below it:
// LowerLayer {CommitRuntime, "commit runtime failed"} and LowerLayer
// {BranchRuntime, "branch runtime failed"}, the error kept as source.
LifecycleError commit_error(commit::CommitRuntimeError error);
LifecycleError branch_error(branch::BranchRuntimeError error);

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

class LifecycleCacheRuntime {
 public:
  // Validates the plan (mode Cache), checks the backend's capabilities (the
  // backend is consulted for nothing else and not kept), builds the ledger,
  // the seeded branch with limits derived from the budget, the catalog, and
  // publishes the seeded branch's view. A failure leaves nothing behind.
  static LifecycleResult<LifecycleCacheRuntime> open(StorageOpenPlan plan, const backend::Backend& backend,
                                                     const branch::BranchRuntimeConfig& branch_config,
                                                     commit::CommitRuntimeConfig commit_config,
                                                     commit::CommitTimestampSource timestamps,
                                                     StorageSeededBranch seeded = StorageSeededBranch{});

  LifecycleCacheRuntime(LifecycleCacheRuntime&&) = default;
  LifecycleCacheRuntime& operator=(LifecycleCacheRuntime&&) = default;
  LifecycleCacheRuntime(const LifecycleCacheRuntime&) = delete;
  LifecycleCacheRuntime& operator=(const LifecycleCacheRuntime&) = delete;

  // --- commit ---
  // Registry and generation checks, the durability check and the four gates
  // (skipped for a read-only diagnostic batch, which the executor refuses),
  // then the in-memory commit executor; a commit that rotated the active
  // memtable republishes the branch and flushes its frozen memtables inline.
  // The gates only read the batch: one they refuse is left whole.
  LifecycleResult<commit::CommitOutcome> execute_cache_commit(commit::CommitBatch&& batch,
                                                              std::optional<uint64_t> expected_generation);
  LifecycleResult<commit::CommitOutcome> execute_cache_commit(const commit::CommitBatch& batch,
                                                              std::optional<uint64_t> expected_generation);

  // --- the commit gates, in the order a commit passes them ---
  LifecycleResult<void> require_no_unresolved_durable_commit() const;
  LifecycleResult<void> require_branch_commit_guard_available(const core::BranchId& branch_id) const;
  // Records the admission's decision as the last write-admission record.
  LifecycleResult<void> evaluate_mutating_write_admission_for_branch(const core::BranchId& branch_id);
  // StorageBudgetExceeded (pool ActiveMutable) when the ledger's total plus
  // the batch's estimate would pass the budget total; equality passes. The
  // estimate otherwise.
  LifecycleResult<uint64_t> require_projected_mutating_commit_budget(const core::BranchId& branch_id,
                                                                     const commit::CommitBatch& batch);

  // --- measures (no lifecycle state check) ---
  // The branch's measured storage facts. This runtime names no task and
  // reports no pressure: task none, permille 0, severity and reason None. A
  // branch without readable state reports zero facts.
  LifecycleStoragePressure storage_pressure_for_branch(const core::BranchId& branch_id) const;
  // The same measurement written over `into`, one kept from an earlier commit.
  void refresh_storage_pressure_for_branch(const core::BranchId& branch_id, LifecycleStoragePressure& into) const;
  // Active, frozen and own-table bytes of every live branch into the ledger.
  void refresh_runtime_memory_total();

  // --- read views ---
  LifecycleResult<branch::BranchReadView> read_view_for_branch(const core::BranchId& branch_id) const;
  // Failures leave the previously published view in place.
  void publish_branch_snapshot(const core::BranchId& branch_id);
  void republish_all_branch_snapshots();
  // Republishes when the frozen memtable count moved away from `frozen_before`.
  LifecycleResult<bool> republish_branch_snapshot_after_rotation(const core::BranchId& branch_id,
                                                                 uint64_t frozen_before);

  // --- branch operations (clear, delete and fork under commit quiesce) ---
  LifecycleResult<LifecycleBranchCreated> create_branch(const core::BranchId& branch_id, uint64_t generation,
                                                        std::optional<core::CommitVersion> created_at);
  LifecycleResult<LifecycleBranchRemoval> clear_branch(const core::BranchId& branch_id, uint64_t expected_generation);
  LifecycleResult<LifecycleBranchRemoval> delete_branch(const core::BranchId& branch_id, uint64_t expected_generation,
                                                        std::optional<core::CommitVersion> deleted_at);
  LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(const core::BranchId& source_branch_id,
                                                                 const core::BranchId& child_branch_id,
                                                                 uint64_t child_generation,
                                                                 core::CommitVersion fork_version,
                                                                 core::CommitVersion retained_floor,
                                                                 std::optional<core::CommitVersion> created_at);

  // --- flush of frozen memtables ---
  // Flushes the branch's frozen memtables one by one into level-0 tables;
  // any failure ends it silently (maintenance flushes what remains).
  void drain_frozen_inline(const core::BranchId& branch_id);
  LifecycleResult<FlushFrozenOutcome> flush_frozen(const FlushFrozenRequest& request);

  // --- maintenance ---
  // Accepts Flush, Compaction, Materialization and Reserved tasks; binds a
  // materialization to its layer after the executor's coalescing test.
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(MaintenanceTaskRequest request);
  // Reports the branch's own pressure and, unless scheduling is disabled,
  // queues what the measured pressure of every other branch asks for.
  PostCommitMaintenanceReport schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id);
  // One-step runs: none when no queued task matches or the task's lane is busy.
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
  // The queued compaction or materialization that is most urgent now; scored
  // tasks before unscored, the older at equal keys. Reads only.
  std::optional<MaintenanceTask> next_scored_table_rewrite_task() const;
  // Queues the single most urgent table rewrite of the database, if any
  // branch scores one; enqueue errors are dropped.
  void resubmit_table_rewrite_if_any_branch_still_unhealthy(const core::BranchId& branch_id);
  // Queues a flush of the branch, then the preempted compaction again.
  void requeue_flush_preempted_compaction(const core::BranchId& branch_id, uint8_t level);
  // The best-scored table rewrite over live branches; at equal scores the
  // smaller branch id.
  std::optional<MaintenanceTaskRequest> highest_scored_table_rewrite_request() const;

  // --- close ---
  // Open: Closing, then the close drains and the finish. Closing (an earlier
  // close failed in its drains): the same again. Closed: the stored outcome,
  // marked repeated, touching nothing else. A drain error leaves Closing.
  LifecycleResult<LifecycleCloseOutcome> close();
  // Finishes every task still active (a started background step) and runs the
  // queued tasks marked for close; returns how many tasks they finished.
  LifecycleResult<uint64_t> drain_cache_required_tasks();
  // Drops the remaining queued tasks, moves to Closed and stores the outcome.
  LifecycleResult<LifecycleCloseOutcome> finish_cache_close(uint64_t drained_tasks);
  // The outcome of the first successful close; absent before.
  const std::optional<LifecycleCloseOutcome>& close_outcome() const { return close_outcome_; }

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

  // --- read access for the storage API, maintenance and tests ---
  const StorageOpenPlan& plan() const { return plan_; }
  const StorageSeededBranch& seeded_branch() const { return seeded_; }
  const StorageOpenOutcome& open_outcome() const { return open_outcome_; }
  const LifecycleCapabilityOutcome& capability_outcome() const { return capability_; }
  const commit::CommitRuntimeConfig& commit_config() const { return commit_config_; }
  const commit::CommitFactAllocator& allocator() const { return allocator_; }
  const std::optional<LifecycleWriteAdmission>& last_write_admission() const {
    return admission_current_ ? kept_admission_ : kNoAdmission;
  }
  const LifecycleBranchCatalog& catalog() const { return catalog_; }
  const branch::BranchSnapshotPublisher& snapshot_publisher() const { return publisher_; }
  const branch::SharedBranchReadRegistry& branch_views() const { return publisher_.registry(); }
  const LifecycleMaintenanceExecutor& executor() const { return executor_; }
  const LifecycleStateMachine& lifecycle_state() const { return state_; }
  const std::shared_ptr<commit::CommitBranchGuardSet>& guards() const { return guards_; }
  const std::shared_ptr<commit::CommitUnresolvedDurableGate>& unresolved_gate() const { return gate_; }
  std::shared_ptr<const std::atomic<uint64_t>> published_visible_version() const { return published_visible_; }
  const AdmissionMarks& admission_marks() const { return admission_marks_; }
  const StorageBudgetLedger& ledger() const { return ledger_; }
  const core::BranchId& seeded_branch_id() const { return seeded_.branch_id; }
  const commit::VisibleVersionTracker& visible_tracker() const { return visible_; }

 private:
  struct Parts;
  explicit LifecycleCacheRuntime(Parts parts);

  // InvalidLifecycleState unless Open.
  LifecycleResult<void> require_open() const;
  // The registry generation of a registered branch; commit_error(BranchNotFound) otherwise.
  LifecycleResult<uint64_t> registered_generation(const core::BranchId& branch_id) const;
  // Active + frozen + own-table bytes of every live branch, saturating.
  uint64_t measured_runtime_memory() const;
  // The branch measurement over `into`, from a state the caller has found.
  void measure_storage_pressure(const branch::BranchLocalState& state, LifecycleStoragePressure& into) const;
  // The admission gate, measuring `state` when the commit has found it
  // already and looking the branch up otherwise.
  LifecycleResult<void> evaluate_mutating_write_admission(const core::BranchId& branch_id,
                                                          const branch::BranchLocalState* state);

  StorageOpenPlan plan_;
  StorageOpenOutcome open_outcome_;
  commit::CommitFactAllocator allocator_;
  commit::CommitRuntimeConfig commit_config_;
  static inline const std::optional<LifecycleWriteAdmission> kNoAdmission;
  // The last admission's record, kept after it is forgotten so that the next
  // commit measures over it in place; `admission_current_` says whether it
  // is the last admission's.
  std::optional<LifecycleWriteAdmission> kept_admission_;
  bool admission_current_ = false;
  // The commit executor's row list, kept emptied between commits.
  std::vector<StorageRow> commit_row_room_;
  LifecycleCapabilityOutcome capability_;
  LifecycleBranchCatalog catalog_;
  branch::BranchSnapshotPublisher publisher_;
  LifecycleMaintenanceExecutor executor_;
  LifecycleStateMachine state_;
  std::shared_ptr<commit::CommitBranchGuardSet> guards_;
  std::shared_ptr<std::atomic<uint64_t>> published_visible_;
  AdmissionMarks admission_marks_;
  StorageBudgetLedger ledger_;
  StorageSeededBranch seeded_;
  commit::VisibleVersionTracker visible_;
  std::shared_ptr<commit::CommitUnresolvedDurableGate> gate_;
  std::optional<LifecycleCloseOutcome> close_outcome_;
};

}  // namespace morvex::storage::lifecycle
