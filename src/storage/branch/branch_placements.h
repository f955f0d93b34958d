// BranchPlacements: direct placements into a branch state, for installs of
// other parts of the branch layer, the lifecycle's fork and recovery steps,
// and tests. None of these admits what it places (installs that must check
// go through the installers). Each keeps the copy-on-write layout (readers
// holding the old one keep reading it) and the table counts; the observed
// facts and the memtable counters move with refresh_observed_row_facts,
// which fixtures call when done (tests of the consistency checks leave them
// stale on purpose). A level or position that does not exist is a broken
// invariant.
//
// Borrows the state to change for as long as it lives; members are in
// branch_placements.cc.
#pragma once

#include <cstddef>
#include <optional>

#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/branch/branch_runtime_facts.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

class BranchLocalState;

class BranchPlacements {
 public:
  explicit BranchPlacements(BranchLocalState& state) : state_(state) {}

  // Puts an own table at `index` of `level` (0 is the newest of level 0).
  void insert_own_table(size_t level, size_t index, BranchOwnedTable table);
  // Puts an own table at the end of `level` (the oldest of level 0).
  void append_own_table(size_t level, BranchOwnedTable table);
  // Takes the own table at `index` of `level` out and hands it back.
  BranchOwnedTable remove_own_table(size_t level, size_t index);
  // Appends a sealed memtable as the oldest frozen one.
  void push_oldest_frozen(table::FrozenTable memtable);
  // Takes the oldest frozen memtable out and hands it back.
  table::FrozenTable remove_oldest_frozen();
  // Appends an inherited layer as the farthest one.
  void push_farthest_inherited_layer(BranchInheritedLayer layer);
  void replace_inherited_layer(size_t index, BranchInheritedLayer layer);
  void remove_inherited_layer(size_t index);
  // Where the next compaction of `level` starts (none: from its first table).
  void set_compact_pointer(size_t level, std::optional<table::TablePhysicalKeyBytes> key);
  void set_retained_history_floor(std::optional<core::CommitVersion> floor);
  void set_timestamp_coverage(BranchTimestampCoverage coverage);
  // Overwrites the observed facts as given (no check): installs that know them
  // and tests of the consistency checks.
  void set_observed_facts(std::optional<core::CommitVersion> max_commit_version,
                          std::optional<core::Timestamp> timestamp_min, std::optional<core::Timestamp> timestamp_max);
  // Recomputes the observed facts and every counter from the sources.
  void refresh_observed_row_facts();

 private:
  BranchLocalState& state_;
};

}  // namespace morvex::storage::branch
