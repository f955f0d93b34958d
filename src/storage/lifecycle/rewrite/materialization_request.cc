// Materialization requests from queued tasks, and the binding at enqueue.
#include "storage/lifecycle/rewrite/materialization_request.h"

#include "storage/branch/branch_materializer.h"
#include "storage/lifecycle/rewrite/compaction_request.h"

namespace morvex::storage::lifecycle {

// The prefix is checked first, for both kinds of request, because the positional branch below
// fills the fields by hand and has no check of its own.
LifecycleResult<branch::BranchMaterializationRequest> LifecycleMaterializationRequest::branch_request() const {
  if (auto refusal = output_identity_prefix_refusal(output_identity_prefix)) {
    return std::unexpected(LifecycleError::branch_runtime_failed(
        branch::BranchRuntimeError(branch::branch_error::InvalidConfig{"output_identity_prefix", *refusal})));
  }
  // A handle takes precedence: the request's own branch_id and layer_index are then ignored.
  if (handle) {
    auto request = branch::BranchMaterializationRequest::from_handle(*handle, output_identity_prefix);
    if (!request) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(request.error())));
    return std::move(*request);
  }
  // Names the layer by position only; no source or fork version is set that could tell whether
  // another layer has moved there.
  branch::BranchMaterializationRequest request;
  request.output_identity_prefix = output_identity_prefix;
  request.branch_id = branch_id;
  request.layer_index = layer_index;
  return request;
}

LifecycleResult<LifecycleMaterializationRequest> materialization_request_from_maintenance_task(
    const MaintenanceTaskRequest& task) {
  if (task.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  if (task.kind != MaintenanceTaskKind::Materialization) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task is not a materialization task"));
  }
  LifecycleMaterializationRequest request;
  request.branch_id = task.scope.branch_id;
  // Kept from the scope even for a bound task, where the handle below carries the binding's own
  // index and decides which layer is meant.
  request.layer_index = static_cast<size_t>(task.scope.layer_index);
  const std::string branch = branch_component(task.scope.branch_id);
  if (const auto& binding = task.materialization_binding) {
    request.handle = branch::BranchMaterializationHandle{binding->branch_id, binding->layer_identity.source_branch_id,
                                                         binding->layer_identity.fork_version,
                                                         static_cast<size_t>(binding->layer_index)};
    // Named after the layer's identity, so the prefix stays the same when the layer moves: fork
    // version 7 ends in "-fork-7" whether the layer sits at index 2 or 1. An unbound task has only
    // its position, and index 2 ends in "-layer-2".
    request.output_identity_prefix = "maintenance-materialization-" + branch + "-source-" +
                                     branch_component(binding->layer_identity.source_branch_id) + "-fork-" +
                                     std::to_string(binding->layer_identity.fork_version.get());
  } else {
    request.output_identity_prefix =
        "maintenance-materialization-" + branch + "-layer-" + std::to_string(task.scope.layer_index);
  }
  // The built request is thrown away; the call is made for its checks, so a bad prefix or handle
  // fails here and not when the task runs.
  MORVEX_TRY(request.branch_request());
  return request;
}

LifecycleResult<MaintenanceTaskRequest> bind_materialization_task_for_enqueue(branch::BranchLocalState& state,
                                                                              MaintenanceTaskRequest task) {
  // A task that is already bound passes through unchanged. Binding it again by position could pin
  // it to a different layer that has since moved to that index.
  if (task.kind != MaintenanceTaskKind::Materialization || task.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer ||
      task.materialization_binding) {
    return task;
  }
  if (task.scope.branch_id != state.branch_id()) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("materialization task branch must match runtime branch"));
  }
  // A layer that is not there (yet) is left to the runner, which serves the
  // task by position and reports that nothing was inherited.
  if (task.scope.layer_index >= state.inherited().size()) return task;
  // Enqueueing therefore changes the live state: the mark supplies the handle whose source
  // identity the task is bound to, and later moves of the layer no longer matter.
  auto mark =
      branch::BranchMaterializer(state).mark_inherited_layer_materializing(static_cast<size_t>(task.scope.layer_index));
  if (!mark) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(mark.error())));
  const auto& handle = mark->handle;
  task.materialization_binding = MaterializationBinding{handle.branch_id, handle.layer_index, handle.source_identity()};
  // Validated with the binding in place. If this fails the task is not returned, but the layer
  // stays marked.
  MORVEX_TRY(task.validate());
  return task;
}

std::string debug_string(const LifecycleMaterializationRequest& r) {
  return "LifecycleMaterializationRequest { handle: " +
         (r.handle ? "Some(" + branch::debug_string(*r.handle) + ")" : std::string("None")) +
         ", output_identity_prefix: \"" + r.output_identity_prefix + "\", branch_id: " +
         core::debug_string(r.branch_id) + ", layer_index: " + std::to_string(r.layer_index) +
         ", report_manifest_debt: " + (r.report_manifest_debt ? "true" : "false") + " }";
}

}  // namespace morvex::storage::lifecycle
