// Running one queued flush, compaction or materialization task from start
// to finish on the calling thread, under the runtime lock: for the inline
// scheduling policy, for write admission relieving storage pressure, and for
// explicit maintenance. A branch whose publish slot is held (a background
// publish is writing its table manifest) defers the task rather than wait.
#include <utility>
#include <vector>

#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kPublishBusy = "table manifest publish slot is busy for this branch";
constexpr std::string_view kTargetDeleted = "maintenance target branch was deleted after enqueue";

}  // namespace

// Dispatches by kind and insists on an outcome: where the runners below return an empty optional
// for a task they could not find or start, this turns it into an error. A deferral is still an
// outcome and comes back as a success.
LifecycleResult<MaintenanceOutcome> DurableInlineMaintenance::run_inline_maintenance_task(MaintenanceTaskKind kind,
                                                                                          uint64_t task_id) {
  LifecycleResult<std::optional<MaintenanceOutcome>> ran = std::nullopt;
  switch (kind) {
    case MaintenanceTaskKind::Flush: ran = run_flush_maintenance_task(task_id); break;
    case MaintenanceTaskKind::Compaction: ran = run_compaction_maintenance_task(task_id); break;
    case MaintenanceTaskKind::Materialization: ran = run_materialization_maintenance_task(task_id); break;
    // Refused before the executor is touched, so a task of another kind keeps its place in the
    // queue.
    default:
      return std::unexpected(
          LifecycleError::maintenance_task_failed("post-commit inline scheduling does not support task kind"));
  }
  // There are two layers to unwrap: the result says whether the runner failed, the optional inside
  // it whether there was a task to run. Both are checked before the double dereference at the end.
  if (!ran) return std::unexpected(std::move(ran).error());
  if (!ran->has_value()) {
    return std::unexpected(LifecycleError::maintenance_task_failed("post-commit inline task was not pending"));
  }
  return std::move(**ran);
}

namespace {

// The queued, unstarted task with that id and kind, as the executor's
// priority rule confirms it.
std::optional<MaintenanceTask> find_queued_task(const LifecycleMaintenanceExecutor& executor, uint64_t task_id,
                                                MaintenanceTaskKind kind) {
  const std::optional<size_t> index = executor.next_task_index(task_with_id_and_kind(task_id, kind));
  if (!index.has_value()) return std::nullopt;
  // Returned by value because the index and the queue entry hold only until the queue changes,
  // while the callers go on reading the task's scope.
  return executor.queued()[*index];
}

// Lifts a plain outcome into the runners' return type. An error stays an error and never becomes
// the empty optional, which would read as "no such task".
LifecycleResult<std::optional<MaintenanceOutcome>> as_optional(LifecycleResult<MaintenanceOutcome> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return std::optional<MaintenanceOutcome>(std::move(result).value());
}

// True only for a descriptor the catalog still holds with status Deleted. A branch the catalog
// does not know gives false and is left to the caller's later lookups.
bool branch_deleted(const LifecycleBranchCatalog& catalog, const core::BranchId& branch_id) {
  auto descriptor = catalog.lookup(branch_id);
  return descriptor.has_value() && descriptor->status == LifecycleBranchStatus::Deleted;
}

}  // namespace

// Records a deferral without doing any work: the executor finishes only tasks it has started, so
// the task is started and at once finished as deferred. A task that can no longer be started is an
// error here, whereas skip_if_target_deleted answers that case with an empty optional.
LifecycleResult<MaintenanceOutcome> DurableInlineMaintenance::defer_started_task_for_publish_busy(
    uint64_t task_id, MaintenanceTaskKind kind) {
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(task_id)));
  if (!started.has_value()) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task is no longer startable"));
  }
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome outcome, runtime_.executor_.finish_started(
                                                          *started, MaintenanceOutcome::deferred(kind, kPublishBusy)));
  DurableMaintenanceQueue(runtime_).record_recovery_health(outcome.recovery_health);
  return outcome;
}

