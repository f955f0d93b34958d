// BranchObservedFacts: what a branch state knows of the rows it reads without
// scanning them: the highest commit version and the timestamp extremes over
// its memtables, own tables and readable inherited layers, and the put and
// tombstone rows of its memtables and own tables. Appends move them row by
// row, an install that only swapped own tables by the swapped tables'
// summaries, anything else folds them again from the sources.
//
// Part of a branch state (BranchLocalState) and guarded like it; a plain
// value, so an append that must take its rows back restores a saved copy.
#pragma once

#include <cstdint>
#include <optional>

#include "core/saturating.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_inherited_layers.h"
#include "storage/branch/branch_levels.h"
#include "storage/row.h"

namespace morvex::storage::branch {

class BranchMemtables;

class BranchObservedFacts {
 public:
  std::optional<core::CommitVersion> max_commit_version() const { return max_commit_version_; }
  std::optional<core::Timestamp> timestamp_min() const { return timestamp_min_; }
  std::optional<core::Timestamp> timestamp_max() const { return timestamp_max_; }
  uint64_t put_row_count() const { return put_row_count_; }
  uint64_t tombstone_row_count() const { return tombstone_row_count_; }

  // One appended row; every committed row passes here.
  void note(const StorageRow& row) {
    if (!max_commit_version_ || row.commit_version > *max_commit_version_) max_commit_version_ = row.commit_version;
    if (!timestamp_min_ || row.timestamp < *timestamp_min_) timestamp_min_ = row.timestamp;
    if (!timestamp_max_ || row.timestamp > *timestamp_max_) timestamp_max_ = row.timestamp;
    if (row.is_tombstone) {
      tombstone_row_count_ = core::saturating_add(tombstone_row_count_, 1);
    } else {
      put_row_count_ = core::saturating_add(put_row_count_, 1);
    }
  }
  // Overwrites the version and the timestamp extremes as given (no check).
  void set_extremes(std::optional<core::CommitVersion> max_commit_version, std::optional<core::Timestamp> timestamp_min,
                    std::optional<core::Timestamp> timestamp_max);

  // The facts folded from every source: each memtable row, each own table's
  // summary, each readable inherited layer's fork-visible facts (or its
  // tables' summaries when it has none).
  static BranchObservedFacts folded(const BranchMemtables& memtables, const BranchLevels& levels,
                                    const BranchInheritedLayers& inherited);
  // Moves the facts by an install that only swapped own tables (`before` to
  // `after`): the memtables and inherited layers are as they were, so the
  // counters move by the swapped tables' summaries and the extremes stay
  // unless a removed table held one. False, with the facts unchanged, when
  // only a full fold is exact (a removed table held an extreme, or a counter
  // saturated).
  bool move_by_table_swap(const BranchLevels& before, const BranchLevels& after);

 private:
  std::optional<core::CommitVersion> max_commit_version_;
  std::optional<core::Timestamp> timestamp_min_;
  std::optional<core::Timestamp> timestamp_max_;
  uint64_t put_row_count_ = 0;
  uint64_t tombstone_row_count_ = 0;
};

}  // namespace morvex::storage::branch
