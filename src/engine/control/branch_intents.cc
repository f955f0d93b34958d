/*
 * Brackets a branch operation with pending rows in the control storage branch and settles what a
 * crash left behind. Every write goes through `commit_control` as one commit. Recovery reads a
 * pending record and judges from stored facts (the branch index, whether the storage branch
 * exists, the target's timeline) whether the operation took effect. Its last step is
 * `clear_pending_branch_marker`, so a recovery that stops before that commit leaves the intent in
 * place and the next open decides again.
 */
#include "engine/control/branch_intents.h"

#include <algorithm>

#include "engine/branch/branch_identity.h"
#include "engine/control/control_bootstrap.h"
#include "engine/diagnostics/storage_error_mapping.h"
#include "engine/persistence/row_key.h"
#include "storage/api/storage_runtime.h"

namespace morvex::engine::control {

namespace {

using branch::BranchCatalogRecord;
using branch::BranchName;
using persistence::RowAddress;
using persistence::RowClass;

RowAddress control_address(std::vector<uint8_t> key) {
  return RowAddress{std::move(key), branch::control_storage_branch_id(), RowClass::BranchControl};
}

// All mutations travel in a single plan, so an index and the record it lists change together. The
// commit's own result is dropped; callers learn only success or the error.
diagnostics::EngineResult<void> commit_control(persistence::StoragePersistence& persistence,
                                               std::vector<persistence::RowMutation> mutations) {
  MORVEX_TRY(persistence.commit(
      persistence::CommitPlan{std::nullopt, std::move(mutations), branch::control_storage_branch_id()}));
  return {};
}

diagnostics::EngineResult<void> recover_creation_or_deletion(persistence::StoragePersistence& persistence,
                                                             const std::vector<BranchName>& indexed,
                                                             const BranchName& name,
                                                             const PendingBranchRecord& pending) {
  const auto& record = pending.record;
  const bool is_indexed = std::find(indexed.begin(), indexed.end(), name) != indexed.end();
  MORVEX_ASSIGN_OR_RETURN(const bool exists, persistence.branch_exists(record.storage_branch_id));
  // The branch index still lists the name, so the loader will read its catalog row. Storing the
  // record as deleted makes `load` skip its storage check; an active row without a storage branch
  // would fail the open as data loss.
  if (is_indexed && !exists) {
    BranchCatalogRecord deleted = record;
    deleted.status = branch::BranchStatus::Deleted;
    return clear_pending_branch_marker(persistence, name, deleted);
  }
  // The storage branch goes first and the intent second. If the open stops between the two, the
  // next one finds neither index entry nor storage branch and just clears the intent; in the
  // reverse order nothing would lead back to the leftover branch.
  if (!is_indexed && exists) {
    MORVEX_TRY(persistence.branch_action(record.storage_branch_id, storage::api::StorageBranchAction::remove(),
                                         record.generation));
  }
  return clear_pending_branch_marker(persistence, name, std::nullopt);
}

diagnostics::EngineResult<void> recover_promotion(persistence::StoragePersistence& persistence,
                                                  const BranchName& name, const PendingBranchRecord& pending) {
  const auto& record = pending.record;
  if (!record.merge_parent) return clear_pending_branch_marker(persistence, name, std::nullopt);
  // The timeline is asked of the runtime directly, so its error is a storage error and has to be
  // mapped to an engine error here.
  auto bounds = persistence.runtime().timeline_bounds(record.storage_branch_id);
  if (!bounds) return std::unexpected(diagnostics::map_storage_error(std::move(bounds).error()));
  // The comparison is strict because the provisional version does not count as the promotion's
  // commit. With a provisional version of 40, a latest version of 41 completes the record with 41,
  // while 40 or an empty timeline drops the intent and leaves the catalog row as it was.
  if (bounds->latest_version && *bounds->latest_version > record.merge_parent->merged_version.get()) {
    BranchCatalogRecord landed = record;
    landed.merge_parent->merged_version = core::CommitVersion(*bounds->latest_version);
    landed.merge_parent->merged_timestamp =
        bounds->latest_timestamp ? std::optional(core::Timestamp(*bounds->latest_timestamp)) : std::nullopt;
    return clear_pending_branch_marker(persistence, name, landed);
  }
  return clear_pending_branch_marker(persistence, name, std::nullopt);
}

}  // namespace

diagnostics::EngineResult<void> write_branch_operation_intent(persistence::StoragePersistence& persistence,
                                                              const BranchCatalogRecord& record,
                                                              PendingOperationKind kind) {
  std::vector<BranchName> listed = {record.name};
  MORVEX_ASSIGN_OR_RETURN(auto index, encode_name_index(kPendingIndexFamily, listed));
  // Recovery finds a storage branch or a promotion's commit only through its
  // intent, so whatever follows must never outlive it; the log's order sees
  // to that without a sync of its own. The storage step that follows is
  // either a branch action, which writes and syncs every logged commit before
  // it changes the storage branch catalog, or the promotion's data commit,
  // logged after the intent: a crash keeps a prefix of the log, and nothing
  // makes a commit durable outside the log before the commits ahead of it are
  // synced. A synced commit here would cost a whole checkpoint on a standard
  // runtime, growing with what the memtables hold.
  return commit_control(
      persistence,
      {persistence::RowPut{control_address(persistence::branch_pending_index_key()), std::move(index)},
       persistence::RowPut{control_address(persistence::branch_pending_key(record.name.as_str())),
                           encode_pending_branch_record(record, kind)}});
}

diagnostics::EngineResult<void> clear_pending_branch_marker(persistence::StoragePersistence& persistence,
                                                            const BranchName& name,
                                                            const std::optional<BranchCatalogRecord>& record) {
  // The index is rewritten with a count of zero, not deleted, because `read_required_control_row`
  // reports a missing row as data loss at the next open. Emptying it whole relies on
  // `write_branch_operation_intent` listing a single name.
  MORVEX_ASSIGN_OR_RETURN(auto empty_index, encode_name_index(kPendingIndexFamily, {}));
  std::vector<persistence::RowMutation> mutations = {
      persistence::RowPut{control_address(persistence::branch_pending_index_key()), std::move(empty_index)},
      persistence::RowDelete{control_address(persistence::branch_pending_key(name.as_str()))}};
  // Without a record the catalog row is left untouched. With one, it is replaced in the same
  // commit that removes the intent, so a reopen sees both changes or neither.
  if (record) {
    mutations.push_back(persistence::RowPut{control_address(persistence::branch_catalog_key(name.as_str())),
                                            encode_branch_record(*record)});
  }
  return commit_control(persistence, std::move(mutations));
}

diagnostics::EngineResult<void> recover_pending_branch_operations(persistence::StoragePersistence& persistence,
                                                                  std::span<const BranchName> names) {
  // Recovery runs before `load` has read the branch index, so it reads its own copy. One read
  // serves the whole loop, since no repair writes that row.
  MORVEX_ASSIGN_OR_RETURN(auto index_value,
                          read_required_control_row(persistence, RowClass::BranchControl, persistence::branch_index_key()));
  MORVEX_ASSIGN_OR_RETURN(auto indexed, decode_name_index(index_value, kBranchIndexFamily, kBranchIndexLabel));
  for (const auto& name : names) {
    // A listed name without a pending record ends the open with a data loss error; the intent is
    // written with both rows in one commit.
    MORVEX_ASSIGN_OR_RETURN(auto pending_value,
                            read_required_control_row(persistence, RowClass::BranchControl,
                                                      persistence::branch_pending_key(name.as_str())));
    MORVEX_ASSIGN_OR_RETURN(auto pending, decode_pending_branch_record(pending_value));
    if (pending.kind == PendingOperationKind::Promotion) {
      MORVEX_TRY(recover_promotion(persistence, name, pending));
    } else {
      MORVEX_TRY(recover_creation_or_deletion(persistence, indexed, name, pending));
    }
  }
  return {};
}

}  // namespace morvex::engine::control
