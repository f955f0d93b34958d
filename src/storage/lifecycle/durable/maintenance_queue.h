// DurableMaintenanceQueue: the durable runtime's maintenance queue and
// health: the single entry that queues a task, the start and finish of queued
// tasks, the worst health kept, the storage pressure the commit path measures
// and what a commit schedules afterwards. Only it adds a task to the
// maintenance executor.
// Members are in maintenance_queue.cc and post_commit.cc (post-commit scheduling).
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/cache/cache_maintenance.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableMaintenanceQueue {
 public:
  explicit DurableMaintenanceQueue(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // The single entry that queues a maintenance task: the executor's
  // refusals come back unchanged (not open, queue full, queue over budget,
  // a materialization that cannot be bound to its layer).
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(const MaintenanceTaskRequest& request);

  // Keeps the more severe of the runtime's health and `health`; the health
  // never improves through maintenance.
  void record_recovery_health(const RecoveryHealth& health);

  void record_recovery_health(const std::optional<RecoveryHealth>& health);

  // The outcome's health, when the result is an outcome.
  void record_optional_maintenance_health(const LifecycleResult<std::optional<MaintenanceOutcome>>& result);

  // The same for a publish phase; the result comes back unchanged.
  LifecycleResult<MaintenanceOutcome> record_publish_phase_health(LifecycleResult<MaintenanceOutcome> result);

  // Starts the first startable queued task the predicate accepts (none when
  // there is none); the executor's refusals come back unchanged.
  LifecycleResult<std::optional<MaintenanceTask>> start_next_maintenance_task(
      const MaintenanceTaskPredicate& predicate);

  // Finishes a started task and records the outcome's health; the executor's
  // refusal comes back unchanged.
  LifecycleResult<MaintenanceOutcome> finish_started_maintenance_task(const MaintenanceTask& task,
                                                                      MaintenanceOutcome outcome);

  // The branch's storage pressure measured now, against the queue length
  // and the budget; the catalog's refusal for a branch without a state.
  LifecycleResult<LifecycleStoragePressure> storage_pressure_for_branch(const core::BranchId& branch_id);
  // True when the post-commit scheduling (post_commit_maintenance_report)
  // queued a new task for the branch.
  LifecycleResult<bool> schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id);

  // What the branch now calls for, queued (or, under the inline policy, run
  // at once), then the pressure tasks of every other branch while open. A
  // Background pressure is held back while memory is high. Never fails as a
  // whole: the pressure task's enqueue or inline-run error is in the report.
  PostCommitMaintenanceReport post_commit_maintenance_report(const core::BranchId& branch_id);

  // 0 below four fifths of the budget (or nothing used, or no budget), 2 up
  // to the budget, 4 above it; from the ledger as it stands.
  uint8_t memory_level() const;

 private:
  // The runtime's hooks answer these for the commit path; they are inline in
  // this part's file, so nothing else calls them.
  friend class LifecycleDurableLocalRuntime;
  // The same measure written over `into` in place (the commit path's form).
  LifecycleResult<void> refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                            LifecycleStoragePressure& into);
  // Evaluates only when the commit parts' cadence says the branch crossed a threshold.
  LifecycleResult<bool> schedule_post_commit_maintenance_when_due(const core::BranchId& branch_id,
                                                                  const branch::BranchLocalState* state);

  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
