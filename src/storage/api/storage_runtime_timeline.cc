// The runtime object's timeline queries: each captures the branch's read view
// under the runtime lock (so a missing or deleted branch is refused by the
// lifecycle runtime) and answers from that view without the lock.
#include <utility>

#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_timeline_query.h"

namespace morvex::storage::api {

// The lock is held only while the lambda runs. The view it returns is used by the queries below
// after the lock is released, so a slow timeline derivation does not hold up other users of the
// runtime.
ApiResult<branch::BranchReadView> StorageRuntime::read_view_for_branch(const core::BranchId& branch_id) const {
  return detail::with_locked_runtime(*this, RuntimeOperation::Read,
                                     [&](auto& runtime) -> ApiResult<branch::BranchReadView> {
                                       auto view = runtime.read_view_for_branch(branch_id);
                                       // The lifecycle error is translated here, once, so the
                                       // queries below can pass a failure on unchanged as an API
                                       // error.
                                       if (!view) return std::unexpected(map_lifecycle_error(std::move(view).error()));
                                       return std::move(view).value();
                                     });
}

ApiResult<storage::commit::CommitTimelineView> StorageRuntime::timeline_view(const core::BranchId& branch_id) const {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReadView view, read_view_for_branch(branch_id));
  return timeline_view_or_index(view);
}

ApiResult<StorageTimelineBounds> StorageRuntime::timeline_bounds(const core::BranchId& branch_id) const {
  MORVEX_ASSIGN_OR_RETURN(storage::commit::CommitTimelineView timeline, timeline_view(branch_id));
  // All four bounds are read from one timeline built over one view, so they describe the same
  // moment. A bound the timeline lacks stays nullopt rather than becoming 0, which would read as a
  // real value.
  StorageTimelineBounds bounds;
  if (timeline.earliest_timestamp()) bounds.earliest_timestamp = timeline.earliest_timestamp()->get();
  if (timeline.latest_timestamp()) bounds.latest_timestamp = timeline.latest_timestamp()->get();
  if (timeline.earliest_version()) bounds.earliest_version = timeline.earliest_version()->get();
  if (timeline.latest_version()) bounds.latest_version = timeline.latest_version()->get();
  return bounds;
}

ApiResult<std::vector<std::optional<uint64_t>>> StorageRuntime::commit_instants(
    std::span<const uint64_t> versions, const core::BranchId& branch_id) const {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReadView view, read_view_for_branch(branch_id));
  // Only capturing the view can fail here. An instant that is not known comes back as nullopt in
  // its slot, so asking for versions 5 and 9 yields two slots either way.
  return timeline_committed_at_for_versions(view, versions);
}

ApiResult<WallClockResolution> StorageRuntime::resolve_wall_clock(const core::BranchId& branch_id,
                                                                  uint64_t instant) const {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReadView view, read_view_for_branch(branch_id));
  return timeline_resolve_wall_clock(view, instant);
}

}  // namespace morvex::storage::api
