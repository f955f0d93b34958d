// Checkpoint rows and timelines of the non-seeded branches at open.
#include "storage/lifecycle/recovery/open_checkpoint_state.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "storage/branch/branch_snapshot_install.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery_rows.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle::recovery {

namespace {

// One live branch that receives checkpoint rows.
struct InstallTarget {
  core::BranchId branch_id;
  // The floor below which rows are not installed; without a value, all of the branch's rows are
  // taken.
  std::optional<core::CommitVersion> created_at;
};

// Finds the descriptor through the state's own branch id, so a state can only replace that of the
// branch it names. The lookup has to come before the state is moved away.
LifecycleResult<void> replace_state(LifecycleBranchCatalog& catalog, branch::BranchLocalState state) {
  MORVEX_ASSIGN_OR_RETURN(const LifecycleBranchDescriptor descriptor, catalog.lookup(state.branch_id()));
  MORVEX_TRY(catalog.replace_active_branch_state_with_descriptor(descriptor, std::move(state)));
  return {};
}

}  // namespace

// Works by elimination: all rows start as missing, those found in the tables are struck out, and
// what remains is appended in one call. With rows k1, k2 and k3 and a table holding k2, it appends
// k1 and k3 and returns 2.
LifecycleResult<uint64_t> combine_non_seeded_checkpoint_rows(branch::BranchLocalState& state,
                                                             std::span<const StorageRow> rows) {
  std::map<format::Bytes, StorageRow> missing;
  for (const StorageRow& row : rows) {
    // The map is keyed by the encoded internal key, which exposes duplicates and puts the rows in
    // key order for both the lookups and the append.
    auto [_, inserted] = missing.emplace(table::TableInternalKeyBytes::from_row(row).to_vector(), row);
    if (!inserted) return std::unexpected(LifecycleError::recovery_failed(kCheckpointDuplicateKey));
  }
  // Each pending row is looked up in the branch's tables instead of reading
  // every table whole: an open reads only the blocks these few rows can be in.
  OwnTableRowFinder tables(state);
  // The loop header has no increment because erase invalidates the iterator and hands back the
  // next one.
  for (auto it = missing.begin(); it != missing.end();) {
    auto found = tables.find(it->second);
    if (!found) return std::unexpected(LifecycleError::table_runtime_failed(std::move(found).error()));
    it = found->has_value() ? missing.erase(it) : std::next(it);
  }
  if (missing.empty()) return uint64_t{0};
  auto appended = state.append_committed_rows_atomically(missing);
  if (!appended) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(appended.error())));
  return static_cast<uint64_t>(missing.size());
}

// All branch ids are checked against the catalog before any state is replaced, so an unknown or
// wrongly deleted branch fails with the catalog unchanged. After that, branches that hold
// something are replaced one by one, and the empty ones together at the end.
LifecycleResult<void> install_non_seeded_checkpoint_rows(LifecycleBranchCatalog& catalog,
                                                         std::span<const StorageRow> rows,
                                                         const std::optional<table::TableIdentity>& checkpoint_identity,
                                                         const core::BranchId& seed_branch_id) {
  if (rows.empty()) return {};
  std::vector<core::BranchId> branch_ids;
  for (const StorageRow& row : rows) {
    const core::BranchId id = row.physical_key.branch_id();
    if (id == seed_branch_id) continue;
    if (std::find(branch_ids.begin(), branch_ids.end(), id) == branch_ids.end()) branch_ids.push_back(id);
  }
  // Sorting makes the order of installs, and which branch's error is reported first, independent
  // of the order of the rows.
  std::sort(branch_ids.begin(), branch_ids.end(),
            [](const core::BranchId& a, const core::BranchId& b) { return a.bytes() < b.bytes(); });

  std::vector<InstallTarget> targets;
  for (const core::BranchId& id : branch_ids) {
    auto descriptor = catalog.lookup(id);
    if (!descriptor) return std::unexpected(LifecycleError::recovery_failed(kCheckpointUnknownBranch));
    if (descriptor->status == LifecycleBranchStatus::Deleted) {
      // The snapshot may predate the delete; rows after it cannot exist.
      for (const StorageRow& row : rows) {
        if (row.physical_key.branch_id() != id) continue;
        // With deleted_at 40, a row at 40 passes and is dropped with the branch, while a row at 41
        // fails the open.
        if (!descriptor->deleted_at || row.commit_version > *descriptor->deleted_at) {
          return std::unexpected(LifecycleError::recovery_failed(kCheckpointDeletedBranch));
        }
      }
      continue;
    }
    targets.push_back(InstallTarget{id, descriptor->created_at});
  }
  if (targets.empty()) return {};
  // Asked for before the created_at filter below, so a live branch needs the identity even if all
  // its rows turn out to lie under its floor.
  if (!checkpoint_identity) return std::unexpected(LifecycleError::recovery_failed(kCheckpointWithoutIdentity));

  std::vector<branch::BranchLocalState> batch_states;
  std::vector<StorageRow> batch_rows;
  for (const InstallTarget& target : targets) {
    std::vector<StorageRow> selected;
    for (const StorageRow& row : rows) {
      if (row.physical_key.branch_id() != target.branch_id) continue;
      // The floor itself is excluded: with created_at 10, a row at 10 is skipped and one at 11 is
      // kept.
      if (target.created_at && row.commit_version <= *target.created_at) continue;
      selected.push_back(row);
    }
    if (selected.empty()) continue;
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* current, catalog.branch_state(target.branch_id));
    // Work goes on in a copy, so an error leaves this branch's state in the catalog as it was.
    branch::BranchLocalState copy = current->adopt_copy();
    // The state and its rows join the batch together; each batched row must have its branch's
    // state in batch_states when the install runs.
    if (copy.is_empty()) {
      batch_states.push_back(std::move(copy));
      batch_rows.insert(batch_rows.end(), std::make_move_iterator(selected.begin()),
                        std::make_move_iterator(selected.end()));
      continue;
    }
    MORVEX_ASSIGN_OR_RETURN(const uint64_t appended, combine_non_seeded_checkpoint_rows(copy, selected));
    // With nothing appended the copy equals the current state and is dropped.
    if (appended > 0) MORVEX_TRY(replace_state(catalog, std::move(copy)));
  }
  if (batch_states.empty()) return {};
  auto request = branch::BranchSnapshotInstallRequest::from_rows(checkpoint_identity->str(), std::move(batch_rows));
  if (!request) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(request.error())));
  if (auto installed = branch::install_snapshot_rows_into_branches(batch_states, *request); !installed) {
    return std::unexpected(LifecycleError::branch_runtime_failed(std::move(installed.error())));
  }
  // Reached only once the install has succeeded for the whole batch, so no empty branch is filled
  // from a batch that failed.
  for (branch::BranchLocalState& state : batch_states) MORVEX_TRY(replace_state(catalog, std::move(state)));
  return {};
}

}  // namespace morvex::storage::lifecycle::recovery
