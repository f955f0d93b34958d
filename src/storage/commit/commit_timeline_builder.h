// Rebuilding a branch's commit timeline from its timeline rows one row at a
// time, as a scan hands them out, without keeping the rows: an open rebuilds
// the timeline of every branch whose retained timeline is incomplete, and a
// branch filled by single-put commits holds two timeline rows per commit.
//
// The checks are CommitTimelineView::from_rows' checks, in its order: the
// first row refused by CommitTimelineFact's rules (in row order); then a
// version with two timestamp-index rows of different timestamps; then a
// version with two version-index rows of different timestamps; then, in
// ascending version order, a version-index fact without a timestamp-index
// fact or with one of another timestamp; then a timestamp-index fact without
// a version-index fact.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_timeline.h"
#include "storage/row.h"

namespace morvex::storage::commit {

// Single-threaded: one caller adds rows, then finishes.
class CommitTimelineBuilder {
 public:
  explicit CommitTimelineBuilder(const core::BranchId& branch_id) : branch_id_(branch_id) {}

  // One row of the branch's timeline space. Once a row was refused, later
  // rows are not looked at: the first refusal is the answer.
  void add(const CommitTimelineRowFields& row);

  // The branch's entries in ascending version order, or the first refusal.
  CommitResult<std::vector<CommitTimelineEntry>> finish() &&;

 private:
  // One fact of one index, 16 bytes: two million of them for a million
  // commits are held until the end, when both indexes are compared.
  struct IndexFact {
    uint64_t version = 0;
    uint64_t timestamp = 0;
    bool operator==(const IndexFact&) const = default;
  };

  // Sorts the facts by version (rows in key order usually arrive so) and
  // folds repeats of one fact; a version with two timestamps is refused.
  static CommitResult<void> sort_and_fold(std::vector<IndexFact>& facts, std::string_view conflict_reason);

  core::BranchId branch_id_;
  std::vector<IndexFact> by_version_index_;
  std::vector<IndexFact> by_timestamp_index_;
  std::optional<CommitRuntimeError> refused_;
};

}  // namespace morvex::storage::commit