// Flushes every branch the task's scope covers as one unit. All publish slots are taken first,
// then the WAL step runs, then the executor runs the task, and last each covered branch gets a new
// read snapshot. An empty result means the task was not queued or the executor did not run it.
LifecycleResult<std::optional<MaintenanceOutcome>> DurableInlineMaintenance::run_flush_maintenance_task(
    uint64_t task_id) {
  const std::optional<MaintenanceTask> task = find_queued_task(runtime_.executor_, task_id, MaintenanceTaskKind::Flush);
  if (!task.has_value()) return std::nullopt;
  // Only a branch scope names a single target that can be checked for deletion; for other scopes
  // the branches come from the catalog lookup below.
  if (task->request.scope.tag == MaintenanceTaskScope::Tag::Branch) {
    auto skipped = skip_if_target_deleted(task_id, MaintenanceTaskKind::Flush, task->request.scope.branch_id);
    // Passes on both an error and a recorded deferral. The flush continues only on a success that
    // holds nothing.
    if (!skipped || skipped->has_value()) return skipped;
  }
  MORVEX_ASSIGN_OR_RETURN(const std::vector<LifecycleBranchDescriptor> covered,
                          flush_branch_descriptors_for_scope(runtime_.branches_.catalog, task->request.scope));
  // The guards live until the function returns, so the slots stay held through the flush and the
  // snapshot publication. It is all or nothing: with three covered branches and the third one
  // busy, the two guards already taken are dropped and the whole task is deferred, with no branch
  // flushed.
  std::vector<BranchPublishGuard> guards;
  guards.reserve(covered.size());
  for (const LifecycleBranchDescriptor& descriptor : covered) {
    std::optional<BranchPublishGuard> guard =
        durable::try_acquire_branch_publish_guard(runtime_.commits_, descriptor.branch_id);
    if (!guard.has_value()) {
      guards.clear();  // released before the deferral is recorded
      return as_optional(defer_started_task_for_publish_busy(task_id, MaintenanceTaskKind::Flush));
    }
    guards.push_back(std::move(*guard));
  }
  // Comes before the executor starts the task, so a failure here returns with the task still
  // queued and no table written by this flush.
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  DurableFlushMaintenanceRunner runner = DurableFlushMaintenanceRunner::over(runtime_.branches_);
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceOutcome> outcome,
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner, task_with_id(task_id)));
  // The flush rotated the active memtable and replaced the frozen one with
  // tables: readers must see the new layout, or every commit made into the
  // new active memtable stays invisible to them until something else
  // republishes the branch.
  for (const LifecycleBranchDescriptor& descriptor : covered)
    publish_branch_snapshot(runtime_.branches_, descriptor.branch_id);
  if (outcome.has_value()) DurableMaintenanceQueue(runtime_).record_recovery_health(outcome->recovery_health);
  return outcome;
}

// Compacts one level of one branch. The order matters: scope check, deletion check, publish slot,
// then the branch state, so that the state is fetched and changed only while this call holds the
// slot.
LifecycleResult<std::optional<MaintenanceOutcome>> DurableInlineMaintenance::run_compaction_maintenance_task(
    uint64_t task_id) {
  const std::optional<MaintenanceTask> task =
      find_queued_task(runtime_.executor_, task_id, MaintenanceTaskKind::Compaction);
  if (!task.has_value()) return std::nullopt;
  // Checked before the scope's branch and level are read, since the level has a meaning only for a
  // table-level scope.
  if (task->request.scope.tag != MaintenanceTaskScope::Tag::TableLevel) {
    return std::unexpected(LifecycleError::maintenance_task_failed("compaction task must target a table level"));
  }
  const core::BranchId branch_id = task->request.scope.branch_id;
  const uint8_t level = task->request.scope.level;
  {
    auto skipped = skip_if_target_deleted(task_id, MaintenanceTaskKind::Compaction, branch_id);
    if (!skipped || skipped->has_value()) return skipped;
  }
  std::optional<BranchPublishGuard> guard = durable::try_acquire_branch_publish_guard(runtime_.commits_, branch_id);
  if (!guard.has_value()) {
    return as_optional(defer_started_task_for_publish_busy(task_id, MaintenanceTaskKind::Compaction));
  }
  // The registry entry supplies the generation that branch_state_mut asks for; the queued task is
  // not the source of it. The pointer must be tested first, because find returns null for an
  // unregistered branch.
  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  // May be empty. The runner is built either way and takes the proof over by move.
  std::optional<branch::BranchCompactionPruningProof> proof =
      build_version_pruning_for_compaction(runtime_.branches_, branch_id);
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
  // The runner works on the catalog's own state through a reference, so it must not outlive this
  // call or the guard above. Its last argument is the registry of objects a running sweep has
  // claimed, which an install must not adopt.
  DurableCompactionMaintenanceRunner runner(runtime_.plan_.config.compaction_io_policy, std::move(proof),
                                            DurableTableWriteSettings::from_config(runtime_.plan_.config), *state,
                                            runtime_.branches_.table_objects, runtime_.branches_.table_manifests,
                                            runtime_.branches_.durable_tables, runtime_.branches_.ledger,
                                            *runtime_.in_flight_sweep_);
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceOutcome> outcome,
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner, task_with_id(task_id)));
  // Republished whatever the outcome was, so readers move to the branch's current layout even when
  // the caller gets a deferral or an empty result.
  publish_branch_snapshot(runtime_.branches_, branch_id);
  // Requested after the new snapshot is out, and only under the automatic policy. The flush and
  // materialization runners here make no such request.
  if (runtime_.plan_.config.cache_preheat_policy == CachePreheatPolicy::Automatic) {
    runtime_.preheat_.request();
  }
  if (outcome.has_value()) follow_up_table_rewrite(*outcome, branch_id, level, true);
  return outcome;
}

