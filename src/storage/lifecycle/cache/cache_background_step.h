// The three-phase background maintenance of the in-memory runtime: what a
// start under the runtime mutex hands out (a step: already finished, or the
// inputs of a build), the build that prepares output tables with the mutex
// released, and what the build hands back for the finish under the mutex.
//
// A build owns everything it reads: a private clone of the branch state and,
// for a flush, a copy of the ledger handle (which shares the ledger's usage
// table and memory total, both safe to use from any thread). It touches no
// runtime member, so it may run on any worker thread; one thread at a time
// owns a step, a build or a built output.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_cache.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"

namespace morvex::storage::lifecycle {

inline constexpr std::string_view kBackgroundCandidateStale =
    "background maintenance candidate became stale before publish";
inline constexpr std::string_view kBackgroundFlushCandidateStale =
    "background flush candidate became stale before publish";

// Inputs of one flush build: the branch as it was right after the start rotated it.
struct CacheBackgroundFlushBuild {
  MaintenanceTask task;
  FlushFrozenRequest request;
  branch::BranchLocalState state;
  StorageBudgetLedger ledger;
  std::optional<uint32_t> data_block_bytes;
  core::BranchId branch_id;
};

// Inputs of one compaction build; `started_at` times the build for the outcome.
struct CacheBackgroundCompactionBuild {
  MaintenanceTask task;
  LifecycleCompactionRequest request;
  branch::BranchLocalState state;
  StorageRuntimeBudget budget;
  std::chrono::steady_clock::time_point started_at;
  core::BranchId branch_id;
};

// Inputs of one materialization build (the layer is already marked).
struct CacheBackgroundMaterializationBuild {
  MaintenanceTask task;
  CacheMaterializationBuild build;
  core::BranchId branch_id;
};

struct CacheBackgroundFlushBuilt {
  MaintenanceTask task;
  core::BranchId branch_id;
  // Absent when the branch had nothing to flush.
  std::optional<PreparedCacheFlush> prepared;
};

struct CacheBackgroundCompactionBuilt {
  MaintenanceTask task;
  core::BranchId branch_id;
  PreparedCacheCompaction prepared;
  std::chrono::nanoseconds elapsed{0};
};

struct CacheBackgroundMaterializationBuilt {
  MaintenanceTask task;
  core::BranchId branch_id;
  PreparedCacheMaterialization prepared;
};

// The result of a successful build, consumed by the runtime's finish.
struct CacheBackgroundMaintenanceBuilt {
  std::variant<CacheBackgroundFlushBuilt, CacheBackgroundCompactionBuilt, CacheBackgroundMaterializationBuilt> output;

  const MaintenanceTask& task() const;
  const core::BranchId& branch_id() const;
};

// The inputs of a started task's build.
struct CacheBackgroundMaintenanceBuild {
  std::variant<CacheBackgroundFlushBuild, CacheBackgroundCompactionBuild, CacheBackgroundMaterializationBuild> inputs;

  const MaintenanceTask& task() const;
  const core::BranchId& branch_id() const;

  // Prepares the output tables from the captured inputs only; the branch
  // clone is dropped when it returns. Its error belongs to the task, which
  // the caller finishes as failed (finish_failed_background_maintenance).
  LifecycleResult<CacheBackgroundMaintenanceBuilt> build() &&;
};

// What a background start hands out: the task already finished under the
// mutex (the executor counted it), or the build of a started task.
struct CacheBackgroundMaintenanceStep {
  std::variant<MaintenanceOutcome, CacheBackgroundMaintenanceBuild> step;

  static CacheBackgroundMaintenanceStep completed(MaintenanceOutcome outcome) { return {std::move(outcome)}; }
  static CacheBackgroundMaintenanceStep build(CacheBackgroundMaintenanceBuild build) { return {std::move(build)}; }

  bool is_completed() const { return std::holds_alternative<MaintenanceOutcome>(step); }
  bool is_build() const { return std::holds_alternative<CacheBackgroundMaintenanceBuild>(step); }
  const MaintenanceOutcome& completed_outcome() const { return std::get<MaintenanceOutcome>(step); }
  CacheBackgroundMaintenanceBuild& build_inputs() { return std::get<CacheBackgroundMaintenanceBuild>(step); }
};

// Kind of the task, status Failed, no reason, not retryable, the error as source.
MaintenanceOutcome background_start_failure_outcome(MaintenanceTaskKind kind, LifecycleError error);
// Kind of the task, status Deferred, the stale reason (a deferral),
// retryable, the error that refused the publication as source.
MaintenanceOutcome background_stale_outcome(MaintenanceTaskKind kind, LifecycleError error);

}  // namespace morvex::storage::lifecycle
