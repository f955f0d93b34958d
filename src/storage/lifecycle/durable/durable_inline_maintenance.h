// DurableInlineMaintenance: a queued flush, compaction or
// materialization run from start to finish on the calling thread, under the
// runtime lock: for the inline scheduling policy, for write admission
// relieving storage pressure, and for explicit maintenance. A branch whose
// publish slot is held defers the task rather than wait.
// Members are in inline_maintenance.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableInlineMaintenance {
 public:
  explicit DurableInlineMaintenance(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  LifecycleResult<MaintenanceOutcome> run_inline_maintenance_task(MaintenanceTaskKind kind, uint64_t task_id);

  // Runs the queued task of that kind and id from start to finish on this
  // thread. None when no queued, unstarted task of that kind has that id. A
  // branch whose publish slot is busy defers the task instead of waiting.
  LifecycleResult<std::optional<MaintenanceOutcome>> run_flush_maintenance_task(uint64_t task_id);

  LifecycleResult<std::optional<MaintenanceOutcome>> run_compaction_maintenance_task(uint64_t task_id);

  LifecycleResult<std::optional<MaintenanceOutcome>> run_materialization_maintenance_task(uint64_t task_id);

  // Starts the task and finishes it deferred: "table manifest publish slot is
  // busy for this branch".
  LifecycleResult<MaintenanceOutcome> defer_started_task_for_publish_busy(uint64_t task_id, MaintenanceTaskKind kind);

  // Queues a flush of the branch, then the compaction again (errors dropped).
  void requeue_flush_preempted_compaction(const core::BranchId& branch_id, uint8_t level);

 private:
  // After a table rewrite ran: a flush-preempted compaction is queued again
  // behind a flush; a completed rewrite queues the branch's table-object retention.
  void follow_up_table_rewrite(const MaintenanceOutcome& outcome, const core::BranchId& branch_id, uint8_t level,
                               bool compaction);

  // A task whose branch the catalog marks deleted is started and finished
  // with "maintenance target branch was deleted after enqueue"; none otherwise.
  LifecycleResult<std::optional<MaintenanceOutcome>> skip_if_target_deleted(uint64_t task_id, MaintenanceTaskKind kind,
                                                                            const core::BranchId& branch_id);

  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