// Turns one inherited layer of a branch into the branch's own tables. It follows the compaction
// path with the publish slot held throughout, but also runs the WAL step, and it does so before
// the executor starts the task.
LifecycleResult<std::optional<MaintenanceOutcome>> DurableInlineMaintenance::run_materialization_maintenance_task(
    uint64_t task_id) {
  const std::optional<MaintenanceTask> task =
      find_queued_task(runtime_.executor_, task_id, MaintenanceTaskKind::Materialization);
  if (!task.has_value()) return std::nullopt;
  if (task->request.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  const core::BranchId branch_id = task->request.scope.branch_id;
  std::optional<BranchPublishGuard> guard = durable::try_acquire_branch_publish_guard(runtime_.commits_, branch_id);
  if (!guard.has_value()) {
    return as_optional(defer_started_task_for_publish_busy(task_id, MaintenanceTaskKind::Materialization));
  }
  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  DurableMaterializationMaintenanceRunner runner(*state, runtime_.branches_.table_objects,
                                                 runtime_.branches_.table_manifests, runtime_.branches_.durable_tables,
                                                 runtime_.branches_.ledger, *runtime_.in_flight_sweep_);
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceOutcome> outcome,
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner, task_with_id(task_id)));
  // Readers must stop reading through the inherited layer it replaced: the
  // sweep may reclaim that layer's tables once nothing references them.
  publish_branch_snapshot(runtime_.branches_, branch_id);
  // The level is read only when a compaction is requeued, so with the flag false the 0 has no
  // effect.
  if (outcome.has_value()) follow_up_table_rewrite(*outcome, branch_id, 0, false);
  return outcome;
}

// Queues what a finished rewrite makes necessary. The two checks are independent: a preempted
// compaction is queued again, and a completed rewrite asks for a sweep and a new look at branch
// health. An outcome that is neither queues nothing.
void DurableInlineMaintenance::follow_up_table_rewrite(const MaintenanceOutcome& outcome,
                                                       const core::BranchId& branch_id, uint8_t level,
                                                       bool compaction) {
  if (compaction && table_rewrite_outcome_was_flush_preempted(outcome)) {
    requeue_flush_preempted_compaction(branch_id, level);
  }
  // Enqueue results are dropped on purpose here and in the requeue below: the rewrite has already
  // finished, and a refused follow-up must not change the outcome its caller receives.
  if (outcome.is_completed()) {
    // What the rewrite replaced may now be unreachable; the sweep decides.
    [[maybe_unused]] auto queued = DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::table_object_retention(branch_id));
    // One rewrite seldom heals a branch that fell far behind.
    DurableBackground(runtime_).resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
  }
}

// Queues the flush that got in the way and then the same compaction again. A preempted compaction
// of level 3, for example, leads to a flush of the branch and a new compaction of level 3. The
// compaction is requested even if the flush was refused.
void DurableInlineMaintenance::requeue_flush_preempted_compaction(const core::BranchId& branch_id, uint8_t level) {
  [[maybe_unused]] auto flush =
      DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::flush(branch_id));
  [[maybe_unused]] auto compaction =
      DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::compaction(branch_id, level));
}

// Has three answers: an empty success tells the caller to carry on, an outcome says the task was
// finished here as deferred, and an error is passed through. Callers must return on the last two,
// because the task is then no longer theirs to run.
LifecycleResult<std::optional<MaintenanceOutcome>> DurableInlineMaintenance::skip_if_target_deleted(
    uint64_t task_id, MaintenanceTaskKind kind, const core::BranchId& branch_id) {
  if (!branch_deleted(runtime_.branches_.catalog, branch_id)) return std::nullopt;
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(task_id)));
  if (!started.has_value()) return std::nullopt;
  auto finished = runtime_.executor_.finish_started(*started, MaintenanceOutcome::deferred(kind, kTargetDeleted));
  // Health is recorded only when finishing succeeded, since a failed finish carries no outcome to
  // read it from; the error itself still reaches the caller below.
  if (finished) DurableMaintenanceQueue(runtime_).record_recovery_health(finished->recovery_health);
  return as_optional(std::move(finished));
}

// The commit path's hook of the runtime that this part answers.
LifecycleResult<MaintenanceOutcome> LifecycleDurableLocalRuntime::run_inline_maintenance_task(MaintenanceTaskKind kind, uint64_t task_id) {
  return DurableInlineMaintenance(*this).run_inline_maintenance_task(kind, task_id);
}

}  // namespace morvex::storage::lifecycle::durable
