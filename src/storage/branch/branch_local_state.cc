// Construction, copies, the facts query and the fact refresh of a branch state.
#include "storage/branch/branch_local_state.h"

#include <algorithm>
#include <limits>

#include "core/saturating.h"

namespace morvex::storage::branch {

namespace {

struct Fold {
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
  void table(const BranchOwnedTable& t) {
    version(core::CommitVersion(t.facts().commit_max()));
    if (t.summary().min_timestamp) low(core::Timestamp(*t.summary().min_timestamp));
    if (t.summary().max_timestamp) high(core::Timestamp(*t.summary().max_timestamp));
  }
};

}  // namespace

BranchLocalState::BranchLocalState(core::BranchId branch_id, BranchRuntimeConfig config)
    : branch_id_(branch_id),
      config_(config),
      layout_(config.max_level_count),
      timeline_(std::make_shared<RetainedCommitTimeline>()) {}

Result<BranchLocalState, BranchRuntimeError> BranchLocalState::create(core::BranchId branch_id,
                                                                      BranchRuntimeConfig config) {
  MORVEX_TRY(validate_branch_runtime_config(config));
  return BranchLocalState(branch_id, config);
}

BranchLocalState BranchLocalState::clone() const {
  BranchLocalState copy(*this);
  copy.active_ = active_.clone_with_facts();
  return copy;
}

Result<BranchRuntimeFacts, BranchRuntimeError> BranchLocalState::facts() const {
  BranchRuntimeFacts out{max_commit_version_, timestamp_min_, timestamp_max_,        branch_id_,
                         active_row_count(),  frozen_.size(), layout_.table_count(), inherited_.size()};
  MORVEX_TRY(check_branch_fact_consistency(out));
  return out;
}

bool BranchLocalState::is_empty() const {
  return active_row_count() == 0 && frozen_.empty() && layout_.table_count() == 0 && inherited_.empty();
}

// len(), unlike facts(), copies no key: write admission asks on every commit.
uint64_t BranchLocalState::active_row_count() const { return active_.len(); }

BranchSourceLayout BranchLocalState::source_layout() const {
  return source_layout_from_sources(active_, frozen_, layout_.levels(), inherited_.layers());
}

void BranchLocalState::mark_complete_from_birth() {
  timeline_->mark_complete_from_birth();
  timestamp_coverage_ = BranchTimestampCoverage::complete_from_birth();
}

void BranchLocalState::refresh_observed_row_facts() {
  Fold fold;
  uint64_t puts = 0;
  uint64_t tombstones = 0;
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
  count_rows(active_.iter());
  for (const auto& memtable : frozen_) count_rows(memtable.iter());

  for (const auto& level : layout_.levels()) {
    for (const auto& table : level) {
      fold.table(table);
      puts = core::saturating_add(puts, table.summary().live_row_count);
      tombstones = core::saturating_add(tombstones, table.summary().tombstone_row_count);
    }
  }
  layout_.recount();
  for (const auto& layer : inherited_) {
    if (!is_readable(layer.status())) continue;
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
  max_commit_version_ = fold.max_commit_version;
  timestamp_min_ = fold.timestamp_min;
  timestamp_max_ = fold.timestamp_max;
  put_row_count_ = puts;
  tombstone_row_count_ = tombstones;
  frozen_bytes_ = 0;
  for (const auto& memtable : frozen_) frozen_bytes_ = core::saturating_add(frozen_bytes_, memtable.facts().approximate_bytes);
}

void BranchLocalState::refresh_observed_row_facts_after_table_swap(const BranchLevels& before) {
  // The swapped tables: those on one side only. An identity names one table,
  // wherever it sits, so a table moved to another level counts on neither.
  auto by_identity = [](const BranchLevels& levels) {
    std::vector<const BranchOwnedTable*> tables;
    for (const auto& level : levels) {
      for (const auto& table : level) tables.push_back(&table);
    }
    std::ranges::sort(tables, {}, [](const BranchOwnedTable* t) -> const std::string& { return t->identity(); });
    return tables;
  };
  const std::vector<const BranchOwnedTable*> old_tables = by_identity(before);
  const std::vector<const BranchOwnedTable*> new_tables = by_identity(layout_.levels());
  Fold removed;
  Fold added;
  uint64_t removed_puts = 0, removed_tombstones = 0, added_puts = 0, added_tombstones = 0;
  bool saturated = false;
  auto count = [&saturated](uint64_t& sum, uint64_t n) {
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
  if (extreme_removed || saturated || removed_puts > put_row_count_ || removed_tombstones > tombstone_row_count_ ||
      put_row_count_ == std::numeric_limits<uint64_t>::max() ||
      tombstone_row_count_ == std::numeric_limits<uint64_t>::max()) {
    refresh_observed_row_facts();
    return;
  }
  Fold kept{max_commit_version_, timestamp_min_, timestamp_max_};
  if (added.max_commit_version) kept.version(*added.max_commit_version);
  if (added.timestamp_min) kept.low(*added.timestamp_min);
  if (added.timestamp_max) kept.high(*added.timestamp_max);
  max_commit_version_ = kept.max_commit_version;
  timestamp_min_ = kept.timestamp_min;
  timestamp_max_ = kept.timestamp_max;
  put_row_count_ = core::saturating_add(put_row_count_ - removed_puts, added_puts);
  tombstone_row_count_ = core::saturating_add(tombstone_row_count_ - removed_tombstones, added_tombstones);
  layout_.recount();
}

void BranchLocalState::insert_own_table(size_t level, size_t index, BranchOwnedTable table) {
  layout_.insert(level, index, std::move(table));
}

void BranchLocalState::append_own_table(size_t level, BranchOwnedTable table) {
  MORVEX_CHECK(level < layout_.levels().size(), "own table level must exist");
  insert_own_table(level, layout_.levels()[level].size(), std::move(table));
}

BranchOwnedTable BranchLocalState::remove_own_table(size_t level, size_t index) { return layout_.remove(level, index); }

void BranchLocalState::push_oldest_frozen(table::FrozenTable memtable) { frozen_.push_back(std::move(memtable)); }

table::FrozenTable BranchLocalState::remove_oldest_frozen() {
  MORVEX_CHECK(!frozen_.empty(), "a frozen memtable must exist");
  table::FrozenTable removed = std::move(frozen_.back());
  frozen_.pop_back();
  return removed;
}

void BranchLocalState::push_farthest_inherited_layer(BranchInheritedLayer layer) {
  inherited_.push_farthest(std::move(layer));
}

void BranchLocalState::replace_inherited_layer(size_t index, BranchInheritedLayer layer) {
  inherited_.replace(index, std::move(layer));
}

void BranchLocalState::remove_inherited_layer(size_t index) { inherited_.remove(index); }

void BranchLocalState::set_compact_pointer(size_t level, std::optional<table::TablePhysicalKeyBytes> key) {
  layout_.set_compact_pointer(level, std::move(key));
}

void BranchLocalState::set_observed_facts(std::optional<core::CommitVersion> max_commit_version,
                                          std::optional<core::Timestamp> timestamp_min,
                                          std::optional<core::Timestamp> timestamp_max) {
  max_commit_version_ = max_commit_version;
  timestamp_min_ = timestamp_min;
  timestamp_max_ = timestamp_max;
}

}  // namespace morvex::storage::branch
