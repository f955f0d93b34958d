// The reads the in-memory runtime answers itself.
#include "storage/lifecycle/cache/cache_runtime.h"

#include <utility>

namespace morvex::storage::lifecycle {

// Requires Open before it touches the catalog, so a read during or after close is refused. The
// view is captured from the branch's current state, not taken from the published snapshots.
LifecycleResult<branch::BranchReadView> LifecycleCacheRuntime::read_view_for_branch(
    const core::BranchId& branch_id) const {
  MORVEX_TRY(require_open());
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog_.branch_state(branch_id));
  auto view = state->capture_read_view();
  if (!view) return std::unexpected(cache::branch_error(std::move(view).error()));
  return std::move(view).value();
}

}  // namespace morvex::storage::lifecycle
