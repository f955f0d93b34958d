// The retained commit timeline: bisection over version-ordered entries, the
// version bound applied as a partition point, never by copying.
#include "storage/timeline_index.h"

#include <algorithm>
#include <mutex>

#include "core/enum_names.h"
#include "core/result.h"

namespace morvex::storage {

using core::CommitVersion;
using core::Timestamp;

// Keeps a branch's commits in a vector with strictly increasing versions and answers time-travel
// questions from it by bisection. Public methods take the mutex, exclusively to write and shared
// to read, and the private helpers expect it held. Commits come in through observe, one at a time,
// or through seed_from_scan, which merges a whole list and is what makes a timeline with entries
// complete again. Queries first test the flags, then cut the entries at the version bound, and
// only then search. Contradictory input clears a flag or is dropped, so a query reports that it
// cannot answer rather than guessing.
std::string debug_string(const RetainedTimelineEntry& entry) {
  return "RetainedTimelineEntry { committed_at: " + core::debug_string(entry.committed_at) +
         ", commit_version: " + core::debug_string(entry.commit_version) +
         ", commit_timestamp: " + core::debug_string(entry.commit_timestamp) + " }";
}

constexpr core::EnumName<TimelineVersionAnswerKind> kTimelineVersionAnswerKindNames[] = {
    {TimelineVersionAnswerKind::CannotAnswer, "cannot_answer"},
    {TimelineVersionAnswerKind::NoCommitAtVersion, "no_commit_at_version"},
    {TimelineVersionAnswerKind::Found, "found"},
};
std::string_view name(TimelineVersionAnswerKind kind) {
  return core::enum_name(kTimelineVersionAnswerKindNames, kind, "unknown");
}

constexpr core::EnumName<TimelineInstantLookupKind> kTimelineInstantLookupKindNames[] = {
    {TimelineInstantLookupKind::Unavailable, "unavailable"},
    {TimelineInstantLookupKind::Empty, "empty"},
    {TimelineInstantLookupKind::BeforeFirst, "before_first"},
    {TimelineInstantLookupKind::AfterLast, "after_last"},
    {TimelineInstantLookupKind::Found, "found"},
};
std::string_view name(TimelineInstantLookupKind kind) {
  return core::enum_name(kTimelineInstantLookupKindNames, kind, "unknown");
}

std::string_view name(WallClockResolutionKind kind) {
  switch (kind) {
    case WallClockResolutionKind::Unavailable: return "unavailable";
    case WallClockResolutionKind::NoDatedCommits: return "no_dated_commits";
    case WallClockResolutionKind::InconsistentDating: return "inconsistent_dating";
    case WallClockResolutionKind::AfterLatestDatedCommit: return "after_latest_dated_commit";
    case WallClockResolutionKind::BeforeFirstDatedCommitEarlierHistoryUndated:
      return "before_first_dated_commit_earlier_history_undated";
    case WallClockResolutionKind::BeforeFirstDatedCommit: return "before_first_dated_commit";
    case WallClockResolutionKind::Resolved: return "resolved";
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return "unknown";
}

namespace {

bool version_less(const RetainedTimelineEntry& entry, CommitVersion version) {
  return entry.commit_version < version;
}

}  // namespace

// The caller holds the mutex. Strictly increasing versions make the entries within the bound a
// prefix: with versions 3, 5, 9, a bound of 5 gives 2, a bound of 4 gives 1 and a bound of 2 gives
// 0.
size_t RetainedCommitTimeline::bounded_count(TimelineVersionBound bound) const {
  if (!bound) return entries_.size();
  auto end = std::partition_point(entries_.begin(), entries_.end(), [&](const RetainedTimelineEntry& e) {
    return e.commit_version <= *bound;
  });
  return static_cast<size_t>(end - entries_.begin());
}

void RetainedCommitTimeline::observe(CommitVersion version, Timestamp commit_timestamp) {
  std::unique_lock lock(mutex_);
  observe_locked(version, commit_timestamp);
}

void RetainedCommitTimeline::observe(CommitVersion version, Timestamp commit_timestamp,
                                     std::optional<Timestamp> instant) {
  std::unique_lock lock(mutex_);
  // The entry must exist before it is dated, because dating ignores a version without an entry.
  // Holding the lock across both steps keeps readers from seeing the new commit undated after
  // dated ones, which resolve_wall_clock would report as InconsistentDating.
  observe_locked(version, commit_timestamp);
  if (instant) record_commit_instant_locked(version, *instant);
}

// Only a version above the newest is appended, which keeps the order that the bisections rely on.
// A late version is never inserted in the middle, it can only clear `complete_`.
void RetainedCommitTimeline::observe_locked(CommitVersion version, Timestamp commit_timestamp) {
  if (entries_.empty() || version > entries_.back().commit_version) {
    // Compared before the push, while back() is still the previous commit. Equal timestamps keep
    // the timeline monotonic, only a decrease clears the flag.
    if (!entries_.empty() && commit_timestamp < entries_.back().commit_timestamp) monotonic_ = false;
    entries_.push_back(RetainedTimelineEntry{std::nullopt, version, commit_timestamp});
    return;
  }
  // A commit at or below the newest retained one: it must be one we already
  // hold with the same timestamp, or the list no longer covers the branch.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), version, version_less);
  // Repeating a retained commit with its own timestamp changes nothing. With versions 3, 5, 9
  // retained, observing 4 finds 5 instead and marks the timeline incomplete.
  if (it == entries_.end() || it->commit_version != version || it->commit_timestamp != commit_timestamp) {
    complete_ = false;
  }
}

void RetainedCommitTimeline::record_commit_instant(CommitVersion version, Timestamp instant) {
  std::unique_lock lock(mutex_);
  record_commit_instant_locked(version, instant);
}

void RetainedCommitTimeline::record_commit_instant_locked(CommitVersion version, Timestamp instant) {
  // A commit is dated right after it was observed, so its entry is the
  // newest one: the search over the whole history is only for the others.
  auto it = !entries_.empty() && entries_.back().commit_version == version
                ? entries_.end() - 1
                : std::lower_bound(entries_.begin(), entries_.end(), version, version_less);
  if (it == entries_.end() || it->commit_version != version) return;
  // The first instant stays: the same one again is a no-op, and a different one clears `complete_`
  // without overwriting it.
  if (!it->committed_at) {
    it->committed_at = instant;
  } else if (*it->committed_at != instant) {
    complete_ = false;
  }
}

// The merge is built aside and swapped in only after the last check, so an early return leaves
// entries and flags as they were.
void RetainedCommitTimeline::seed_from_scan(std::span<const RetainedTimelineEntry> scanned) {
  std::unique_lock lock(mutex_);
  std::vector<RetainedTimelineEntry> merged;
  merged.reserve(entries_.size() + scanned.size());
  size_t i = 0;
  size_t j = 0;
  while (i < entries_.size() || j < scanned.size()) {
    // The exhausted side is tested before its element is read, so neither list is indexed past its
    // end.
    if (j == scanned.size() ||
        (i < entries_.size() && entries_[i].commit_version < scanned[j].commit_version)) {
      merged.push_back(entries_[i++]);
    } else if (i == entries_.size() || scanned[j].commit_version < entries_[i].commit_version) {
      merged.push_back(scanned[j++]);
    } else {
      const RetainedTimelineEntry& current = entries_[i++];
      const RetainedTimelineEntry& seen = scanned[j++];
      if (current.commit_timestamp != seen.commit_timestamp) return;  // contradiction: drop the seed
      RetainedTimelineEntry joined = current;
      // An instant from the scan replaces the retained one, while an undated scan entry leaves the
      // retained instant in place.
      if (seen.committed_at) joined.committed_at = seen.committed_at;
      merged.push_back(joined);
    }
  }
  // An unordered or repeating scan shows up here as a non-increasing merge.
  bool monotonic = true;
  for (size_t k = 1; k < merged.size(); ++k) {
    // Versions 5, 3 or 5, 5 in a scan end up adjacent in the wrong order and reject the seed.
    if (merged[k].commit_version <= merged[k - 1].commit_version) return;
    if (merged[k].commit_timestamp < merged[k - 1].commit_timestamp) monotonic = false;
  }
  entries_ = std::move(merged);
  // Recomputed over the merged list. Retained entries all survive with their timestamps, so a
  // decrease seen earlier is still found and a seed cannot turn a non-monotonic timeline
  // monotonic.
  monotonic_ = monotonic;
  complete_ = true;
}

void RetainedCommitTimeline::mark_complete_from_birth() {
  std::unique_lock lock(mutex_);
  // With entries present this does nothing, as commits before the first retained one could be
  // absent.
  if (entries_.empty()) complete_ = true;
}

void RetainedCommitTimeline::mark_incomplete() {
  std::unique_lock lock(mutex_);
  complete_ = false;
}

std::optional<std::vector<RetainedTimelineEntry>> RetainedCommitTimeline::snapshot_entries(
    CommitVersion version) const {
  return materialized_entries(version);
}

std::optional<std::vector<RetainedTimelineEntry>> RetainedCommitTimeline::materialized_entries(
    TimelineVersionBound bound) const {
  std::shared_lock lock(mutex_);
  if (!complete_) return std::nullopt;
  size_t count = bounded_count(bound);
  return std::vector<RetainedTimelineEntry>(entries_.begin(), entries_.begin() + count);
}

TimelineVersionAnswer RetainedCommitTimeline::timestamp_for_version(CommitVersion version,
                                                                    TimelineVersionBound bound) const {
  std::shared_lock lock(mutex_);
  if (!complete_) return {TimelineVersionAnswerKind::CannotAnswer, std::nullopt};
  // Version 0 on an empty timeline falls through and gets NoCommitAtVersion; any other version
  // cannot be judged.
  if (entries_.empty() && version != CommitVersion(0)) return {TimelineVersionAnswerKind::CannotAnswer, std::nullopt};
  // A version past everything retained may exist without having been observed yet.
  if (!entries_.empty() && version > entries_.back().commit_version) {
    return {TimelineVersionAnswerKind::CannotAnswer, std::nullopt};
  }
  auto end = entries_.begin() + bounded_count(bound);
  auto it = std::lower_bound(entries_.begin(), end, version, version_less);
  if (it == end || it->commit_version != version) return {TimelineVersionAnswerKind::NoCommitAtVersion, std::nullopt};
  return {TimelineVersionAnswerKind::Found, it->commit_timestamp};
}

TimelineInstantLookup RetainedCommitTimeline::lookup_at_or_before(Timestamp instant,
                                                                  TimelineVersionBound bound) const {
  std::shared_lock lock(mutex_);
  // Bisecting by timestamp needs non-decreasing timestamps, hence the second flag, which the
  // lookups by version do not test.
  if (!complete_ || !monotonic_) return {TimelineInstantLookupKind::Unavailable, std::nullopt};
  auto begin = entries_.begin();
  auto end = begin + bounded_count(bound);
  if (begin == end) return {TimelineInstantLookupKind::Empty, std::nullopt};
  if (instant < begin->commit_timestamp) return {TimelineInstantLookupKind::BeforeFirst, std::nullopt};
  const RetainedTimelineEntry& last = *(end - 1);
  // The last entry is the bound's, so AfterLast can be returned even when newer commits are
  // retained beyond it.
  if (instant > last.commit_timestamp) return {TimelineInstantLookupKind::AfterLast, last};
  // Timestamps never decrease here, so the first entry past the instant
  // bisects; the one before it is the newest version at or before the instant.
  auto past = std::partition_point(begin, end, [&](const RetainedTimelineEntry& e) {
    return e.commit_timestamp <= instant;
  });
  // The instant is not before the first entry, so `past` is beyond begin and the step back is
  // valid. With timestamps 10, 20, 20, 30, instants 20 and 25 both give the third entry.
  return {TimelineInstantLookupKind::Found, *(past - 1)};
}

// Works on `committed_at` alone, so it does not need `monotonic_`. Within the bound, the dated
// commits must form an unbroken suffix after any undated ones.
WallClockResolution RetainedCommitTimeline::resolve_wall_clock(Timestamp instant,
                                                               TimelineVersionBound bound) const {
  std::shared_lock lock(mutex_);
  if (!complete_) return {WallClockResolutionKind::Unavailable, std::nullopt};
  const size_t count = bounded_count(bound);
  size_t first_dated = 0;
  while (first_dated < count && !entries_[first_dated].committed_at) ++first_dated;
  if (first_dated == count) return {WallClockResolutionKind::NoDatedCommits, std::nullopt};

  std::optional<Timestamp> latest;
  for (size_t k = first_dated; k < count; ++k) {
    const auto& at = entries_[k].committed_at;
    // An undated commit after a dated one leaves a gap in the suffix, so no instant is resolved.
    if (!at) return {WallClockResolutionKind::InconsistentDating, std::nullopt};
    // The maximum is tracked because the last commit need not have the latest instant: for 100,
    // 130, 120 it is 130, so 125 is not past the end.
    if (!latest || *at > *latest) latest = at;
  }
  MORVEX_CHECK(latest.has_value(), "a non-empty dated suffix has a maximum instant");
  if (instant > *latest) return {WallClockResolutionKind::AfterLatestDatedCommit, std::nullopt};

  const RetainedTimelineEntry& first = entries_[first_dated];
  if (instant < *first.committed_at) {
    return {first_dated > 0 ? WallClockResolutionKind::BeforeFirstDatedCommitEarlierHistoryUndated
                            : WallClockResolutionKind::BeforeFirstDatedCommit,
            std::nullopt};
  }
  // Instants need not rise with versions, so walk rather than bisect and stop
  // at the first commit dated after the instant.
  const RetainedTimelineEntry* found = &first;
  for (size_t k = first_dated; k < count; ++k) {
    const auto& at = entries_[k].committed_at;
    MORVEX_CHECK(at.has_value(), "dated suffix entries all carry an instant");
    // For instants 100, 130, 120 and a request of 125, the walk stops at 130 and resolves to the
    // first commit, although the third is dated 120.
    if (*at > instant) break;
    found = &entries_[k];
  }
  return {WallClockResolutionKind::Resolved, *found};
}

std::optional<std::vector<std::optional<Timestamp>>> RetainedCommitTimeline::committed_at_for_versions(
    std::span<const CommitVersion> versions, TimelineVersionBound bound) const {
  std::shared_lock lock(mutex_);
  if (!complete_) return std::nullopt;
  auto end = entries_.begin() + bounded_count(bound);
  std::vector<std::optional<Timestamp>> result;
  result.reserve(versions.size());
  for (CommitVersion version : versions) {
    auto it = std::lower_bound(entries_.begin(), end, version, version_less);
    // Each version is searched on its own, so requests may be unordered or repeated. A version
    // beyond the bound gives none, just like an absent or undated one.
    result.push_back(it != end && it->commit_version == version ? it->committed_at : std::nullopt);
  }
  return result;
}

bool RetainedCommitTimeline::complete() const {
  std::shared_lock lock(mutex_);
  return complete_;
}

bool RetainedCommitTimeline::monotonic() const {
  std::shared_lock lock(mutex_);
  return monotonic_;
}

size_t RetainedCommitTimeline::entry_count() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace morvex::storage
