// The durable runtime's quarantine sweep, purge and repair runs: explicit
// maintenance runs one queued task here and now, the background round runs
// repair inline and starts and finishes a purge it stages off the lock.
//
// Quarantine, purge and repair tasks share one executor lane with room for
// one active task, so a purge never overlaps a sweep's move or another
// purge of the same quarantine (neither works under a lock of its own). A
// run that finds the lane held by a task a background round started leaves
// its task queued rather than fail.
#include <utility>

#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/durable/durable_quarantine_repair.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/table_object_sweep.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Whether a queued task of `kind` with `task_id` exists and its lane has room
// to start it now.
bool startable_now(const LifecycleMaintenanceExecutor& executor, uint64_t task_id, MaintenanceTaskKind kind) {
  return executor.next_task_index(task_with_id_and_kind(task_id, kind)).has_value() && executor.lane_has_room(kind);
}

}  // namespace

LifecycleResult<DurablePurgeContext> DurableReclaim::purge_context() const {
  MORVEX_ASSIGN_OR_RETURN(LifecycleCodecId codec, LifecycleCodecId::create(runtime_.services_.facts.codec_id));
  return DurablePurgeContext{.quarantine = runtime_.services_.quarantine,
                             .database_id = runtime_.services_.facts.database_id,
                             .codec_id = std::move(codec),
                             .seed_branch_id = runtime_.seed_branch_id_,
                             .recovery_health = runtime_.branches_.recovery_health};
}

DurableBackgroundStepResult DurableReclaim::start_next_background_purge() {
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::Purge));
  if (!index.has_value()) return std::nullopt;
  const uint64_t task_id = runtime_.executor_.queued()[*index].id;
  MORVEX_ASSIGN_OR_RETURN(DurablePurgeContext context, purge_context());
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(task_id)));
  // The lane is held by a sweep, purge or repair another worker started.
  if (!started.has_value()) return std::nullopt;
  return DurableBackgroundMaintenanceStep::purge(
      make_step_payload<PurgeStageInputs>(PurgeStageInputs{std::move(*started), std::move(context)}));
}

LifecycleResult<std::optional<MaintenanceOutcome>> DurableReclaim::run_purge_maintenance_task(uint64_t task_id) {
  MORVEX_ASSIGN_OR_RETURN(DurablePurgeContext context, purge_context());
  if (!startable_now(runtime_.executor_, task_id, MaintenanceTaskKind::Purge)) return std::nullopt;
  DurablePurgeMaintenanceRunner runner(std::move(context));
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceOutcome> outcome,
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner,
                                           task_with_id_and_kind(task_id, MaintenanceTaskKind::Purge)));
  if (outcome.has_value()) DurableMaintenanceQueue(runtime_).record_recovery_health(outcome->recovery_health);
  return outcome;
}

LifecycleResult<std::optional<MaintenanceOutcome>> DurableReclaim::run_quarantine_maintenance_task(uint64_t task_id) {
  MORVEX_TRY(LifecycleCodecId::create(runtime_.services_.facts.codec_id));
  if (!startable_now(runtime_.executor_, task_id, MaintenanceTaskKind::Quarantine)) return std::nullopt;
  const bool retired_view_held = count_live_retired_read_views() > 0;
  DurableTableObjectSweepRunner runner(reclaim_pinned_table_objects(), runtime_.branches_.recovery_health,
                                       runtime_.services_, runtime_.seed_branch_id_, quarantine_timestamp(),
                                       retired_view_held, runtime_.in_flight_outputs_);
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceOutcome> outcome,
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner,
                                           task_with_id_and_kind(task_id, MaintenanceTaskKind::Quarantine)));
  if (!outcome.has_value()) return outcome;
  DurableMaintenanceQueue(runtime_).record_recovery_health(outcome->recovery_health);
  if (runner.moved_count() > 0) {
    [[maybe_unused]] auto purge = DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::purge_quarantine(runtime_.seed_branch_id_));
  }
  if (runner.remaining_count() > 0) {
    [[maybe_unused]] auto retention = DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::table_object_retention(runtime_.seed_branch_id_));
  }
  return outcome;
}

LifecycleResult<MaintenanceOutcome> DurableReclaim::finish_quarantine_purge(StagedQuarantinePurge staged) {
  MaintenanceOutcome outcome;
  if (staged.result) {
    outcome = std::move(staged.result).value();
  } else {
    // No reason of its own: the executor gives a failure without one its
    // default reason and health debt.
    outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::Purge).with_source_error(std::move(staged.result).error());
    outcome.status = MaintenanceOutcomeStatus::Failed;
    outcome.unfinished_count = 1;
  }
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                          runtime_.executor_.finish_started(staged.task, std::move(outcome)));
  DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
  return finished;
}

LifecycleResult<std::optional<MaintenanceOutcome>> DurableReclaim::run_quarantine_repair_maintenance_task(
    uint64_t task_id) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleCodecId codec, LifecycleCodecId::create(runtime_.services_.facts.codec_id));
  if (!startable_now(runtime_.executor_, task_id, MaintenanceTaskKind::Repair)) return std::nullopt;
  DurableQuarantineRepairMaintenanceRunner runner(std::move(codec), runtime_.services_.quarantine,
                                                  runtime_.services_.facts.database_id);
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceOutcome> outcome,
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner,
                                           task_with_id_and_kind(task_id, MaintenanceTaskKind::Repair)));
  if (outcome.has_value()) DurableMaintenanceQueue(runtime_).record_recovery_health(outcome->recovery_health);
  return outcome;
}

LifecycleResult<std::optional<MaintenanceOutcome>> DurableReclaim::run_next_quarantine_repair_maintenance() {
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::Repair));
  if (!index.has_value()) return std::nullopt;
  return run_quarantine_repair_maintenance_task(runtime_.executor_.queued()[*index].id);
}

}  // namespace morvex::storage::lifecycle::durable
