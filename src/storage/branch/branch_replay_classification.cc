#include "storage/branch/branch_replay_classification.h"

#include "core/enum_names.h"
#include "storage/branch/branch_point_read.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {

namespace {

// Folds one found row into the search; true when it settles it (an equal row).
bool settles(const StorageRow* found, const StorageRow& row, bool& conflicting_seen) {
  if (found == nullptr || found->commit_version != row.commit_version) return false;
  if (*found == row) return true;
  conflicting_seen = true;
  return false;
}

Result<bool, BranchRuntimeError> table_settles(const BranchOwnedTable& table, table::TablePreparedPointLookup& lookup,
                                               const StorageRow& row, bool& conflicting_seen,
                                               table::TablePointBlockMemo* memo) {
  // A table holds rows of its recorded commit range only (the table format
  // checks the range against its rows), and only a row of exactly this
  // version can settle or contradict the search: a table that cannot hold the
  // version answers without being read. Replay of rows newer than every table,
  // the bulk of a reopen, then reads no table at all.
  const uint64_t version = row.commit_version.get();
  if (version < table.facts().commit_min() || version > table.facts().commit_max()) return false;
  auto seek = table.reader().table_rows().try_seek_prepared_point_candidate(lookup, nullptr, memo);
  if (!seek) return std::unexpected(BranchRuntimeError(std::move(seek).error()));
  return seek->row && settles(&seek->row->row(), row, conflicting_seen);
}

}  // namespace

constexpr core::EnumName<OwnRowClassification> kOwnRowClassificationNames[] = {
    {OwnRowClassification::Identical, "identical"},
    {OwnRowClassification::Conflicting, "conflicting"},
    {OwnRowClassification::Absent, "absent"},
};
std::string_view name(OwnRowClassification classification) {
  return core::enum_name(kOwnRowClassificationNames, classification, "unknown");
}

namespace {

// The search of classify_own_internal_row; `memo_of(level, index)` gives the
// block memo of a table, or null to seek without one.
template <class MemoOf>
Result<OwnRowClassification, BranchRuntimeError> classify_with(const BranchReadView& view, const StorageRow& row,
                                                               MemoOf&& memo_of) {
  if (row.physical_key.branch_id() != view.branch_id())
    return std::unexpected(BranchRuntimeError(
        branch_error::InvalidBranchRow{"read target branch id does not match read view branch"}));

  // Capped at the row's own version: every seek answers the newest row at or
  // below it, which is the row's internal key when any source holds it.
  table::TablePreparedPointLookup lookup(row.physical_key, row.commit_version, std::nullopt);
  bool conflicting_seen = false;

  // A captured view's handle is already a capture (capturing it again keeps
  // its limit); a live handle is pinned here so the seek sees one state.
  const table::MutableTable active = view.active().capture_view();
  const auto in_active = active.seek_prepared_point(lookup);
  if (in_active.row && settles(&in_active.row->row(), row, conflicting_seen)) return OwnRowClassification::Identical;

  for (const auto& frozen : view.frozen()) {
    const auto found = frozen.seek_prepared_point(lookup);
    if (found.row && settles(&found.row->row(), row, conflicting_seen)) return OwnRowClassification::Identical;
  }

  // No early stop by a differing row: the exact version may sit in any table
  // whose commit range holds it.
  const BranchLevels& levels = view.levels();
  for (size_t level = 0; level < levels.size(); ++level) {
    const auto& tables = levels[level];
    if (level == 0) {
      for (size_t i = 0; i < tables.size(); ++i) {
        MORVEX_ASSIGN_OR_RETURN(const bool equal,
                                table_settles(tables[i], lookup, row, conflicting_seen, memo_of(level, i)));
        if (equal) return OwnRowClassification::Identical;
      }
    } else if (!tables.empty()) {
      MORVEX_ASSIGN_OR_RETURN(const auto position,
                              select_nonzero_level_point_table(tables, lookup.physical_key_bytes()));
      if (position) {
        MORVEX_ASSIGN_OR_RETURN(const bool equal, table_settles(tables[*position], lookup, row, conflicting_seen,
                                                                memo_of(level, *position)));
        if (equal) return OwnRowClassification::Identical;
      }
    }
  }
  return conflicting_seen ? OwnRowClassification::Conflicting : OwnRowClassification::Absent;
}

}  // namespace

Result<OwnRowClassification, BranchRuntimeError> classify_own_internal_row(const BranchReadView& view,
                                                                           const StorageRow& row) {
  return classify_with(view, row, [](size_t, size_t) -> table::TablePointBlockMemo* { return nullptr; });
}

Result<OwnRowClassification, BranchRuntimeError> OwnRowClassifier::classify(const StorageRow& row) {
  return classify_with(*view_, row, [this](size_t level, size_t index) { return &memo(level, index); });
}

table::TablePointBlockMemo& OwnRowClassifier::memo(size_t level, size_t index) {
  if (memos_.size() <= level) memos_.resize(level + 1);
  auto& tables = memos_[level];
  if (tables.size() <= index) tables.resize(index + 1);
  return tables[index];
}

}  // namespace morvex::storage::branch
