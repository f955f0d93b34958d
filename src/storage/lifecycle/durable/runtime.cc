// What the durable runtime's front answers itself: the read views and the
// last commit timestamp.
#include "storage/lifecycle/durable/runtime.h"

#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/branch_publication.h"

namespace morvex::storage::lifecycle::durable {

LifecycleResult<branch::BranchReadView> LifecycleDurableLocalRuntime::read_view_for_branch(
    const core::BranchId& branch_id) const {
  // The `durable::` qualifier is required: inside a member, the unqualified name finds the member
  // itself, which hides the free function taking the branch parts.
  return durable::read_view_for_branch(branches_, branch_id);
}

void LifecycleDurableLocalRuntime::republish_all_branch_snapshots() { durable::republish_all_branch_snapshots(branches_); }

core::Timestamp LifecycleDurableLocalRuntime::last_commit_timestamp() const {
  // The allocator's floor comes first because it can be newer than the value fixed at open: floor
  // 50 with 40 at open gives 50, no floor gives 40.
  if (const auto floor = commits_.allocator.timestamp_floor(); floor.has_value()) return *floor;
  if (last_commit_timestamp_at_open_.has_value()) return *last_commit_timestamp_at_open_;
  return core::Timestamp(1);
}

}  // namespace morvex::storage::lifecycle::durable
