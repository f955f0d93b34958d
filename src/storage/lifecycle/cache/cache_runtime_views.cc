// Read views of the in-memory runtime: the fresh view a caller asks for under
// the runtime mutex, and the views published for the lock-free readers. A
// publication that cannot capture leaves the previous view in place, so
// readers always find a consistent (if older) view of every live branch.
#include <memory>

#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::lifecycle {

LifecycleResult<branch::BranchReadView> LifecycleCacheRuntime::read_view_for_branch(
    const core::BranchId& branch_id) const {
  MORVEX_TRY(require_open());
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog_.branch_state(branch_id));
  auto view = state->capture_read_view();
  if (!view) return std::unexpected(cache::branch_error(std::move(view).error()));
  return std::move(view).value();
}

void LifecycleCacheRuntime::publish_branch_snapshot(const core::BranchId& branch_id) {
  auto state = catalog_.branch_state(branch_id);
  if (!state) return;
  auto snapshot = (*state)->capture_snapshot();
  if (!snapshot) return;
  publisher_.publish_view(branch_id, std::make_shared<const branch::BranchReadView>(std::move(snapshot).value()));
}

void LifecycleCacheRuntime::republish_all_branch_snapshots() {
  for (const LifecycleBranchDescriptor& descriptor : catalog_.list_branches(false)) {
    publish_branch_snapshot(descriptor.branch_id);
  }
}

LifecycleResult<bool> LifecycleCacheRuntime::republish_branch_snapshot_after_rotation(const core::BranchId& branch_id,
                                                                                      uint64_t frozen_before) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog_.branch_state(branch_id));
  if (state->frozen().size() == frozen_before) return false;
  publish_branch_snapshot(branch_id);
  return true;
}

}  // namespace morvex::storage::lifecycle
