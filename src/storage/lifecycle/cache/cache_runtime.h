// LifecycleCacheRuntime: the lifecycle runtime of an in-memory database.
// Every branch lives in the branch catalog, flushed and compacted tables are
// in-memory tables, and nothing reaches a backend: no WAL, manifest,
// checkpoint or recovery; everything is gone when the runtime is dropped.
//
// A front over the parts that do the work, each a class built over the
// runtime with its own header:
//   CacheCommits           the commit and its gates (cache_commits.h), over
//                          CacheCommitState, the state only commits change
//   CacheBranchOperations  create, clear, delete, fork (cache_branch_operations.h)
//   CacheMaintenance       flushes, the maintenance queue, one-step runs and
//                          background steps (cache_maintenance.h), over the
//                          maintenance executor
//   CacheMemory            the memory and storage facts it measures (cache_memory.h)
//   CacheViews             the views published for lock-free readers
//                          (cache_views.h), over the snapshot publisher
//   CacheClose             the close (cache_close.h), over the close outcome
// What every part shares lives here: the open plan and what open decided, the
// lifecycle state machine, the branch catalog and the budget ledger. The front
// keeps the operations the storage API calls and hands each to its part.
//
// Threads: the storage API keeps the runtime behind its runtime mutex, and
// every method here and in the parts runs with that mutex held by the caller;
// none takes it. The members shared outside the mutex lock themselves: the
// guard set and the unresolved-commit gate (their own mutexes), the budget
// ledger (its usage table mutex), the published visible version (an atomic)
// and the snapshot publisher's registry (atomic swaps), through which readers
// see each branch's published view without any lock.
//
// Members are in cache_runtime_open.cc (open and what every part checks) and
// cache_runtime.cc (the reads).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/branch.h"
#include "core/version.h"
#include "storage/backend/backend.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_outcome.h"
#include "storage/commit/commit_timestamp_source.h"
#include "storage/commit/commit_visibility.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/branch/branch_lifecycle_fork.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/budget/write_admission.h"
#include "storage/lifecycle/cache/cache_background_step.h"
#include "storage/lifecycle/cache/cache_branch_operations.h"
#include "storage/lifecycle/cache/cache_close.h"
#include "storage/lifecycle/cache/cache_commits.h"
#include "storage/lifecycle/cache/cache_maintenance.h"
#include "storage/lifecycle/cache/cache_memory.h"
#include "storage/lifecycle/cache/cache_views.h"
#include "storage/lifecycle/lifecycle_capability.h"
#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/lifecycle_state.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/storage_open_outcome.h"
#include "storage/lifecycle/storage_open_plan.h"

namespace morvex::storage::lifecycle {

namespace cache {

// How the in-memory runtime wraps the failures of the layers below it:
// LowerLayer {CommitRuntime, "commit runtime failed"} and LowerLayer
// {BranchRuntime, "branch runtime failed"}, the error kept as source.
LifecycleError commit_error(commit::CommitRuntimeError error);
LifecycleError branch_error(branch::BranchRuntimeError error);

}  // namespace cache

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

  // --- commit (CacheCommits) ---
  LifecycleResult<commit::CommitOutcome> execute_cache_commit(commit::CommitBatch&& batch,
                                                              std::optional<uint64_t> expected_generation) {
    return CacheCommits(*this).execute_cache_commit(std::move(batch), expected_generation);
  }
  LifecycleResult<commit::CommitOutcome> execute_cache_commit(const commit::CommitBatch& batch,
                                                              std::optional<uint64_t> expected_generation) {
    return CacheCommits(*this).execute_cache_commit(batch, expected_generation);
  }

  // --- branch operations (CacheBranchOperations) ---
  LifecycleResult<LifecycleBranchCreated> create_branch(const core::BranchId& branch_id, uint64_t generation,
                                                        std::optional<core::CommitVersion> created_at) {
    return CacheBranchOperations(*this).create_branch(branch_id, generation, created_at);
  }
  LifecycleResult<LifecycleBranchRemoval> clear_branch(const core::BranchId& branch_id, uint64_t expected_generation) {
    return CacheBranchOperations(*this).clear_branch(branch_id, expected_generation);
  }
  LifecycleResult<LifecycleBranchRemoval> delete_branch(const core::BranchId& branch_id, uint64_t expected_generation,
                                                        std::optional<core::CommitVersion> deleted_at) {
    return CacheBranchOperations(*this).delete_branch(branch_id, expected_generation, deleted_at);
  }
  LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(const core::BranchId& source_branch_id,
                                                                 const core::BranchId& child_branch_id,
                                                                 uint64_t child_generation,
                                                                 core::CommitVersion fork_version,
                                                                 core::CommitVersion retained_floor,
                                                                 std::optional<core::CommitVersion> created_at) {
    return CacheBranchOperations(*this).fork_at_retained_version(source_branch_id, child_branch_id, child_generation,
                                                                 fork_version, retained_floor, created_at);
  }

