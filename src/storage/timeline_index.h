// The retained commit timeline of one branch: its commits as (version,
// commit timestamp, optional wall-clock instant) in version order, kept in
// memory so that time travel and timeline copies need not read the persisted
// timeline rows. It answers only when it can trust itself (the `complete` and
// `monotonic` flags); otherwise it says so and the caller falls back to the
// persisted rows and reseeds it.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "core/version.h"

namespace morvex::storage {

// One commit of a branch. Dated when `committed_at` is known.
struct RetainedTimelineEntry {
  std::optional<core::Timestamp> committed_at;
  core::CommitVersion commit_version;
  core::Timestamp commit_timestamp;

  bool operator==(const RetainedTimelineEntry&) const = default;
};

std::string debug_string(const RetainedTimelineEntry& entry);

// An upper bound on versions (the reading view's visible version); none means
// every retained entry.
using TimelineVersionBound = std::optional<core::CommitVersion>;

enum class TimelineVersionAnswerKind {
  CannotAnswer,        // the caller must consult the persisted timeline rows
  NoCommitAtVersion,
  Found,
};
std::string_view name(TimelineVersionAnswerKind kind);

struct TimelineVersionAnswer {
  TimelineVersionAnswerKind kind = TimelineVersionAnswerKind::CannotAnswer;
  std::optional<core::Timestamp> commit_timestamp;  // set only for Found

  bool operator==(const TimelineVersionAnswer&) const = default;
};

enum class TimelineInstantLookupKind {
  Unavailable,
  Empty,
  BeforeFirst,
  AfterLast,  // entry: the last entry within the bound
  Found,      // entry: the last entry at or before the instant
};
std::string_view name(TimelineInstantLookupKind kind);

struct TimelineInstantLookup {
  TimelineInstantLookupKind kind = TimelineInstantLookupKind::Unavailable;
  std::optional<RetainedTimelineEntry> entry;  // set for AfterLast and Found

  bool operator==(const TimelineInstantLookup&) const = default;
};

enum class WallClockResolutionKind {
  Unavailable,
  NoDatedCommits,
  InconsistentDating,
  AfterLatestDatedCommit,
  BeforeFirstDatedCommitEarlierHistoryUndated,
  BeforeFirstDatedCommit,
  Resolved,  // entry: the resolved commit
};
std::string_view name(WallClockResolutionKind kind);

struct WallClockResolution {
  WallClockResolutionKind kind = WallClockResolutionKind::Unavailable;
  std::optional<RetainedTimelineEntry> entry;  // set only for Resolved

  bool operator==(const WallClockResolution&) const = default;
};

// Shared (by std::shared_ptr) between a branch state and its read views. Any
// thread may call any method: writers (observe, seed_from_scan,
// mark_complete_from_birth) hold `mutex_` exclusively, readers hold it shared
// for one call and copy out what they return; `mutex_` guards every field.
class RetainedCommitTimeline {
 public:
  // Empty, monotonic, not complete.
  RetainedCommitTimeline() = default;
  RetainedCommitTimeline(const RetainedCommitTimeline&) = delete;
  RetainedCommitTimeline& operator=(const RetainedCommitTimeline&) = delete;

  // Records a commit after it was applied to the branch. Never sets a flag.
  void observe(core::CommitVersion version, core::Timestamp commit_timestamp);
  // The same, then record_commit_instant(version, *instant) when an instant
  // is given, under one hold of the lock: a commit that carries its
  // wall-clock instant is observed and dated at once.
  void observe(core::CommitVersion version, core::Timestamp commit_timestamp, std::optional<core::Timestamp> instant);

  // Merges entries read from persisted rows, a snapshot or a parent branch (in
  // version order) and marks the timeline complete. A seed that contradicts
  // the retained entries is dropped silently, leaving everything unchanged.
  void seed_from_scan(std::span<const RetainedTimelineEntry> scanned);

  // Marks a timeline without entries complete (a branch born empty).
  void mark_complete_from_birth();
  // Clears the complete flag, keeping the entries: a timeline that must be
  // completed from another source (a forked branch's parent) before it answers.
  void mark_incomplete();

  // Dates a retained commit with the caller's wall-clock instant. An entry
  // already dated with another instant makes the list untrustworthy (clears
  // `complete`); a version without an entry is ignored.
  void record_commit_instant(core::CommitVersion version, core::Timestamp instant);

  // Entries at or below `version`; none when not complete.
  std::optional<std::vector<RetainedTimelineEntry>> snapshot_entries(core::CommitVersion version) const;
  // Entries within `bound`; none when not complete.
  std::optional<std::vector<RetainedTimelineEntry>> materialized_entries(TimelineVersionBound bound) const;

  TimelineVersionAnswer timestamp_for_version(core::CommitVersion version, TimelineVersionBound bound) const;
  // By commit timestamp.
  TimelineInstantLookup lookup_at_or_before(core::Timestamp instant, TimelineVersionBound bound) const;
  // By wall-clock instant (`committed_at`).
  WallClockResolution resolve_wall_clock(core::Timestamp instant, TimelineVersionBound bound) const;
  // None when not complete; otherwise one answer per requested version, in
  // order: the retained entry's instant, or none when absent or undated.
  std::optional<std::vector<std::optional<core::Timestamp>>> committed_at_for_versions(
      std::span<const core::CommitVersion> versions, TimelineVersionBound bound) const;

  bool complete() const;
  bool monotonic() const;
  size_t entry_count() const;

 private:
  // Number of leading entries within `bound` (a partition point).
  size_t bounded_count(TimelineVersionBound bound) const;
  // observe and record_commit_instant with the lock held.
  void observe_locked(core::CommitVersion version, core::Timestamp commit_timestamp);
  void record_commit_instant_locked(core::CommitVersion version, core::Timestamp instant);

  mutable std::shared_mutex mutex_;
  std::vector<RetainedTimelineEntry> entries_;
  bool monotonic_ = true;
  bool complete_ = false;
};

}  // namespace morvex::storage
