// Row walks over recovered tables: the seeded-branch preflight and the
// removal of non-seeded checkpoint rows the manifest tables already hold.
#include "storage/lifecycle/table_manifest_recovery_rows.h"

#include <functional>

namespace morvex::storage::lifecycle {
namespace {

// Reconciles checkpoint rows with rows read from recovered tables, pairing them by internal key
// and requiring paired rows to be equal. The preflight first gathers one side in a map and then
// walks the other side against it, while the removal walks a single table against the caller's map
// and shrinks that map as it goes. Both rely on walk_rows, so a cursor failure surfaces as a
// recovery mismatch and unequal rows as a checkpoint conflict.
constexpr std::string_view kCursorFailed = "table manifest verify cursor scan failed";

// Hands every row of the reader to `visit` in key order, without filling the
// block cache; the visitor's error stops the walk.
LifecycleResult<void> walk_rows(const table::ImmutableTableReader& reader,
                                const std::function<LifecycleResult<void>(const table::TableRow&)>& visit) {
  auto cursor = reader.table_rows().cursor(std::nullopt, false);
  if (!cursor.seek_to_first()) return std::unexpected(LifecycleError::table_manifest_recovery_mismatch(kCursorFailed));
  while (cursor.is_valid()) {
    MORVEX_TRY(visit(*cursor.current()));
    // A falsy advance counts as a failure, so the normal end of a table has to show through
    // is_valid.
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

LifecycleResult<bool> preflight_table_manifest_with_checkpoint(const branch::BranchLocalState& checkpoint_state,
                                                               const LifecycleTableManifestRecoveryStage& stage) {
  if (branch::level_table_count(checkpoint_state.levels()) == 0) return false;
  PendingCheckpointRows checkpoint_rows;
  MORVEX_TRY(walk_own_levels(checkpoint_state, [&](const table::TableRow& row) -> LifecycleResult<void> {
    // The map owns copies of all checkpoint rows at once; if two tables hold the same key, the row
    // walked last wins.
    checkpoint_rows.insert_or_assign(row.internal_key().bytes(), row.row());
    return {};
  }));
  bool shared = false;
  MORVEX_TRY(walk_own_levels(stage.branch_state, [&](const table::TableRow& row) -> LifecycleResult<void> {
    auto found = checkpoint_rows.find(row.internal_key().bytes());
    // With checkpoint keys a@5 and b@7 and staged keys b@7 and c@9, only b@7 is compared; c@9 is
    // passed over and the result is true.
    if (found == checkpoint_rows.end()) return {};
    if (found->second != row.row()) {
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
  return walk_rows(reader, [&](const table::TableRow& row) -> LifecycleResult<void> {
    auto found = pending.find(row.internal_key().bytes());
    if (found == pending.end()) return {};
    // Moved out first because the erase destroys the map's element and the comparison still needs
    // the row. A diverging row is therefore gone from the map too when the conflict is returned.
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
