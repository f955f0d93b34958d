// The two read-view constructors: the count checks every capture runs, and
// the full source validation reserved for sources assembled from outside.
#include "storage/branch/branch_read_view.h"

#include <set>
#include <string_view>

namespace morvex::storage::branch {

namespace {

using branch_error::InvalidBranchState;
using branch_error::InvalidInheritedLayer;

// Builds read views from captured sources at two depths of checking. Both constructors first
// compare the branch id and source counts with the supplied facts. The deeper one then checks
// levels, inherited layers and memtable rows, folds the version and timestamp extremes it meets
// into FoldedFacts, and requires them to equal the facts. Sources move into the view only after
// the checks pass, so a failure yields an error and no view. Capture state is attached to the
// finished view, and timeline_bound() reads it together with the facts.
Result<void, BranchRuntimeError> check_counts(const core::BranchId& branch_id, const table::MutableTable& active,
                                              const std::vector<table::FrozenTable>& frozen,
                                              const BranchLevels& levels,
                                              const std::vector<BranchInheritedLayer>& inherited,
                                              const BranchRuntimeFacts& facts) {
  if (branch_id != facts.branch_id) {
    return std::unexpected(InvalidBranchState{"read view branch id must match branch facts"});
  }
  if (active.facts().row_count != facts.active_row_count) {
    return std::unexpected(InvalidBranchState{"read view active row count must match branch facts"});
  }
  if (frozen.size() != facts.frozen_table_count) {
    return std::unexpected(InvalidBranchState{"read view frozen table count must match branch facts"});
  }
  if (level_table_count(levels) != facts.own_table_count) {
    return std::unexpected(InvalidBranchState{"read view owned table count must match branch facts"});
  }
  if (inherited.size() != facts.inherited_layer_count) {
    return std::unexpected(InvalidBranchState{"read view inherited layer count must match branch facts"});
  }
  return {};
}

// Running extremes over the sources. An empty optional means nothing was seen, which differs from
// a value of 0, so a branch without rows matches only facts whose extremes are empty too.
struct FoldedFacts {
  std::optional<core::CommitVersion> max_commit_version;
  std::optional<core::Timestamp> timestamp_min;
  std::optional<core::Timestamp> timestamp_max;

