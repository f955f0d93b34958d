// CacheViews: the views published for the lock-free readers. A publication
// that cannot capture leaves the previous view in place, so readers always
// find a consistent (if older) view of every live branch.
#include <memory>

#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::lifecycle {

void CacheViews::publish_branch_snapshot(const core::BranchId& branch_id) {
  auto state = runtime_.catalog_.branch_state(branch_id);
  if (!state) return;
  auto snapshot = (*state)->capture_snapshot();
  if (!snapshot) return;
  runtime_.publisher_.publish_view(branch_id,
                                   std::make_shared<const branch::BranchReadView>(std::move(snapshot).value()));
}

void CacheViews::republish_all_branch_snapshots() {
  for (const LifecycleBranchDescriptor& descriptor : runtime_.catalog_.list_branches(false)) {
    publish_branch_snapshot(descriptor.branch_id);
  }
}

LifecycleResult<bool> CacheViews::republish_branch_snapshot_after_rotation(const core::BranchId& branch_id,
                                                                           uint64_t frozen_before) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, runtime_.catalog_.branch_state(branch_id));
  if (state->frozen().size() == frozen_before) return false;
  publish_branch_snapshot(branch_id);
  return true;
}

}  // namespace morvex::storage::lifecycle
