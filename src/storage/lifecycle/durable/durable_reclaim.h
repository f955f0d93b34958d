// DurableReclaim: what the durable runtime reclaims: quarantine purge
// and repair, the table-object sweep (background and explicit) and table-
// object and snapshot retention. It keeps the in-flight sweep reservations
// (the candidates a background sweep has reserved).
// Members are in quarantine_maintenance.cc, table_object_sweep.cc,
// table_retention.cc and retention_maintenance.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;
struct StagedTableObjectSweep;             // table_object_sweep.h

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableReclaim {
 public:
  explicit DurableReclaim(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // What a purge started now works with: the quarantine service, the
  // database id, the codec id (its refusal is returned), the seed branch and
  // a copy of the health.
  LifecycleResult<DurablePurgeContext> purge_context() const;

  // The background purge selector: starts the best queued purge task and
  // captures its stage inputs (nothing is read from storage here). None when
  // no purge task is queued or the quarantine lane is busy.
  DurableBackgroundStepResult start_next_background_purge();

  // Explicit maintenance: runs the queued purge (repair) task with that id
  // here and records the outcome's health. None when no queued task of that
  // kind has that id, or when the quarantine lane is busy with a task a
  // background round started (the task stays queued).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_purge_maintenance_task(uint64_t task_id);

  LifecycleResult<std::optional<MaintenanceOutcome>> run_quarantine_repair_maintenance_task(uint64_t task_id);

  // The same for a table-object sweep task (MaintenanceTaskKind::Quarantine) of the seed branch: the
  // retired read views no reader holds are dropped first and the pinned list
  // taken; afterwards a purge of the seed branch is queued when objects
  // moved, then a table-object retention when unreachable objects were left
  // beyond the 32 a run moves (refused enqueues are dropped).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_quarantine_maintenance_task(uint64_t task_id);

  // The background purge's finish under the lock: the staged result (an
  // error becomes a failed outcome with it as source) finishes the started
  // task and its health is recorded. Nothing is queued after a purge.
  LifecycleResult<MaintenanceOutcome> finish_quarantine_purge(StagedQuarantinePurge staged);

  // The background round's inline repair run: the best queued repair task,
  // run as explicit maintenance runs it; none when there is none to run.
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_quarantine_repair_maintenance();

  // What a table-object sweep must treat as reachable besides the current
  // table manifests: the tables the live branch states hold (sorted, each
  // once), then the outputs being built off the lock, then the manifest
  // frontier (published, then reserved sets). Names may repeat. Never fails.
  std::vector<ObjectName> reclaim_pinned_table_objects() const;

  // Runs the best queued Retention or SnapshotPruning task to its end on this thread; none when no such task is queued.
  // A completed retention task queues a table-object sweep (a refused enqueue is dropped).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_retention_maintenance();

  // The background sweep selector: starts the best queued sweep task (MaintenanceTaskKind::Quarantine)
  // and, when unreachable table objects can be moved now, reserves the first
  // 32 and captures them in a Sweep step. Nothing to move, a retired read view
  // still held, or a request or reachability failure finish the task at once
  // (a Completed step). None when no sweep is queued or its lane is busy; an
  // error (codec id, executor) leaves the task queued.
  DurableBackgroundStepResult start_next_background_quarantine_sweep();

  // Completes a staged sweep under the lock: a stage error fails the task;
  // otherwise it completes, queues a purge of the seed branch when objects
  // moved and a table-object retention when candidates were left over, and
  // requests a cache preheat when objects moved (unless preheat is off).
  // Dropping `staged` releases the candidates' reservations.
  LifecycleResult<MaintenanceOutcome> finish_quarantine_sweep(StagedTableObjectSweep staged);

  // The timestamp quarantine entries are made with: the last commit
  // timestamp handed out, else the one known at open, else 1.
  uint64_t quarantine_timestamp() const;

  // Drops the retired read views no reader holds any more and counts the
  // ones still held.
  size_t count_live_retired_read_views();

 private:
  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
