// Construction, copies, the facts query and the fact refresh of a branch state.
#include "storage/branch/branch_local_state.h"

#include <map>
#include <span>
#include <vector>

namespace morvex::storage::branch {

BranchLocalState::BranchLocalState(core::BranchId branch_id, BranchRuntimeConfig config)
    : branch_id_(branch_id),
      config_(config),
      layout_(config.max_level_count) {}

Result<BranchLocalState, BranchRuntimeError> BranchLocalState::create(core::BranchId branch_id,
                                                                      BranchRuntimeConfig config) {
  MORVEX_TRY(validate_branch_runtime_config(config));
  return BranchLocalState(branch_id, config);
}

BranchLocalState BranchLocalState::clone() const {
  BranchLocalState copy(*this);
  copy.memtables_ = memtables_.clone();
  return copy;
}

Result<BranchRuntimeFacts, BranchRuntimeError> BranchLocalState::facts() const {
  BranchRuntimeFacts out{observed_.max_commit_version(),
                         observed_.timestamp_min(),
                         observed_.timestamp_max(),
                         branch_id_,
                         memtables_.active_row_count(),
                         memtables_.frozen().size(),
                         layout_.table_count(),
                         inherited_.size()};
  MORVEX_TRY(check_branch_fact_consistency(out));
  return out;
}

bool BranchLocalState::is_empty() const {
  return memtables_.active_row_count() == 0 && memtables_.frozen().empty() && layout_.table_count() == 0 &&
         inherited_.empty();
}

uint64_t BranchLocalState::active_row_count() const { return memtables_.active_row_count(); }

BranchSourceLayout BranchLocalState::source_layout() const {
  return source_layout_from_sources(memtables_.active(), memtables_.frozen(), layout_.levels(), inherited_.layers());
}

void BranchLocalState::mark_complete_from_birth() { history_.mark_complete_from_birth(); }

void BranchLocalState::refresh_observed_row_facts() {
  observed_ = BranchObservedFacts::folded(memtables_, layout_.levels(), inherited_);
  layout_.recount();
  memtables_.recount_frozen_bytes();
}

void BranchLocalState::refresh_observed_row_facts_after_table_swap(const BranchLevels& before) {
  if (!observed_.move_by_table_swap(before, layout_.levels())) {
    refresh_observed_row_facts();
    return;
  }
  layout_.recount();
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchLocalState::append_committed_rows_atomically(
    const std::map<format::Bytes, StorageRow>& rows) {
  std::vector<StorageRow> list;
  list.reserve(rows.size());
  for (const auto& [key, row] : rows) list.push_back(row);
  return append_committed_rows_atomically(std::span<const StorageRow>(list));
}

void BranchLocalState::insert_own_table(size_t level, size_t index, BranchOwnedTable table) {
  layout_.insert(level, index, std::move(table));
}

void BranchLocalState::append_own_table(size_t level, BranchOwnedTable table) {
  MORVEX_CHECK(level < layout_.levels().size(), "own table level must exist");
  insert_own_table(level, layout_.levels()[level].size(), std::move(table));
}

BranchOwnedTable BranchLocalState::remove_own_table(size_t level, size_t index) { return layout_.remove(level, index); }

void BranchLocalState::push_oldest_frozen(table::FrozenTable memtable) {
  memtables_.push_oldest_frozen(std::move(memtable));
}

table::FrozenTable BranchLocalState::remove_oldest_frozen() { return memtables_.remove_oldest_frozen(); }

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
  observed_.set_extremes(max_commit_version, timestamp_min, timestamp_max);
}

}  // namespace morvex::storage::branch
