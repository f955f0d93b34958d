// BranchReadView: the immutable picture of one branch that every read works
// on: a handle on the active memtable, the frozen memtables, the own tables by
// level, the inherited layers and the facts it was checked against, plus what
// the capture attaches (history floor, timestamp coverage, timeline).
//
// Built by the branch's owner under its runtime lock, then shared as
// std::shared_ptr<const BranchReadView> and read from any number of threads
// without a lock of its own: memtable reads take the memtable's read lock,
// timeline reads the timeline's lock, table readers share a thread-safe cache.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_runtime_facts.h"
#include "storage/table/mutable_table.h"
#include "storage/timeline_index.h"

namespace morvex::storage::branch {

// A view's link to the branch's live timeline. A bounded attachment answers
// only from entries at or below the view's max commit version (the live
// timeline keeps growing after the capture).
struct BranchViewTimeline {
  std::shared_ptr<const RetainedCommitTimeline> timeline;
  bool bounded = false;
};

class BranchReadView {
 public:
  // Count checks only: for sources taken from a branch state whose invariants hold.
  static Result<BranchReadView, BranchRuntimeError> new_from_validated_state(
      core::BranchId branch_id, table::MutableTable active, std::vector<table::FrozenTable> frozen,
      BranchLevels levels, std::vector<BranchInheritedLayer> inherited, BranchRuntimeFacts facts);
  // Count checks, then every source: level rules, inherited layers, memtable
  // rows' branch, and the facts folded from the sources against `facts`.
  static Result<BranchReadView, BranchRuntimeError> new_with_inherited(
      core::BranchId branch_id, table::MutableTable active, std::vector<table::FrozenTable> frozen,
      BranchLevels levels, std::vector<BranchInheritedLayer> inherited, BranchRuntimeFacts facts);

  const core::BranchId& branch_id() const { return branch_id_; }
  const table::MutableTable& active() const { return active_; }
  const std::vector<table::FrozenTable>& frozen() const { return frozen_; }
  const BranchLevels& levels() const { return levels_; }
  const std::vector<BranchInheritedLayer>& inherited() const { return inherited_; }
  const BranchRuntimeFacts& facts() const { return facts_; }
  const std::optional<core::CommitVersion>& retained_history_floor() const { return retained_history_floor_; }
  const BranchTimestampCoverage& timestamp_coverage() const { return timestamp_coverage_; }
  const std::optional<BranchViewTimeline>& timeline() const { return timeline_; }
  // The version bound timeline lookups through this view use: the view's max
  // commit version (0, admitting nothing, when it has none) for a bounded
  // attachment, none for an unbounded one or no attachment.
  TimelineVersionBound timeline_bound() const;

  // Set once by the capture that built the view, before it is shared.
  void attach_capture_state(std::optional<core::CommitVersion> retained_history_floor,
                            BranchTimestampCoverage coverage, BranchViewTimeline timeline);

 private:
  BranchReadView(core::BranchId branch_id, table::MutableTable active, std::vector<table::FrozenTable> frozen,
                 BranchLevels levels, std::vector<BranchInheritedLayer> inherited, BranchRuntimeFacts facts)
      : branch_id_(branch_id), active_(std::move(active)), frozen_(std::move(frozen)), levels_(std::move(levels)),
        inherited_(std::move(inherited)), facts_(std::move(facts)) {}

  core::BranchId branch_id_;
  table::MutableTable active_;
  std::vector<table::FrozenTable> frozen_;
  BranchLevels levels_;
  std::vector<BranchInheritedLayer> inherited_;
  BranchRuntimeFacts facts_;
  std::optional<core::CommitVersion> retained_history_floor_;
  BranchTimestampCoverage timestamp_coverage_ = BranchTimestampCoverage::unknown();
  std::optional<BranchViewTimeline> timeline_;
};

using SharedBranchReadView = std::shared_ptr<const BranchReadView>;

}  // namespace morvex::storage::branch
