// The observed facts of a branch state: the full fold over its sources and
// the cheaper move by an install's swapped tables.
#include "storage/branch/branch_observed_facts.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "storage/branch/branch_memtables.h"

namespace morvex::storage::branch {

namespace {

// Gathers a highest version and timestamp extremes into a fold, where an unset value means nothing
// was seen yet. The full fold feeds it memtable rows, own tables and readable inherited layers,
// and counts puts and tombstones beside it. The table swap runs one fold over the tables that left
// and another over those that came, then either widens the current facts or refuses. A refusal
// happens before any field is written, so the caller can still fall back on the full fold.
struct ObservedFactsFold {
  std::optional<core::CommitVersion> max_commit_version;
  std::optional<core::Timestamp> timestamp_min;
  std::optional<core::Timestamp> timestamp_max;

  void version(core::CommitVersion v) {
    if (!max_commit_version || v > *max_commit_version) max_commit_version = v;
  }
  void low(core::Timestamp t) {
    if (!timestamp_min || t < *timestamp_min) timestamp_min = t;
  }
  void high(core::Timestamp t) {
    if (!timestamp_max || t > *timestamp_max) timestamp_max = t;
  }
  // A table always has a commit maximum, but its summary may lack timestamps, and then the
  // extremes stay as they are.
  void table(const BranchOwnedTable& t) {
    version(core::CommitVersion(t.facts().commit_max()));
    if (t.summary().min_timestamp) low(core::Timestamp(*t.summary().min_timestamp));
    if (t.summary().max_timestamp) high(core::Timestamp(*t.summary().max_timestamp));
  }
};

}  // namespace

// The two row counters are left alone, and an empty optional clears the extreme it is given for.
void BranchObservedFacts::set_extremes(std::optional<core::CommitVersion> max_commit_version,
                                       std::optional<core::Timestamp> timestamp_min,
                                       std::optional<core::Timestamp> timestamp_max) {
  max_commit_version_ = max_commit_version;
  timestamp_min_ = timestamp_min;
  timestamp_max_ = timestamp_max;
}

BranchObservedFacts BranchObservedFacts::folded(const BranchMemtables& memtables, const BranchLevels& levels,
                                                const BranchInheritedLayers& inherited) {
  ObservedFactsFold fold;
  uint64_t puts = 0;
  uint64_t tombstones = 0;
  // Memtables are counted row by row, because the extremes and the put and tombstone split are
  // taken from the rows themselves; own tables below answer from their summaries.
  auto count_rows = [&](const std::vector<table::SharedTableRow>& rows) {
    for (const auto& shared : rows) {
      const StorageRow& row = shared->row();
      fold.version(row.commit_version);
      fold.low(row.timestamp);
      fold.high(row.timestamp);
      if (row.is_tombstone) {
        tombstones = core::saturating_add(tombstones, 1);
      } else {
        puts = core::saturating_add(puts, 1);
      }
    }
  };
  count_rows(memtables.active().iter());
  for (const auto& memtable : memtables.frozen()) count_rows(memtable.iter());

  for (const auto& level : levels) {
    for (const auto& table : level) {
      fold.table(table);
      puts = core::saturating_add(puts, table.summary().live_row_count);
      tombstones = core::saturating_add(tombstones, table.summary().tombstone_row_count);
    }
  }
  for (const auto& layer : inherited) {
    // A layer that cannot be read adds nothing, so its versions and timestamps do not show in the
    // branch's extremes.
    if (!is_readable(layer.status())) continue;
    // Inherited layers move only the extremes. Their rows never enter the put and tombstone
    // counters, which cover memtables and own tables alone.
    if (const auto& fork = layer.fork_visible_facts()) {
      if (fork->max_commit_version) fold.version(*fork->max_commit_version);
      if (fork->timestamp_min) fold.low(*fork->timestamp_min);
      if (fork->timestamp_max) fold.high(*fork->timestamp_max);
    } else {
      for (const auto& level : layer.owned_levels()) {
        for (const auto& table : level) fold.table(table);
      }
    }
  }
  BranchObservedFacts facts;
  facts.max_commit_version_ = fold.max_commit_version;
  facts.timestamp_min_ = fold.timestamp_min;
  facts.timestamp_max_ = fold.timestamp_max;
  facts.put_row_count_ = puts;
  facts.tombstone_row_count_ = tombstones;
  return facts;
}

bool BranchObservedFacts::move_by_table_swap(const BranchLevels& before, const BranchLevels& after) {
  // The swapped tables: those on one side only. An identity names one table,
  // wherever it sits, so a table moved to another level counts on neither.
  auto by_identity = [](const BranchLevels& levels) {
    // Pointers into the caller's levels, so no table is copied; both level sets must stay
    // unchanged until the walk below ends.
    std::vector<const BranchOwnedTable*> tables;
    for (const auto& level : levels) {
      for (const auto& table : level) tables.push_back(&table);
    }
    // Sorting by identity lets one merge walk find the differences. The projection names a
    // reference as its return type, since a deduced one would copy the string at every comparison.
    std::ranges::sort(tables, {}, [](const BranchOwnedTable* t) -> const std::string& { return t->identity(); });
    return tables;
  };
  const std::vector<const BranchOwnedTable*> old_tables = by_identity(before);
  const std::vector<const BranchOwnedTable*> new_tables = by_identity(after);
  ObservedFactsFold removed;
  ObservedFactsFold added;
  uint64_t removed_puts = 0, removed_tombstones = 0, added_puts = 0, added_tombstones = 0;
  bool saturated = false;
  auto count = [&saturated](uint64_t& sum, uint64_t n) {
    // Tested before the add, while the lost amount can still be seen: with sum 5 below the
    // maximum, n = 5 fits and n = 6 sets the flag. Once set, the flag stays set.
    saturated = saturated || n > std::numeric_limits<uint64_t>::max() - sum;
    sum = core::saturating_add(sum, n);
  };
  auto take_removed = [&](const BranchOwnedTable& t) {
    removed.table(t);
    count(removed_puts, t.summary().live_row_count);
    count(removed_tombstones, t.summary().tombstone_row_count);
  };
  auto take_added = [&](const BranchOwnedTable& t) {
    added.table(t);
    count(added_puts, t.summary().live_row_count);
    count(added_tombstones, t.summary().tombstone_row_count);
  };
  size_t i = 0, j = 0;
  while (i < old_tables.size() || j < new_tables.size()) {
    // Merge walk over both sorted lists. With old {a, b} and new {b, c}, a is taken as removed, b
    // is passed over on both sides and c is taken as added. The end-of-list tests come first in
    // each condition, so neither list is indexed past its end.
    if (j == new_tables.size() || (i < old_tables.size() && old_tables[i]->identity() < new_tables[j]->identity())) {
      take_removed(*old_tables[i++]);
    } else if (i == old_tables.size() || new_tables[j]->identity() < old_tables[i]->identity()) {
      take_added(*new_tables[j++]);
    } else {
      ++i;
      ++j;
    }
  }
  // A removed table may have held an extreme that nothing else holds, and a
  // saturated counter cannot be taken back: then only a full fold is exact.
  const bool extreme_removed = (removed.max_commit_version && removed.max_commit_version == max_commit_version_) ||
                               (removed.timestamp_min && removed.timestamp_min == timestamp_min_) ||
                               (removed.timestamp_max && removed.timestamp_max == timestamp_max_);
  // Refuses even when an added table would bring the same extreme back: if the highest version is
  // 90 and a removed table reached 90, the answer is false whatever was added. The comparisons of
  // removed counts with the current counters also keep the subtractions below from wrapping.
  if (extreme_removed || saturated || removed_puts > put_row_count_ || removed_tombstones > tombstone_row_count_ ||
      put_row_count_ == std::numeric_limits<uint64_t>::max() ||
      tombstone_row_count_ == std::numeric_limits<uint64_t>::max()) {
    return false;
  }
  // Starts from the current extremes, which no removed table held, so the added tables can only
  // widen them.
  ObservedFactsFold kept{max_commit_version_, timestamp_min_, timestamp_max_};
  if (added.max_commit_version) kept.version(*added.max_commit_version);
  if (added.timestamp_min) kept.low(*added.timestamp_min);
  if (added.timestamp_max) kept.high(*added.timestamp_max);
  max_commit_version_ = kept.max_commit_version;
  timestamp_min_ = kept.timestamp_min;
  timestamp_max_ = kept.timestamp_max;
  // Subtracts first, then adds: 100 puts with 30 removed and 25 added become 95.
  put_row_count_ = core::saturating_add(put_row_count_ - removed_puts, added_puts);
  tombstone_row_count_ = core::saturating_add(tombstone_row_count_ - removed_tombstones, added_tombstones);
  return true;
}

}  // namespace morvex::storage::branch
