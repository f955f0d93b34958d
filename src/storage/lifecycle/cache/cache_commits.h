// The commit path of the in-memory runtime: CacheCommitState, what only
// commits read and change (the version allocator, the commit configuration,
// the visible version and its published copy, the write-admission record and
// marks, the commit guard set and the unresolved-commit gate, the row list
// kept between commits), and CacheCommits, the commit itself and its gates.
//
// A commit passes the registry and generation checks, the durability check
// and four gates (unresolved commit, branch guard, write admission, projected
// memory total) before the in-memory commit executor runs over a view of the
// runtime's parts; a commit that rotated the active memtable republishes the
// branch (CacheViews) and flushes its frozen memtables inline
// (CacheMaintenance). The gates only read the batch: one they refuse is left
// whole.
//
// Under the runtime mutex its caller holds, like every part of the runtime.
// The guard set and the gate lock themselves, the published visible version is
// an atomic: they are shared with threads that do not hold the mutex.
// Members are in cache_runtime_commit.cc.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_allocator.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_config.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/commit/commit_guard.h"
#include "storage/commit/commit_outcome.h"
#include "storage/commit/commit_visibility.h"
#include "storage/lifecycle/budget/write_admission.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"

namespace morvex::storage::lifecycle {

class LifecycleCacheRuntime;

// Plain data without a lock of its own; the runtime owns one and only
// CacheCommits changes it.
struct CacheCommitState {
  CacheCommitState(commit::CommitFactAllocator allocator, commit::CommitRuntimeConfig config);

  // The last admission's record: no record after a commit that failed before
  // its admission.
  const std::optional<LifecycleWriteAdmission>& last_write_admission() const {
    return admission_current ? kept_admission : kNoAdmission;
  }

  commit::CommitFactAllocator allocator;
  commit::CommitRuntimeConfig config;
  commit::VisibleVersionTracker visible;
  // `visible` as the lock-free readers load it, stored after each commit.
  std::shared_ptr<std::atomic<uint64_t>> published_visible;
  // The last admission's record, kept after it is forgotten so that the next
  // commit measures over it in place; `admission_current` says whether it
  // is the last admission's.
  std::optional<LifecycleWriteAdmission> kept_admission;
  bool admission_current = false;
  AdmissionMarks admission_marks;
  std::shared_ptr<commit::CommitBranchGuardSet> guards;
  std::shared_ptr<commit::CommitUnresolvedDurableGate> gate;
  // The commit executor's row list, kept emptied between commits.
  std::vector<StorageRow> row_room;

 private:
  static inline const std::optional<LifecycleWriteAdmission> kNoAdmission;
};

// Borrows the runtime for as long as it lives.
class CacheCommits {
 public:
  explicit CacheCommits(LifecycleCacheRuntime& runtime) : runtime_(runtime) {}

  // Registry and generation checks, the durability check and the four gates
  // (skipped for a read-only diagnostic batch, which the executor refuses),
  // then the in-memory commit executor; a commit that rotated the active
  // memtable republishes the branch and flushes its frozen memtables inline.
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

 private:
  // The admission gate, measuring `state` when the commit has found it
  // already and looking the branch up otherwise.
  LifecycleResult<void> evaluate_mutating_write_admission(const core::BranchId& branch_id,
                                                          const branch::BranchLocalState* state);

  LifecycleCacheRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle
