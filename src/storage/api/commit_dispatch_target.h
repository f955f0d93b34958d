// CommitDispatchTarget: the open runtime slot as the commit entry sees it,
// one implementation per runtime kind. It dispatches a mapped batch (the
// in-memory runtime's commit under the runtime lock, or the durable group
// commit) and answers the back-pressure probes, each taking the runtime lock
// briefly as a foreground operation; failed probes answer as if there were
// nothing to wait for.
//
// Made once per open slot and dropped before it; it holds nothing per
// commit, so any number of committers share it over one slot at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/branch.h"
#include "core/time.h"
#include "storage/api/background_runtime_controller.h"
#include "storage/api/commit_backpressure.h"
#include "storage/api/commit_group.h"
#include "storage/api/commit_request.h"
#include "storage/api/map_commit_request.h"
#include "storage/api/storage_open_options.h"
#include "storage/lifecycle/budget/storage_pressure.h"

namespace morvex::storage::api {

// The durability a commit runs under for `request` on a runtime whose mode is
// `runtime_mode` (NotDurable a cache runtime, Standard or Always a durable
// one; Uncertain no mode a commit can run under), or UnsupportedCapability
// "commit_durability" with the reason of the refusal.
ApiResult<storage::commit::CommitDurability> commit_durability_for(storage::commit::CommitDurability runtime_mode,
                                                                   commit::CommitDurabilityRequest request);

class CommitDispatchTarget {
 public:
  virtual ~CommitDispatchTarget() = default;

  // The last commit timestamp the runtime's allocator handed out, if any.
  virtual std::optional<core::Timestamp> timestamp_floor() = 0;
  // The runtime's durability mode (NotDurable for a cache runtime); a durable
  // runtime's mode comes from `open_mode` when that names one.
  virtual storage::commit::CommitDurability durability_mode(StorageOpenMode open_mode) = 0;
  // One attempt of the commit; it takes the batch over, so the rows move on
  // into the memtable without another copy (or move of the batch itself).
  virtual CommitGroupResponse dispatch(MappedCommitBatch&& mapped) = 0;

  // --- back-pressure probes ---
  virtual bool wal_growth_exceeds_hard_cap() = 0;
  virtual std::optional<CommitPressureSnapshot> pressure_snapshot(const core::BranchId& branch_id) = 0;
  virtual std::optional<CommitLifecycleWork> lifecycle_work() = 0;
  virtual std::optional<CommitWalGrowthSnapshot> wal_growth_snapshot() = 0;
  // The runtime executor's completed-task counter.
  virtual std::optional<uint64_t> completed_tasks() = 0;
  // Sleeps, holding no lock, until that counter passes `observed` (true) or
  // `deadline` on the controller's clock passes (false). None where finished
  // tasks raise no signal: the caller then waits on the executor.
  virtual std::optional<bool> wait_for_completed_tasks(uint64_t observed, core::Duration deadline) {
    (void)observed;
    (void)deadline;
    return std::nullopt;
  }

  // The runtime executor's failed-task counter and the error of the task
  // that failed last; none where the runtime does not say.
  virtual std::optional<MaintenanceFailures> maintenance_failures() { return std::nullopt; }

  // --- what the waits do under the runtime lock; errors are dropped ---
  // Post-commit scheduling for the refused branch, then, with nothing queued,
  // the task that relieves `reason` (a flush; a level-0 compaction on a durable runtime).
  virtual void relieve_pressure(const core::BranchId& branch_id,
                                lifecycle::LifecycleStoragePressureReason reason) = 0;
  // Re-evaluates the WAL growth policy (durable runtimes).
  virtual void evaluate_wal_growth() = 0;
  virtual bool durable() const = 0;

  virtual const std::optional<BackgroundRuntimeController>& controller() const = 0;
  // A drain round of this runtime at the commit priority; nothing without a controller.
  virtual void notify_drain() const = 0;
};

}  // namespace morvex::storage::api
