// What the lifecycle layer asks of a materialization: turn one inherited layer
// of a branch into tables of its own. A task is bound to its layer when it is
// queued (the layer is marked materializing and its identity recorded), so the
// request made from a bound task names that exact layer, and its outputs a
// name derived from the layer's source and fork version that a retry repeats.
//
// Plain values; the enqueue binding changes the branch state and runs under
// the runtime lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"

namespace morvex::storage::lifecycle {

struct LifecycleMaterializationRequest {
  // The layer the task was bound to when it was queued; absent for an unbound
  // task, which is served by position alone.
  std::optional<branch::BranchMaterializationHandle> handle;
  std::string output_identity_prefix;
  core::BranchId branch_id;
  // Position among the branch's inherited layers, nearest first.
  size_t layer_index = 0;
  // Set by the durable close runner before an in-memory materialization.
  bool report_manifest_debt = false;

  bool by_handle() const { return handle.has_value(); }

  // The branch request: by handle (with the layer's expected source and fork
  // version) or by position. A prefix that is empty or not one name component
  // is the branch runtime's InvalidConfig on "output_identity_prefix", wrapped.
  LifecycleResult<branch::BranchMaterializationRequest> branch_request() const;

  bool operator==(const LifecycleMaterializationRequest&) const = default;
};

std::string debug_string(const LifecycleMaterializationRequest& request);

// The request of a queued materialization task: a bound task is named
// "maintenance-materialization-<branch>-source-<source>-fork-<fork>", an
// unbound one "maintenance-materialization-<branch>-layer-<index>".
// MaintenanceTaskFailed for a task that is not a materialization of an
// inherited layer.
LifecycleResult<LifecycleMaterializationRequest> materialization_request_from_maintenance_task(
    const MaintenanceTaskRequest& task);

// The task as it should be queued: a materialization of an existing inherited
// layer of this branch, not yet bound, has its layer marked materializing and
// is bound to it; any other task comes back unchanged.
LifecycleResult<MaintenanceTaskRequest> bind_materialization_task_for_enqueue(branch::BranchLocalState& state,
                                                                              MaintenanceTaskRequest task);

}  // namespace morvex::storage::lifecycle
