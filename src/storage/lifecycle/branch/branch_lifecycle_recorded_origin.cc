// The branch catalog's setters for what a durable open reads back from the
// branch catalog manifest: an entry's creation version and fork origin, which
// the manifest is the only record of. NotFound for an id without entry.
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"

namespace morvex::storage::lifecycle {

LifecycleResult<void> LifecycleBranchCatalog::set_recorded_created_at(const core::BranchId& branch_id,
                                                                      std::optional<core::CommitVersion> created_at) {
  LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(branch_id));
  entry->descriptor.created_at = created_at;
  return {};
}

LifecycleResult<void> LifecycleBranchCatalog::set_recorded_fork_origin(const core::BranchId& branch_id,
                                                                       LifecycleForkOrigin fork_origin) {
  LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(branch_id));
  entry->descriptor.fork_origin = fork_origin;
  return {};
}

}  // namespace morvex::storage::lifecycle