  // The first value is taken whatever it is, later ones only when greater: versions 7, 3, 9 leave
  // 9.
  void version(core::CommitVersion v) {
    if (!max_commit_version || v > *max_commit_version) max_commit_version = v;
  }
  void timestamp_low(core::Timestamp t) {
    if (!timestamp_min || t < *timestamp_min) timestamp_min = t;
  }
  void timestamp_high(core::Timestamp t) {
    if (!timestamp_max || t > *timestamp_max) timestamp_max = t;
  }
  // A table contributes through its stored facts and summary, so no row is read. A missing summary
  // timestamp leaves that extreme untouched, while the commit maximum is folded regardless.
  void table(const BranchOwnedTable& t) {
    version(core::CommitVersion(t.facts().commit_max()));
    if (t.summary().min_timestamp) timestamp_low(core::Timestamp(*t.summary().min_timestamp));
    if (t.summary().max_timestamp) timestamp_high(core::Timestamp(*t.summary().max_timestamp));
  }
};

// Returns at the first broken rule, going from the layer as a whole to its single tables.
// Materialized layers must pass as well, although their facts are not folded later.
Result<void, BranchRuntimeError> check_inherited_layer(const core::BranchId& branch_id,
                                                       const BranchInheritedLayer& layer) {
  if (layer.source_branch_id() == branch_id) {
    return std::unexpected(InvalidInheritedLayer{"inherited layer source branch must differ from child branch"});
  }
  if (layer.status() == BranchInheritedLayerStatus::Unavailable) {
    return std::unexpected(InvalidInheritedLayer{"unavailable inherited layers cannot be read"});
  }
  if (level_table_count(layer.owned_levels()) != layer.table_count()) {
    return std::unexpected(InvalidInheritedLayer{"inherited layer table count must match descriptor"});
  }
  // One set spans all levels, so an identity repeated on two different levels is refused just like
  // one repeated within a level.
  std::set<std::string_view> identities;
  for (const auto& level : layer.owned_levels()) {
    for (const auto& table : level) {
      if (!identities.insert(table.identity()).second) {
        return std::unexpected(
            InvalidInheritedLayer{"inherited layer tables must not contain duplicate table identities"});
      }
    }
  }
  // A second pass, so that a duplicate identity anywhere in the layer is reported ahead of a
  // branch mismatch.
  for (const auto& level : layer.owned_levels()) {
    for (const auto& table : level) {
      if (table.branch_id() != layer.source_branch_id()) {
        return std::unexpected(InvalidInheritedLayer{"inherited table source branch must match layer"});
      }
      // In bytewise order, a key lying between two keys that share a prefix has that prefix too,
      // so testing both ends of the range covers the keys between them without reading rows.
      const auto& range = table.facts().key_range();
      if (!key_starts_with_branch(range.first_key(), layer.source_branch_id()) ||
          !key_starts_with_branch(range.last_key(), layer.source_branch_id())) {
        return std::unexpected(InvalidInheritedLayer{"inherited table rows must match layer source branch"});
      }
    }
  }
  return {};
}

// Walks a memtable row by row, so the cost grows with its rows. It is a template because active
// and frozen memtables are distinct types. On a foreign row it stops with the fold half done,
// which is harmless because the caller drops the fold on error.
template <class Memtable>
Result<void, BranchRuntimeError> fold_memtable_rows(const core::BranchId& branch_id, const Memtable& memtable,
                                                    FoldedFacts& folded) {
  for (const auto& shared : memtable.iter()) {
    const StorageRow& row = shared->row();
    if (row.physical_key.branch_id() != branch_id) {
      return std::unexpected(InvalidBranchState{"read view source rows must match the view branch"});
    }
    folded.version(row.commit_version);
    folded.timestamp_low(row.timestamp);
    folded.timestamp_high(row.timestamp);
  }
  return {};
}

}  // namespace

// The version and timestamp extremes in the facts are taken as given here; the capture paths that
// call this fill them from the branch's observed state, which spares each capture the row walk.
Result<BranchReadView, BranchRuntimeError> BranchReadView::new_from_validated_state(
    core::BranchId branch_id, table::MutableTable active, std::vector<table::FrozenTable> frozen, BranchLevels levels,
    std::vector<BranchInheritedLayer> inherited, BranchRuntimeFacts facts) {
  // The check borrows the arguments, so it has to come before the moves in the next statement.
  MORVEX_TRY(check_counts(branch_id, active, frozen, levels, inherited, facts));
  return BranchReadView(branch_id, std::move(active), std::move(frozen), std::move(levels), std::move(inherited),
                        std::move(facts));
}

Result<BranchReadView, BranchRuntimeError> BranchReadView::new_with_inherited(
    core::BranchId branch_id, table::MutableTable active, std::vector<table::FrozenTable> frozen, BranchLevels levels,
    std::vector<BranchInheritedLayer> inherited, BranchRuntimeFacts facts) {
  MORVEX_TRY(check_counts(branch_id, active, frozen, levels, inherited, facts));
  MORVEX_TRY(validate_owned_levels(levels));
  for (const auto& layer : inherited) MORVEX_TRY(check_inherited_layer(branch_id, layer));

  FoldedFacts folded;
  MORVEX_TRY(fold_memtable_rows(branch_id, active, folded));
  for (const auto& memtable : frozen) MORVEX_TRY(fold_memtable_rows(branch_id, memtable, folded));
  for (const auto& level : levels) {
    for (const auto& table : level) folded.table(table);
  }
  for (const auto& layer : inherited) {
    // Facts that still count a Materialized layer's extremes fail the comparison below, unless
    // another source supplies the same values.
    if (layer.status() == BranchInheritedLayerStatus::Materialized) continue;
    // Fork facts replace the tables' own extremes completely: with tables reaching version 50 and
    // a fork maximum of 30, 30 is folded. An unset fork field adds nothing and does not fall back
    // to the tables.
    if (const auto& fork = layer.fork_visible_facts()) {
      if (fork->max_commit_version) folded.version(*fork->max_commit_version);
      if (fork->timestamp_min) folded.timestamp_low(*fork->timestamp_min);
      if (fork->timestamp_max) folded.timestamp_high(*fork->timestamp_max);
    } else {
      for (const auto& level : layer.owned_levels()) {
        for (const auto& table : level) folded.table(table);
      }
    }
  }
  // Equality is exact in both directions: a stated maximum of 40 against a folded 38 fails, and so
  // does 38 against 40.
  if (folded.max_commit_version != facts.max_commit_version || folded.timestamp_min != facts.timestamp_min ||
      folded.timestamp_max != facts.timestamp_max) {
    return std::unexpected(InvalidBranchState{"read view source facts must match branch facts"});
  }
  return BranchReadView(branch_id, std::move(active), std::move(frozen), std::move(levels), std::move(inherited),
                        std::move(facts));
}

TimelineVersionBound BranchReadView::timeline_bound() const {
  // A missing attachment and an unbounded one give the same empty bound, so callers who need to
  // tell them apart must look at timeline().
  if (!timeline_ || !timeline_->bounded) return std::nullopt;
  return facts_.max_commit_version.value_or(core::CommitVersion(0));
}

// Plain assignments without a lock, hence the need to finish before readers share the view.
// Afterwards timeline_ is engaged even if the pointer inside it is null.
void BranchReadView::attach_capture_state(std::optional<core::CommitVersion> retained_history_floor,
                                          BranchTimestampCoverage coverage, BranchViewTimeline timeline) {
  retained_history_floor_ = retained_history_floor;
  timestamp_coverage_ = coverage;
  timeline_ = std::move(timeline);
}

}  // namespace morvex::storage::branch
