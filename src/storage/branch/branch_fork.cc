// BranchForkSource: the copy-on-write fork (a new child reading the parent's
// tables through one inherited layer), the parent's unsealed memtable rows
// such a child still needs, and the full-copy row list.
#include "storage/branch/branch_fork.h"

#include "storage/branch/branch_key_history.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_snapshot_rows.h"

namespace morvex::storage::branch {

namespace {

// The memtable rows at or before the fork: active first, then frozen in list order.
Result<void, BranchRuntimeError> collect_memtable_rows(ForkRowMap& map, const table::MutableTable& active,
                                                       const std::vector<table::FrozenTable>& frozen,
                                                       const core::BranchId& source, const core::BranchId& child,
                                                       core::CommitVersion fork_version) {
  auto collect = [&](const std::vector<table::SharedTableRow>& rows) -> Result<void, BranchRuntimeError> {
    for (const auto& shared : rows) {
      MORVEX_TRY(insert_own_fork_snapshot_row(map, source, child, fork_version, shared->row()));
    }
    return {};
  };
  MORVEX_TRY(collect(active.iter()));
  for (const auto& memtable : frozen) MORVEX_TRY(collect(memtable.iter()));
  return {};
}

}  // namespace

BranchForkSource::BranchForkSource(const BranchLocalState& parent)
    : parent_(parent), branch_id_(parent.branch_id()) {}

Result<BranchForkOutcome, BranchRuntimeError> BranchForkSource::fork_into_empty_child_at_version(
    const core::BranchId& child_branch_id, core::CommitVersion fork_version) const {
  using branch_error::InvalidInheritedLayer;
  if (child_branch_id == branch_id_) {
    return std::unexpected(InvalidInheritedLayer{"fork source and destination branches must differ"});
  }
  // A branch reading through layers would need its layers flattened into the
  // child's; that is the full copy's job.
  if (!parent_.inherited().empty()) {
    return std::unexpected(
        InvalidInheritedLayer{"copy-on-write historical fork requires a source with no inherited layers"});
  }
  // One list per level of the parent, empty ones included; a table is taken
  // whole even when it also holds newer rows (the layer caps reads at the fork).
  const BranchLevels& own = parent_.levels();
  BranchLevels selected(own.size());
  uint64_t selected_count = 0;
  for (size_t level = 0; level < own.size(); ++level) {
    for (const auto& table : own[level]) {
      if (core::CommitVersion(table.facts().commit_min()) > fork_version) continue;
      selected[level].push_back(table.clone());
      ++selected_count;
    }
  }
  if (selected_count == 0) {
    return std::unexpected(
        InvalidInheritedLayer{"fork source must contain at least one retained row at or before the fork version"});
  }
  MORVEX_ASSIGN_OR_RETURN(
      BranchInheritedLayer layer,
      BranchInheritedLayer::create({branch_id_, fork_version, selected_count, BranchInheritedLayerStatus::Available},
                                   std::move(selected)));
  const uint64_t layer_tables = level_table_count(layer.owned_levels());
  MORVEX_ASSIGN_OR_RETURN(BranchLocalState child, BranchLocalState::create(child_branch_id, parent_.config()));
  BranchPlacements(child).set_retained_history_floor(parent_.history().retained_history_floor());
  std::vector<BranchInheritedLayer> layers;
  layers.push_back(std::move(layer));
  MORVEX_TRY(child.attach_inherited_layers(std::move(layers)));
  return BranchForkOutcome{std::move(child), branch_id_, child_branch_id, fork_version, 1, layer_tables};
}

bool BranchForkSource::has_in_fork_unsealed_rows(core::CommitVersion fork_version) const {
  auto any_at_or_before = [&](const std::vector<table::SharedTableRow>& rows) {
    for (const auto& shared : rows) {
      if (shared->row().commit_version <= fork_version) return true;
    }
    return false;
  };
  if (any_at_or_before(parent_.active().iter())) return true;
  for (const auto& memtable : parent_.frozen()) {
    if (any_at_or_before(memtable.iter())) return true;
  }
  return false;
}

Result<std::vector<StorageRow>, BranchRuntimeError> BranchForkSource::fork_unsealed_snapshot_rows(
    core::CommitVersion fork_version, const core::BranchId& child_branch_id) const {
  ForkRowMap map;
  MORVEX_TRY(collect_memtable_rows(map, parent_.active(), parent_.frozen(), branch_id_, child_branch_id, fork_version));
  return fork_row_map_values(std::move(map));
}

Result<std::vector<StorageRow>, BranchRuntimeError> BranchForkSource::fork_snapshot_rows(
    core::CommitVersion fork_version, const core::BranchId& child_branch_id) const {
  // No row is at or before version 0; not even an unusable layer is looked at.
  if (fork_version == core::CommitVersion(0)) return std::vector<StorageRow>{};
  ForkRowMap map;
  MORVEX_TRY(collect_memtable_rows(map, parent_.active(), parent_.frozen(), branch_id_, child_branch_id, fork_version));
  for (const auto& level : parent_.levels()) {
    for (const auto& table : level) {
      MORVEX_TRY(try_for_each_reader_row(table.reader(), [&](const table::TableRow& row) {
        return insert_own_fork_snapshot_row(map, branch_id_, child_branch_id, fork_version, row.row());
      }));
    }
  }
  // Nearest layer first, so a row already collected is never replaced.
  for (const auto& layer : parent_.inherited()) {
    switch (layer.status()) {
      case BranchInheritedLayerStatus::Materialized: continue;
      case BranchInheritedLayerStatus::Unavailable:
        return std::unexpected(
            branch_error::InvalidInheritedLayer{"unavailable inherited layers cannot be snapshotted for fork"});
      case BranchInheritedLayerStatus::Available:
      case BranchInheritedLayerStatus::Materializing: break;
    }
    const core::CommitVersion visible = std::min(layer.fork_version(), fork_version);
    const core::BranchId source = layer.source_branch_id();
    for (const auto& level : layer.owned_levels()) {
      for (const auto& table : level) {
        MORVEX_TRY(try_for_each_reader_row(table.reader(), [&](const table::TableRow& row) {
          return insert_lower_precedence_fork_snapshot_row(map, source, child_branch_id, visible, row.row());
        }));
      }
    }
  }
  std::vector<StorageRow> rows = fork_row_map_values(std::move(map));
  MORVEX_TRY(validate_checkpoint_rows(rows));
  return rows;
}

}  // namespace morvex::storage::branch
