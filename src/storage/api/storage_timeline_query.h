// The answers of the storage API's timeline queries, and the operations on a
// captured branch read view that they and the bounded reads share: the
// branch's commit timeline from its retained index or derived from its own
// rows (seeding the index when it could not answer), the retained-history
// check of a history cursor, the wall-clock instants of versions and the
// commit in force at a wall-clock instant.
//
// All run on the caller's thread over an immutable view; the retained
// timeline takes its own read-write lock inside each of its operations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/time.h"
#include "core/version.h"
#include "storage/api/storage_api_error.h"
#include "storage/branch/branch_read_view.h"
#include "storage/commit/commit_timeline.h"
#include "storage/timeline_index.h"

namespace morvex::storage::api {

// The four bounds of a branch's timeline; all absent for a branch without commits.
struct StorageTimelineBounds {
  std::optional<uint64_t> earliest_timestamp;
  std::optional<uint64_t> latest_timestamp;
  std::optional<uint64_t> earliest_version;
  std::optional<uint64_t> latest_version;
  bool operator==(const StorageTimelineBounds&) const = default;
};

// The commit in force at a wall-clock instant.
struct WallClockResolution {
  uint64_t commit_version = 0;
  // The commit timestamp.
  uint64_t timestamp = 0;
  // The commit's wall-clock instant.
  uint64_t committed_at = 0;
  bool operator==(const WallClockResolution&) const = default;
};

// The timeline derived from the view's own timeline rows (no wall-clock instants).
ApiResult<storage::commit::CommitTimelineView> timeline_view_from_read_view(const branch::BranchReadView& view);

// Hands derived entries to the retained timeline as undated entries; the
// timeline decides whether it takes them.
void seed_retained_timeline(const RetainedCommitTimeline& timeline,
                            std::span<const storage::commit::CommitTimelineEntry> entries);

// The retained index when it can answer, else the derived timeline (which
// then seeds the index). Carries no wall-clock instants.
ApiResult<storage::commit::CommitTimelineView> timeline_view_or_index(const branch::BranchReadView& view);

// RetainedHistoryUnavailable "commit version is outside retained history"
// below the earliest retained commit or the view's retained floor; a version
// above the latest commit passes.
ApiResult<void> require_version_retained(const branch::BranchReadView& view, core::CommitVersion version);

// One optional instant per requested version, in request order.
std::vector<std::optional<uint64_t>> timeline_committed_at_for_versions(const branch::BranchReadView& view,
                                                                        std::span<const uint64_t> versions);

// The commit in force at `instant`, or TimestampHistoryUnavailable saying why not.
ApiResult<WallClockResolution> timeline_resolve_wall_clock(const branch::BranchReadView& view, uint64_t instant);

}  // namespace morvex::storage::api
