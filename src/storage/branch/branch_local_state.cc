// Construction, copies, the queries, the fact refresh and the attach of
// inherited layers of a branch state.
#include "storage/branch/branch_local_state.h"

#include <map>
#include <set>
#include <span>
#include <vector>

namespace morvex::storage::branch {

// Builds, copies and queries a branch state whose rows live in memtables, own tables and inherited
// layers. The observed facts and the counters are derived from those sources, so a change to the
// sources must be followed by a refresh, as attaching layers does last. The refresh after a table
// swap tries to adjust the facts in place and falls back to the full recomputation. The
// constructor checks nothing itself; callers outside the class come through the validating
// factory.
BranchLocalState::BranchLocalState(core::BranchId branch_id, BranchRuntimeConfig config)
    : branch_id_(branch_id),
      config_(config),
      layout_(config.max_level_count) {}

Result<BranchLocalState, BranchRuntimeError> BranchLocalState::create(core::BranchId branch_id,
                                                                      BranchRuntimeConfig config) {
  // Must precede construction, which already sizes the layout from the configured level count and
  // has no way to report an error.
  MORVEX_TRY(validate_branch_runtime_config(config));
  return BranchLocalState(branch_id, config);
}

BranchLocalState BranchLocalState::clone() const {
  BranchLocalState copy(*this);
  // The defaulted copy has already taken every member; the memtables are then replaced by their
  // own clone, because a plain member copy is not what off-lock work should hold.
  copy.memtables_ = memtables_.clone();
  return copy;
}

Result<BranchRuntimeFacts, BranchRuntimeError> BranchLocalState::facts() const {
  // Values are matched to fields by position, so this order must follow the declaration of
  // BranchRuntimeFacts; two swapped counts could still compile.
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
  // Inherited layers count too, so a fresh fork with no rows of its own is not empty.
  return memtables_.active_row_count() == 0 && memtables_.frozen().empty() && layout_.table_count() == 0 &&
         inherited_.empty();
}

BranchSourceLayout BranchLocalState::source_layout() const {
  return source_layout_from_sources(memtables_.active(), memtables_.frozen(), layout_.levels(), inherited_.layers());
}

void BranchLocalState::refresh_observed_row_facts() {
  // Folds all sources again, memtable rows included, which makes this the costly path. The layout
  // and frozen-byte counters are kept apart from the facts and need their own recounts.
  observed_ = BranchObservedFacts::folded(memtables_, layout_.levels(), inherited_);
  layout_.recount();
  memtables_.recount_frozen_bytes();
}

void BranchLocalState::refresh_observed_row_facts_after_table_swap(const BranchLevels& before) {
  // False means the facts could not be moved exactly, so everything is recomputed. On success the
  // frozen bytes need no recount, since swapping own tables leaves the memtables alone.
  if (!observed_.move_by_table_swap(before, layout_.levels())) {
    refresh_observed_row_facts();
    return;
  }
  layout_.recount();
}

Result<BranchAppendOutcome, BranchRuntimeError> BranchLocalState::append_committed_rows_atomically(
    const std::map<format::Bytes, StorageRow>& rows) {
  // The span overload needs contiguous rows, so the map's values are copied out in key order. The
  // list outlives the call that borrows it.
  std::vector<StorageRow> list;
  list.reserve(rows.size());
  for (const auto& [key, row] : rows) list.push_back(row);
  return append_committed_rows_atomically(std::span<const StorageRow>(list));
}

Result<bool, BranchRuntimeError> BranchLocalState::contains_internal_key(
    const table::TableInternalKeyBytes& key) const {
  // Memory is searched first, so a hit there avoids table reads, which can fail. A read error ends
  // the search at once, even if a later table holds the key.
  if (memtables_.active().contains_internal_key(key.span())) return true;
  for (const auto& memtable : memtables_.frozen()) {
    if (memtable.contains_internal_key(key.span())) return true;
  }
  for (const auto& level : layout_.levels()) {
    for (const auto& table : level) {
      MORVEX_ASSIGN_OR_RETURN(auto found, table.reader().try_get_exact(key.span()));
      if (found) return true;
    }
  }
  return false;
}

Result<void, BranchRuntimeError> BranchLocalState::attach_inherited_layers(std::vector<BranchInheritedLayer> layers) {
  using branch_error::InvalidBranchState;
  using branch_error::InvalidInheritedLayer;
  if (!inherited_.empty()) return std::unexpected(InvalidBranchState{"branch already has inherited layers"});
  // Every refusal is decided before the first change, which is what keeps a failed attach from
  // leaving a trace.
  if (memtables_.active_row_count() != 0 || !memtables_.frozen().empty() || level_table_count(layout_.levels()) != 0) {
    return std::unexpected(InvalidBranchState{"inherited layers can only attach to an empty own branch state"});
  }
  // The limit itself is allowed: with a maximum of 4, four layers pass and five are refused.
  if (layers.size() > config_.max_inherited_layers) {
    return std::unexpected(InvalidInheritedLayer{"inherited layer count exceeds branch runtime configuration"});
  }
  std::set<core::BranchId> sources;
  for (const auto& layer : layers) {
    if (layer.source_branch_id() == branch_id_) {
      return std::unexpected(InvalidInheritedLayer{"inherited layer source branch must differ from child branch"});
    }
    // The insert reports false for a source already seen, so layers from A, B, A are refused at
    // the third.
    if (!sources.insert(layer.source_branch_id()).second) {
      return std::unexpected(InvalidInheritedLayer{"inherited layer source branches must be unique"});
    }
    if (layer.status() == BranchInheritedLayerStatus::Unavailable) {
      return std::unexpected(InvalidInheritedLayer{"unavailable inherited layers cannot attach"});
    }
  }
  inherited_.assign(std::move(layers));
  // Must follow the assignment, because the fold reads the inherited layers; before it, the facts
  // would still describe a branch without them.
  refresh_observed_row_facts();
  return {};
}

}  // namespace morvex::storage::branch
