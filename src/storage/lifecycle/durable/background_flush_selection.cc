// The first selector of a background turn: starts the most urgent queued
// flush of one branch and captures what its off-lock build needs, or decides
// the task's fate at once when it cannot run. The rotation of the active
// memtable happens here, under the lock, so the build's copy of the branch
// state already holds every memtable it is to write.
#include <chrono>
#include <utility>

#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/flush_request.h"

namespace morvex::storage::lifecycle::durable {

DurableBackgroundStepResult DurableBackground::start_next_background_flush_maintenance() {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::Flush));
  if (!index.has_value()) return std::nullopt;
  // A global flush writes every branch at once; it is left to close and
  // explicit maintenance.
  if (runtime_.executor_.queued()[*index].request.scope.tag != MaintenanceTaskScope::Tag::Branch) return std::nullopt;
  const uint64_t task_id = runtime_.executor_.queued()[*index].id;
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(task_id)));
  if (!started.has_value()) return std::nullopt;  // the flush lane is busy
  const MaintenanceTask& task = *started;
  const core::BranchId branch_id = task.request.scope.branch_id;
  const auto selected_at = std::chrono::steady_clock::now();

  if (runtime_.branches_.catalog.branch_is_deleted(branch_id)) {
    return finish_selected_task(runtime_, task, target_deleted_outcome(MaintenanceTaskKind::Flush));
  }
  MORVEX_ASSIGN_OR_RETURN(FlushDrainRequest request,
                          flush_drain_request_for_branch_from_maintenance_task(task.request, branch_id));
  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) {
    return finish_selected_task(
        runtime_, task,
        failed_with_source(MaintenanceTaskKind::Flush,
                           commit_error(commit::CommitRuntimeError::branch_not_found(branch_id))));
  }
  auto writable = runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation);
  if (!writable) {
    return finish_selected_task(runtime_, task,
                                failed_with_source(MaintenanceTaskKind::Flush, std::move(writable).error()));
  }
  branch::BranchLocalState& state = **writable;

  // Rows a write group applied whose visibility is not published yet must
  // not reach a table: a crash would recover them from the table although
  // their group may never become visible.
  if (runtime_.commits_.group_publish_in_flight(branch_id)) {
    return finish_selected_task(
        runtime_, task,
        deferred_with_source(MaintenanceTaskKind::Flush, kWriteGroupPublishInFlight,
                             LifecycleError::invalid_lifecycle_state(kWriteGroupPublishInFlight)));
  }

  auto decision = budget::decide_flush_rotation(runtime_.branches_.ledger, state);
  if (!decision) {
    return finish_selected_task(
        runtime_, task, deferred_with_source(MaintenanceTaskKind::Flush, std::nullopt, std::move(decision).error()));
  }
  if (*decision == budget::FlushRotationDecision::RotateActive && state.rotate_active().is_rotated()) {
    publish_branch_snapshot(runtime_.branches_, branch_id);
  }

  DurableBackgroundMaintenanceBuild::Flush inputs{
      .task = task,
      .branch_id = branch_id,
      .request = std::move(request),
      .state = state.clone(),
      .handles = DurableBackgroundTableHandles::capture(runtime_),
      .selected_at = selected_at,
  };
  return std::optional<DurableBackgroundMaintenanceStep>(DurableBackgroundMaintenanceStep::build(
      make_step_payload<DurableBackgroundMaintenanceBuild>(DurableBackgroundMaintenanceBuild::flush(std::move(inputs)))));
}

}  // namespace morvex::storage::lifecycle::durable
