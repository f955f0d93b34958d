// BranchPlacements: each placement is one change of one part of the state.
#include "storage/branch/branch_placements.h"

#include <utility>

#include "storage/branch/branch_local_state.h"

namespace morvex::storage::branch {

// Forwards each change to the part of the branch state that owns it: own tables and compact
// pointers to the layout, sealed memtables to the memtables, and layers, history and observed
// facts to theirs. The observed facts have their own calls here, either to set the extremes or to
// refresh the row facts.
void BranchPlacements::insert_own_table(size_t level, size_t index, BranchOwnedTable table) {
  state_.layout_.insert(level, index, std::move(table));
}

void BranchPlacements::append_own_table(size_t level, BranchOwnedTable table) {
  // Checked before the level is indexed below; its current size is the position just past its last
  // table.
  MORVEX_CHECK(level < state_.levels().size(), "own table level must exist");
  insert_own_table(level, state_.levels()[level].size(), std::move(table));
}

// Hands the table back, so a caller can insert it again elsewhere.
BranchOwnedTable BranchPlacements::remove_own_table(size_t level, size_t index) {
  return state_.layout_.remove(level, index);
}

// Grows the frozen list without moving its byte total.
void BranchPlacements::push_oldest_frozen(table::FrozenTable memtable) {
  state_.memtables_.push_oldest_frozen(std::move(memtable));
}

table::FrozenTable BranchPlacements::remove_oldest_frozen() { return state_.memtables_.remove_oldest_frozen(); }

void BranchPlacements::push_farthest_inherited_layer(BranchInheritedLayer layer) {
  state_.inherited_.push_farthest(std::move(layer));
}

void BranchPlacements::replace_inherited_layer(size_t index, BranchInheritedLayer layer) {
  state_.inherited_.replace(index, std::move(layer));
}

void BranchPlacements::remove_inherited_layer(size_t index) { state_.inherited_.remove(index); }

void BranchPlacements::set_compact_pointer(size_t level, std::optional<table::TablePhysicalKeyBytes> key) {
  state_.layout_.set_compact_pointer(level, std::move(key));
}

void BranchPlacements::set_retained_history_floor(std::optional<core::CommitVersion> floor) {
  state_.history_.set_retained_history_floor(floor);
}

void BranchPlacements::set_timestamp_coverage(BranchTimestampCoverage coverage) {
  state_.history_.set_timestamp_coverage(coverage);
}

// Sets the extremes only; the row counters keep their values.
void BranchPlacements::set_observed_facts(std::optional<core::CommitVersion> max_commit_version,
                                          std::optional<core::Timestamp> timestamp_min,
                                          std::optional<core::Timestamp> timestamp_max) {
  state_.observed_.set_extremes(max_commit_version, timestamp_min, timestamp_max);
}

void BranchPlacements::refresh_observed_row_facts() { state_.refresh_observed_row_facts(); }

}  // namespace morvex::storage::branch
