// Row walks and lookups over recovered tables: the seeded-branch preflight,
// the removal of non-seeded checkpoint rows the manifest tables already hold,
// and the exact-row lookups in a branch's own tables.
#include "storage/lifecycle/table_manifest/table_manifest_recovery_rows.h"

#include <functional>

namespace morvex::storage::lifecycle {
namespace {

constexpr std::string_view kCursorFailed = "table manifest verify cursor scan failed";

// Hands every row of the reader to `visit` in key order, without filling the
// block cache; the visitor's error stops the walk.
LifecycleResult<void> walk_rows(const table::ImmutableTableReader& reader,
                                const std::function<LifecycleResult<void>(const table::TableRow&)>& visit) {
  auto cursor = reader.table_rows().cursor(std::nullopt, false);
  if (!cursor.seek_to_first()) return std::unexpected(LifecycleError::table_manifest_recovery_mismatch(kCursorFailed));
  while (cursor.is_valid()) {
    MORVEX_TRY(visit(*cursor.current()));
    if (!cursor.advance()) return std::unexpected(LifecycleError::table_manifest_recovery_mismatch(kCursorFailed));
  }
  return {};
}

// Every own table of `state`, levels in order, tables in level order.
LifecycleResult<void> walk_own_levels(const branch::BranchLocalState& state,
                                      const std::function<LifecycleResult<void>(const table::TableRow&)>& visit) {
  for (const auto& level : state.levels()) {
    for (const auto& table : level) MORVEX_TRY(walk_rows(table.reader(), visit));
  }
  return {};
}

}  // namespace

Result<std::optional<StorageRow>, table::TableRuntimeError> OwnTableRowFinder::find(const StorageRow& row) {
  const branch::BranchLevels& levels = state_->levels();
  if (memos_.size() < levels.size()) memos_.resize(levels.size());
  const uint64_t version = row.commit_version.get();
  // Capped at the row's own version: a table's answer is its newest row of
  // the key at or below it, which is the row's internal key when it holds it.
  table::TablePreparedPointLookup lookup(row.physical_key, row.commit_version, std::nullopt);
  for (size_t level = 0; level < levels.size(); ++level) {
    std::vector<table::TablePointBlockMemo>& memos = memos_[level];
    if (memos.size() < levels[level].size()) memos.resize(levels[level].size());
    for (size_t i = 0; i < levels[level].size(); ++i) {
      const branch::BranchOwnedTable& table = levels[level][i];
      if (version < table.facts().commit_min() || version > table.facts().commit_max()) continue;
      MORVEX_ASSIGN_OR_RETURN(table::TableReaderPointSeek seek,
                              table.reader().table_rows().try_seek_prepared_point_candidate(lookup, nullptr, &memos[i]));
      if (seek.row && seek.row->row().commit_version == row.commit_version) {
        return std::optional<StorageRow>(std::move(*seek.row).take_row());
      }
    }
  }
  return std::optional<StorageRow>();
}

LifecycleResult<bool> preflight_table_manifest_with_checkpoint(const branch::BranchLocalState& checkpoint_state,
                                                               const LifecycleTableManifestRecoveryStage& stage) {
  if (branch::level_table_count(checkpoint_state.levels()) == 0) return false;
  bool shared = false;
  OwnTableRowFinder staged(stage.branch_state);
  MORVEX_TRY(walk_own_levels(checkpoint_state, [&](const table::TableRow& row) -> LifecycleResult<void> {
    auto found = staged.find(row.row());
    if (!found) {
      return std::unexpected(LifecycleError::table_manifest_recovery_mismatch(
          kCursorFailed, core::make_error_source(std::move(found).error())));
    }
    if (!found->has_value()) return {};
    if (**found != row.row()) {
      return std::unexpected(
          LifecycleError::table_manifest_checkpoint_conflict("manifest row bytes diverge from checkpoint at internal key"));
    }
    shared = true;
    return {};
  }));
  return shared;
}

LifecycleResult<void> remove_reader_rows_from_pending_checkpoint_rows(const table::ImmutableTableReader& reader,
                                                                      PendingCheckpointRows& pending) {
  // One key buffer for the whole walk: the map is keyed by owned bytes, and a
  // fresh copy of every row's key would cost an allocation a row.
  format::Bytes key;
  return walk_rows(reader, [&](const table::TableRow& row) -> LifecycleResult<void> {
    const table::KeySpan bytes = row.internal_key().span();
    key.assign(bytes.begin(), bytes.end());
    auto found = pending.find(key);
    if (found == pending.end()) return {};
    StorageRow removed = std::move(found->second);
    pending.erase(found);
    if (removed != row.row()) {
      return std::unexpected(LifecycleError::table_manifest_checkpoint_conflict(
          "non-seeded checkpoint row bytes diverge from the manifest-recovered base"));
    }
    return {};
  });
}

}  // namespace morvex::storage::lifecycle
