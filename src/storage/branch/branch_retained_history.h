// BranchRetainedHistory: how much of its past a branch can still answer for:
// its commit timeline (version to timestamp, shared with every view captured
// from the branch), the commit version below which pruning removed history,
// and how far back the timeline answers wall-clock questions. A capture
// attaches all three to the view it builds.
//
// Part of a branch state (BranchLocalState) and guarded like it; the timeline
// carries its own lock, since views read it from any thread.
#pragma once

#include <memory>
#include <optional>

#include "core/version.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_runtime_facts.h"
#include "storage/timeline_index.h"

namespace morvex::storage::branch {

struct BranchCompactionPruningProof;

class BranchRetainedHistory {
 public:
  // A fresh timeline, no history floor, Unknown coverage.
  BranchRetainedHistory() : timeline_(std::make_shared<RetainedCommitTimeline>()) {}

  const std::shared_ptr<RetainedCommitTimeline>& timeline() const { return timeline_; }
  std::optional<core::CommitVersion> retained_history_floor() const { return retained_history_floor_; }
  const BranchTimestampCoverage& timestamp_coverage() const { return timestamp_coverage_; }

  // Sets the timeline's complete flag when it has no entry yet, and the
  // coverage to CompleteFromBirth in any case.
  void mark_complete_from_birth();
  void set_retained_history_floor(std::optional<core::CommitVersion> floor) { retained_history_floor_ = floor; }
  void set_timestamp_coverage(BranchTimestampCoverage coverage) { timestamp_coverage_ = coverage; }
  // After a pruning rewrite that dropped rows: raises the history floor and
  // the start of the retained timestamp coverage to the proof's floors.
  void record_pruned_history(const BranchCompactionPruningProof& proof);

  // Hands the view the floor, the coverage and the timeline; a bounded
  // timeline answers only up to the view's own highest version.
  void attach_to(BranchReadView& view, bool bounded_timeline) const;

 private:
  std::shared_ptr<RetainedCommitTimeline> timeline_;
  std::optional<core::CommitVersion> retained_history_floor_;
  BranchTimestampCoverage timestamp_coverage_ = BranchTimestampCoverage::unknown();
};

}  // namespace morvex::storage::branch