  // --- reads ---
  LifecycleResult<branch::BranchReadView> read_view_for_branch(const core::BranchId& branch_id) const;
  // CacheMemory's measure of the branch (no lifecycle state check).
  LifecycleStoragePressure storage_pressure_for_branch(const core::BranchId& branch_id) const {
    return CacheMemory(*this).storage_pressure_for_branch(branch_id);
  }

  // --- flushes and maintenance (CacheMaintenance) ---
  LifecycleResult<FlushFrozenOutcome> flush_frozen(const FlushFrozenRequest& request) {
    return CacheMaintenance(*this).flush_frozen(request);
  }
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(MaintenanceTaskRequest request) {
    return CacheMaintenance(*this).enqueue_maintenance(std::move(request));
  }
  PostCommitMaintenanceReport schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id) {
    return CacheMaintenance(*this).schedule_post_commit_maintenance_for_branch(branch_id);
  }
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_flush_maintenance() {
    return CacheMaintenance(*this).run_next_flush_maintenance();
  }
  LifecycleResult<std::optional<MaintenanceOutcome>> run_compaction_maintenance_task(uint64_t task_id) {
    return CacheMaintenance(*this).run_compaction_maintenance_task(task_id);
  }
  LifecycleResult<std::optional<MaintenanceOutcome>> run_materialization_maintenance_task(uint64_t task_id) {
    return CacheMaintenance(*this).run_materialization_maintenance_task(task_id);
  }
  LifecycleResult<void> rotate_active_for_flush(const core::BranchId& branch_id) {
    return CacheMaintenance(*this).rotate_active_for_flush(branch_id);
  }
  LifecycleResult<LifecycleCompactionDrainOutcome> compact_branch_tables_to_fixed_point(
      const LifecycleCompactionDrainRequest& request) {
    return CacheMaintenance(*this).compact_branch_tables_to_fixed_point(request);
  }
  LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> start_next_background_flush_maintenance() {
    return CacheMaintenance(*this).start_next_background_flush_maintenance();
  }
  LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> start_next_background_table_rewrite_maintenance() {
    return CacheMaintenance(*this).start_next_background_table_rewrite_maintenance();
  }
  LifecycleResult<MaintenanceOutcome> finish_background_maintenance(CacheBackgroundMaintenanceBuilt built) {
    return CacheMaintenance(*this).finish_background_maintenance(std::move(built));
  }
  LifecycleResult<MaintenanceOutcome> finish_failed_background_maintenance(const MaintenanceTask& task,
                                                                           LifecycleError error) {
    return CacheMaintenance(*this).finish_failed_background_maintenance(task, std::move(error));
  }

  // --- close (CacheClose) ---
  LifecycleResult<LifecycleCloseOutcome> close() { return CacheClose(*this).close(); }

  // --- read access for the storage API, the parts and tests ---
  const StorageOpenPlan& plan() const { return plan_; }
  const StorageOpenOutcome& open_outcome() const { return open_outcome_; }
  const core::BranchId& seeded_branch_id() const { return seeded_.branch_id; }
  const LifecycleStateMachine& lifecycle_state() const { return state_; }
  const LifecycleBranchCatalog& catalog() const { return catalog_; }
  const StorageBudgetLedger& ledger() const { return ledger_; }
  const LifecycleMaintenanceExecutor& executor() const { return executor_; }
  const branch::SharedBranchReadRegistry& branch_views() const { return publisher_.registry(); }
  const CacheCommitState& commit_state() const { return commits_; }
  const commit::CommitFactAllocator& allocator() const { return commits_.allocator; }
  const commit::VisibleVersionTracker& visible_tracker() const { return commits_.visible; }
  std::shared_ptr<const std::atomic<uint64_t>> published_visible_version() const { return commits_.published_visible; }
  const std::optional<LifecycleWriteAdmission>& last_write_admission() const {
    return commits_.last_write_admission();
  }

 private:
  // The parts, each changing what its comment below names.
  friend class CacheBranchOperations;
  friend class CacheClose;
  friend class CacheCommits;
  friend class CacheMaintenance;
  friend class CacheMemory;
  friend class CacheViews;

  struct Parts;
  explicit LifecycleCacheRuntime(Parts parts);

  // InvalidLifecycleState unless Open.
  LifecycleResult<void> require_open() const;
  // The registry generation of a registered branch; commit_error(BranchNotFound) otherwise.
  LifecycleResult<uint64_t> registered_generation(const core::BranchId& branch_id) const;

  // What open decided.
  StorageOpenPlan plan_;
  StorageOpenOutcome open_outcome_;  // with the backend's capabilities
  StorageSeededBranch seeded_;
  // Shared by the parts.
  LifecycleStateMachine state_;
  LifecycleBranchCatalog catalog_;
  StorageBudgetLedger ledger_;
  // Each part's own.
  CacheCommitState commits_;                            // CacheCommits
  branch::BranchSnapshotPublisher publisher_;           // CacheViews
  LifecycleMaintenanceExecutor executor_;               // CacheMaintenance
  std::optional<LifecycleCloseOutcome> close_outcome_;  // CacheClose
};

}  // namespace morvex::storage::lifecycle
