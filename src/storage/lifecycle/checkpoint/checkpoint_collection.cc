// Collecting one branch's checkpoint rows, flags and timeline.
#include "storage/lifecycle/checkpoint/checkpoint_collection.h"

#include <algorithm>

#include "storage/branch/branch_checkpoint_rows.h"
#include "storage/branch/branch_key_history.h"
#include "storage/table/table_key.h"
#include "storage/table/table_row.h"

namespace morvex::storage::lifecycle {
namespace {

using branch::BranchOwnedTable;

// A table that cannot be read ends the checkpoint with the step that failed
// as the branch error; nothing is published.
LifecycleError walk_failed(branch::ReaderWalkFailure failure) {
  return LifecycleError::branch_runtime_failed(std::move(failure.step));
}

bool is_covered(const BranchOwnedTable& table, const CheckpointCoveredTableTest& covered) {
  return covered(table.facts().identity());
}

// The largest version at or below `visible` this covered table holds, if any.
LifecycleResult<std::optional<core::CommitVersion>> covered_table_boundary(const BranchOwnedTable& table,
                                                                          core::CommitVersion visible) {
  // The table's own version range settles most cases without reading rows. With visible at 50, a
  // table spanning 60 to 90 gives nothing and one spanning 10 to 40 gives 40. Only a table that
  // straddles the limit is walked: rows at 30, 48 and 70 give 48.
  const table::TableRuntimeFacts& facts = table.facts();
  if (facts.commit_min() > visible.get()) return std::optional<core::CommitVersion>();
  if (facts.commit_max() <= visible.get()) return std::optional<core::CommitVersion>(facts.commit_max());
  std::optional<core::CommitVersion> largest;
  auto walked = branch::for_each_reader_row(table.reader(), [&](const table::TableRow& row) {
    const core::CommitVersion version = row.row().commit_version;
    if (version <= visible && (!largest.has_value() || version > *largest)) largest = version;
  });
  if (!walked.has_value()) return std::unexpected(walk_failed(std::move(walked).error()));
  return largest;
}

// The boundary is carried in and out, so several calls build one maximum. It only rises, and a
// table without a contribution leaves it as it was.
LifecycleResult<void> raise_boundary(const branch::BranchLevels& levels, core::CommitVersion visible,
                                     const CheckpointCoveredTableTest& covered,
                                     std::optional<core::CommitVersion>& boundary) {
  for (const auto& level : levels) {
    for (const BranchOwnedTable& table : level) {
      if (!is_covered(table, covered)) continue;
      MORVEX_ASSIGN_OR_RETURN(std::optional<core::CommitVersion> contribution, covered_table_boundary(table, visible));
      if (contribution.has_value() && (!boundary.has_value() || *contribution > *boundary)) boundary = contribution;
    }
  }
  return {};
}

}  // namespace

// The test holds a reference to the catalog, so the catalog must outlive it. Each call asks the
// catalog as it is at that moment, not as it was when the test was made.
CheckpointCoveredTableTest covered_by_durable_table_catalog(const LifecycleDurableTableCatalog& catalog) {
  return [&catalog](const table::TableIdentity& identity) { return catalog.contains(identity.str()); };
}

// The test shares ownership of the set and can outlive its maker. A null set covers no table.
CheckpointCoveredTableTest covered_by_identities(std::shared_ptr<const std::unordered_set<std::string>> identities) {
  return [identities = std::move(identities)](const table::TableIdentity& identity) {
    return identities != nullptr && identities->contains(identity.str());
  };
}

bool inherited_layers_covered(const branch::BranchLocalState& state, const CheckpointCoveredTableTest& covered) {
  // Without this line a branch with no inherited layers would fall through the empty loops to
  // true, and its collection would claim a durable base it does not have.
  if (state.inherited().empty()) return false;
  for (const auto& layer : state.inherited()) {
    for (const auto& level : layer.owned_levels()) {
      for (const BranchOwnedTable& table : level) {
        // One uncovered table in any layer decides for all of them; a layer without tables does
        // not count against the result.
        if (!is_covered(table, covered)) return false;
      }
    }
  }
  return true;
}

// Gathers from the branch's own levels and its inherited layers. The result is a set, so an
// identity met in both places appears once.
std::unordered_set<std::string> covered_table_identities(const branch::BranchLocalState& state,
                                                         const CheckpointCoveredTableTest& covered) {
  std::unordered_set<std::string> out;
  auto add = [&](const branch::BranchLevels& levels) {
    for (const auto& level : levels) {
      for (const BranchOwnedTable& table : level) {
        if (is_covered(table, covered)) out.insert(table.identity());
      }
    }
  };
  add(state.levels());
  for (const auto& layer : state.inherited()) add(layer.owned_levels());
  return out;
}

// Takes the maximum over the covered tables, own and inherited: 12 from the own levels and 30 from
// a layer give 30. Inherited tables count one by one here, even when inherited_layers_covered is
// false. The result is empty when no covered table holds a version at or below the visible one.
LifecycleResult<std::optional<core::CommitVersion>> branch_checkpoint_flush_boundary(
    const branch::BranchLocalState& state, core::CommitVersion visible_version,
    const CheckpointCoveredTableTest& covered) {
  std::optional<core::CommitVersion> boundary;
  MORVEX_TRY(raise_boundary(state.levels(), visible_version, covered, boundary));
  for (const auto& layer : state.inherited()) {
    MORVEX_TRY(raise_boundary(layer.owned_levels(), visible_version, covered, boundary));
  }
  return boundary;
}

LifecycleResult<BranchCheckpointCollection> branch_checkpoint_collection(const branch::BranchLocalState& state,
                                                                         core::CommitVersion visible_version,
                                                                         const CheckpointCoveredTableTest& covered) {
  BranchCheckpointCollection collection;
  // An all-or-nothing answer, used twice: it starts durable_base and tells checkpoint_rows whether
  // the inherited layers are already durable.
  const bool inherited_durable = inherited_layers_covered(state, covered);
  collection.durable_base = inherited_durable;
  auto memtable_rows = branch::checkpoint_rows(state, visible_version, inherited_durable);
  if (!memtable_rows.has_value()) {
    return std::unexpected(LifecycleError::branch_runtime_failed(std::move(memtable_rows).error()));
  }
  collection.rows = std::move(*memtable_rows);

  bool appended = false;
  for (const auto& level : state.levels()) {
    for (const BranchOwnedTable& table : level) {
      // Rows of a covered table are not copied into the collection. durable_base records that the
      // collection is incomplete without such tables.
      if (is_covered(table, covered)) {
        collection.durable_base = true;
        continue;
      }
      auto walked = branch::for_each_reader_row(table.reader(), [&](const table::TableRow& row) {
        // Rows newer than the checkpoint's version are left out. They do not set appended either,
        // so a table that holds only such rows causes no sorting.
        if (row.row().commit_version > visible_version) return;
        collection.rows.push_back(row.row());
        appended = true;
      });
      if (!walked.has_value()) return std::unexpected(walk_failed(std::move(walked).error()));
    }
  }

  // Memtable rows arrive sorted and checked; table rows joined them unsorted,
  // and a row a memtable and a table both hold must not reach a snapshot twice.
  if (appended) {
    sort_rows_in_table_order(collection.rows);
    std::vector<table::TableInternalKeyBytes> keys;
    keys.reserve(collection.rows.size());
    for (const StorageRow& row : collection.rows) keys.push_back(table::TableInternalKeyBytes::from_row(row));
    // Sorting has put equal keys side by side, so the strict order check finds duplicates as well.
    // A row collected from both a memtable and an uncovered table gives two equal keys, and the
    // collection fails instead of dropping one of them.
    auto checked = table::validate_strictly_sorted_unique_keys(keys);
    if (!checked.has_value()) {
      return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::BranchRuntime,
                                                              "branch runtime failed", std::move(checked).error()));
    }
  }

  // Covered tables are visited again here, this time for their versions alone; those that straddle
  // the visible version have their rows walked.
  MORVEX_ASSIGN_OR_RETURN(collection.flush_boundary,
                          branch_checkpoint_flush_boundary(state, visible_version, covered));
  return collection;
}

// A branch without a timeline, and one whose timeline yields no entries result for this version,
// both give no group and not an error. A result that is present but empty still gives a group,
// with the branch id and no entries.
std::optional<SnapshotTimelineBranchGroup> timeline_group_for_branch(const branch::BranchLocalState& state,
                                                                     core::CommitVersion visible_version) {
  if (state.timeline() == nullptr) return std::nullopt;
  auto entries = state.timeline()->snapshot_entries(visible_version);
  if (!entries.has_value()) return std::nullopt;
  SnapshotTimelineBranchGroup group;
  group.branch_id = state.branch_id();
  group.entries.reserve(entries->size());
  for (const RetainedTimelineEntry& entry : *entries) {
    group.entries.push_back({entry.committed_at, entry.commit_version, entry.commit_timestamp});
  }
  return group;
}

}  // namespace morvex::storage::lifecycle
