// Timeline operations on a captured read view. The retained index answers
// when it trusts itself; otherwise the branch's own timeline rows are the
// truth, and what was derived from them is offered back to the index so the
// next query need not derive again.
#include "storage/api/storage_timeline_query.h"

#include <map>
#include <utility>

#include "storage/api/map_lower_error.h"
#include "storage/branch/branch_key_history.h"

namespace morvex::storage::api {

namespace {

using storage::commit::CommitRuntimeError;
using storage::commit::CommitTimelineEntry;
using storage::commit::CommitTimelineView;

// Shared by the row path and the index path, so a zero version is refused with the same error
// whichever of them supplied the timeline.
StorageApiError zero_version_error() {
  return commit_error(CommitRuntimeError::invalid_timeline_fact("commit version must be nonzero"));
}

// All or nothing: a failed read or a single zero version discards the whole list, so a partial
// timeline is never returned or seeded into the index.
ApiResult<std::vector<CommitTimelineEntry>> derived_entries(const branch::BranchReadView& view) {
  auto pairs = branch::own_commit_timestamps(view);
  if (!pairs) return std::unexpected(branch_error(std::move(pairs).error()));
  std::vector<CommitTimelineEntry> entries;
  entries.reserve(pairs->size());
  for (const auto& [version, timestamp] : *pairs) {  // ascending by version
    if (version.get() == 0) return std::unexpected(zero_version_error());
    entries.push_back({view.branch_id(), version.get(), timestamp.get()});
  }
  return entries;
}

StorageApiError wall_clock_unavailable(const branch::BranchReadView& view, std::string_view reason) {
  return StorageApiError::timestamp_history_unavailable(view.branch_id(), reason);
}

}  // namespace

// Neither consults nor seeds the retained index; timeline_view_or_index falls back to it when the
// view has no index attached.
ApiResult<CommitTimelineView> timeline_view_from_read_view(const branch::BranchReadView& view) {
  MORVEX_ASSIGN_OR_RETURN(std::vector<CommitTimelineEntry> entries, derived_entries(view));
  return CommitTimelineView::from_entries(view.branch_id(), std::move(entries));
}

void seed_retained_timeline(const RetainedCommitTimeline& timeline, std::span<const CommitTimelineEntry> entries) {
  std::vector<RetainedTimelineEntry> scanned;
  scanned.reserve(entries.size());
  for (const CommitTimelineEntry& entry : entries) {
    // The empty first field marks the entry as undated: the derived entries carry a version and a
    // commit timestamp but no wall-clock instant to pass on.
    scanned.push_back({std::nullopt, core::CommitVersion(entry.commit_version), core::Timestamp(entry.timestamp)});
  }
  // Views hold the branch's live timeline read-only, but the timeline is a
  // shared, internally locked object (never created const) whose seeding is
  // exactly the one write a reader is meant to make; a seed that disagrees
  // with what the timeline holds is dropped by the timeline itself.
  const_cast<RetainedCommitTimeline&>(timeline).seed_from_scan(scanned);
}

// There are three paths: no index attached derives from the rows, an index that answers is
// converted entry by entry, and an index that declines is seeded with what the rows gave. A zero
// version in the index is an error and does not fall back to the rows.
ApiResult<CommitTimelineView> timeline_view_or_index(const branch::BranchReadView& view) {
  const auto& attached = view.timeline();
  if (!attached || attached->timeline == nullptr) return timeline_view_from_read_view(view);
  // The view's bound goes with the question because the index is live and shared, while the view
  // is fixed at its capture.
  if (auto materialized = attached->timeline->materialized_entries(view.timeline_bound())) {
    std::vector<CommitTimelineEntry> entries;
    entries.reserve(materialized->size());
    for (const RetainedTimelineEntry& entry : *materialized) {
      if (entry.commit_version.get() == 0) return std::unexpected(zero_version_error());
      entries.push_back({view.branch_id(), entry.commit_version.get(), entry.commit_timestamp.get()});
    }
    return CommitTimelineView::from_entries(view.branch_id(), std::move(entries));
  }
  MORVEX_ASSIGN_OR_RETURN(std::vector<CommitTimelineEntry> entries, derived_entries(view));
  // Seeding must come before the return, which moves the entries away; afterwards the span would
  // cover a moved-from vector.
  seed_retained_timeline(*attached->timeline, entries);
  return CommitTimelineView::from_entries(view.branch_id(), std::move(entries));
}

ApiResult<void> require_version_retained(const branch::BranchReadView& view, core::CommitVersion version) {
  MORVEX_ASSIGN_OR_RETURN(CommitTimelineView timeline, timeline_view_or_index(view));
  // Both limits are exclusive and either one is enough to refuse. With an earliest version of 5
  // and a floor of 8, version 7 is refused by the floor alone, while 8 and 100 pass. A limit that
  // is absent refuses nothing, so with neither present every version passes.
  const bool below_earliest = timeline.earliest_version() && version < *timeline.earliest_version();
  const bool below_floor = view.retained_history_floor() && version < *view.retained_history_floor();
  if (below_earliest || below_floor) {
    return std::unexpected(
        StorageApiError::retained_history_unavailable(view.branch_id(), "commit version is outside retained history"));
  }
  return {};
}

std::vector<std::optional<uint64_t>> timeline_committed_at_for_versions(const branch::BranchReadView& view,
                                                                        std::span<const uint64_t> versions) {
  // Sized up front with every slot empty, so each early return below is already a complete answer
  // that says unknown for every version. That is why this function has no error result.
  std::vector<std::optional<uint64_t>> instants(versions.size());
  const auto& attached = view.timeline();
  if (!attached || attached->timeline == nullptr) return instants;
  std::vector<core::CommitVersion> asked;
  asked.reserve(versions.size());
  for (uint64_t version : versions) asked.emplace_back(version);
  auto found = attached->timeline->committed_at_for_versions(asked, view.timeline_bound());
  // The loop indexes both vectors by the same position, so an answer of another length cannot be
  // matched to the request and is treated as no answer.
  if (!found || found->size() != versions.size()) return instants;
  for (size_t i = 0; i < versions.size(); ++i) {
    if ((*found)[i]) instants[i] = (*found)[i]->get();
  }
  return instants;
}

ApiResult<WallClockResolution> timeline_resolve_wall_clock(const branch::BranchReadView& view, uint64_t instant) {
  const auto& attached = view.timeline();
  // There is no fallback to the branch's rows as in timeline_view_or_index: entries derived from
  // them carry no wall-clock instants, so they could not answer this question.
  if (!attached || attached->timeline == nullptr) {
    return std::unexpected(wall_clock_unavailable(view, "wall-clock history is unavailable on this branch"));
  }
  // The qualifier matters: the unqualified name means this namespace's plain result struct, while
  // the index answers with its own type holding a kind and an entry.
  const storage::WallClockResolution answer =
      attached->timeline->resolve_wall_clock(core::Timestamp(instant), view.timeline_bound());
  switch (answer.kind) {
    case WallClockResolutionKind::Resolved: {
      // The entry is read only for this kind, and the dereference relies on a resolved answer
      // carrying one.
      const RetainedTimelineEntry& entry = *answer.entry;
      // A missing instant becomes 0 here because the result's field is not optional.
      return WallClockResolution{entry.commit_version.get(), entry.commit_timestamp.get(),
                                 entry.committed_at ? entry.committed_at->get() : 0};
    }
    case WallClockResolutionKind::Unavailable:
      return std::unexpected(wall_clock_unavailable(view, "wall-clock history is unavailable on this branch"));
    case WallClockResolutionKind::AfterLatestDatedCommit:
      return std::unexpected(wall_clock_unavailable(view, "wall-clock instant is after the latest dated commit"));
    case WallClockResolutionKind::BeforeFirstDatedCommitEarlierHistoryUndated:
      return std::unexpected(wall_clock_unavailable(
          view, "wall-clock instant is before the first dated commit; earlier history is undated"));
    case WallClockResolutionKind::BeforeFirstDatedCommit:
      return std::unexpected(wall_clock_unavailable(view, "wall-clock instant is before the first dated commit"));
    case WallClockResolutionKind::NoDatedCommits:
      return std::unexpected(wall_clock_unavailable(view, "branch has no commits carrying a wall-clock instant"));
    case WallClockResolutionKind::InconsistentDating:
      return std::unexpected(
          wall_clock_unavailable(view, "branch timeline mixes dated and undated commits inconsistently"));
  }
  // Reached only if the kind matches none of the cases. Leaving out a default lets compilers warn
  // when an enumerator is added without its own reason.
  return std::unexpected(wall_clock_unavailable(view, "wall-clock history is unavailable on this branch"));
}

}  // namespace morvex::storage::api
