// The table rewrite selector of a background turn: starts the best-scored
// queued compaction or materialization and captures its off-lock build, or
// finishes it under the lock when it no longer applies (branch deleted or
// gone, no candidate left, held back by the IO policy, layer already gone).
// Scope errors are refused before the task starts; the errors of the IO
// policy and of preparing a materialization end the turn with the task
// started, as the executor's errors do.
#include <utility>
#include <variant>

#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"
#include "storage/lifecycle/rewrite/materialization_durable_build.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Wraps a captured build as a filled optional, which tells the caller there is a step to run; the
// selector's nullopt means that no rewrite was started.
DurableBackgroundStepResult build_step(DurableBackgroundMaintenanceBuild build) {
  return std::optional<DurableBackgroundMaintenanceStep>(DurableBackgroundMaintenanceStep::build(
      make_step_payload<DurableBackgroundMaintenanceBuild>(std::move(build))));
}

}  // namespace

DurableBackgroundStepResult DurableBackground::start_next_background_table_rewrite_maintenance() {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  // This only picks a task. It is started further down by its id, so the checks in between work on
  // a copy and can still refuse it.
  const std::optional<MaintenanceTask> scored = next_scored_table_rewrite_task();
  if (!scored.has_value()) return std::nullopt;
  const bool compaction = scored->request.kind == MaintenanceTaskKind::Compaction;
  const MaintenanceTaskKind kind = scored->request.kind;
  // The compaction path later reads scope.level without checking the tag again, so it relies on
  // this test.
  if (compaction && scored->request.scope.tag != MaintenanceTaskScope::Tag::TableLevel) {
    return std::unexpected(LifecycleError::maintenance_task_failed("compaction task must target a table level"));
  }
  if (!compaction && scored->request.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  // Matching on the id makes the executor start the very task that was scored and checked, not
  // another one that happens to be queued.
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceTask> started,
      runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(scored->id)));
  if (!started.has_value()) return std::nullopt;  // the rewrite lane is full
  const MaintenanceTask& task = *started;
  const core::BranchId branch_id = task.request.scope.branch_id;

  // A deleted branch ends a compaction as deferred, while a branch missing from the registry ends
  // either kind as failed.
  if (compaction) {
    if (runtime_.branches_.catalog.branch_is_deleted(branch_id)) {
      return finish_selected_task(runtime_, task, target_deleted_outcome(kind));
    }
  } else {
    MORVEX_ASSIGN_OR_RETURN(LifecycleMaterializationRequest request,
                            materialization_request_from_maintenance_task(task.request));
    // The generation is taken from the registry now, not from the task, so the state fetched with
    // it belongs to the branch as currently registered.
    const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
    if (registered == nullptr) {
      return finish_selected_task(
          runtime_, task,
          failed_with_source(kind, commit_error(commit::CommitRuntimeError::branch_not_found(branch_id))));
    }
    auto writable = runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation);
    if (!writable) return finish_selected_task(runtime_, task, failed_with_source(kind, std::move(writable).error()));
    MORVEX_ASSIGN_OR_RETURN(auto begun, begin_durable_materialization_build(**writable, request));
    // Preparing can already settle the task. In that case its outcome finishes the task here and
    // no build leaves the lock; otherwise the variant holds the build that is moved out below.
    if (auto* early = std::get_if<LifecycleMaterializationOutcome>(&begun)) {
      return finish_selected_task(runtime_, task, early->maintenance_outcome());
    }
    // The task is copied into the build, since the reference points into a local that ends with
    // this call.
    return build_step(
        DurableBackgroundMaintenanceBuild::materialization(DurableBackgroundMaintenanceBuild::Materialization{
            .task = task,
            .branch_id = branch_id,
            .build = std::get<DurableMaterializationBuild>(std::move(begun)),
            .handles = DurableBackgroundTableHandles::capture(runtime_),
        }));
  }

  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) {
    return finish_selected_task(
        runtime_, task,
        failed_with_source(kind, commit_error(commit::CommitRuntimeError::branch_not_found(branch_id))));
  }
  // The proof holds only for this moment, so begin_publish_phase tests it again before installing.
  // With a retained_version_floor of 40, a branch whose floor has risen to 45 by then gets its
  // compaction deferred, while a floor still at 40 passes that test. Without a proof the
  // compaction still runs, but pruning is not switched on here.
  std::optional<branch::BranchCompactionPruningProof> proof =
      build_version_pruning_for_compaction(runtime_.branches_, branch_id);
  auto writable = runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation);
  if (!writable) return finish_selected_task(runtime_, task, failed_with_source(kind, std::move(writable).error()));
  const branch::BranchLocalState& state = **writable;

  // The request is worked out from the branch's present tables and the ledger's budget, because
  // the tables may have changed since the task was queued. An error fails the task; an empty
  // result means there is nothing left to compact and defers it.
  auto current = current_compaction_request_from_maintenance_task_with_budget(task.request, state,
                                                                              runtime_.branches_.ledger.budget());
  if (!current) return finish_selected_task(runtime_, task, failed_with_source(kind, std::move(current).error()));
  if (!current->has_value()) {
    return finish_selected_task(runtime_, task, MaintenanceOutcome::deferred(kind, kNoPressureCandidate));
  }
  LifecycleCompactionRequest request = std::move(**current);
  if (proof.has_value()) {
    // The branch refuses a proof on a keep-all request: a proof is carried
    // only to prune.
    request.pruning_proof = std::move(*proof);
    request.prune_rows = true;
  }
  const DurableTableWriteSettings settings = DurableTableWriteSettings::from_config(runtime_.plan_.config);
  request.data_block_bytes = settings.data_block_bytes;
  request.compress_data_blocks = settings.compress_data_blocks;

  const LifecycleCompactionIoPolicy& io_policy = runtime_.plan_.config.compaction_io_policy;
  // Whether a limit exists is passed apart from its value, so a configured limit of 0 arrives as
  // (true, 0) and no limit as (false, 0).
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceOutcome> held_back,
                          defer_compaction_for_resource_policy(state, request, io_policy.max_bytes_per_task.has_value(),
                                                               io_policy.max_bytes_per_task.value_or(0)));
  if (held_back.has_value()) return finish_selected_task(runtime_, task, std::move(*held_back));

  // The build runs without the lock while the branch goes on changing, so it gets its own clone of
  // the state. If the candidate's tables are replaced meanwhile, the install refuses it as stale
  // and the task ends deferred. The level travels along so that a compaction preempted by a flush
  // can be queued again for the same level.
  return build_step(DurableBackgroundMaintenanceBuild::compaction(DurableBackgroundMaintenanceBuild::Compaction{
      .task = task,
      .branch_id = branch_id,
      .level = task.request.scope.level,
      .state = state.clone(),
      .request = std::move(request),
      .handles = DurableBackgroundTableHandles::capture(runtime_),
  }));
}

}  // namespace morvex::storage::lifecycle::durable
