// Per-branch table manifests at open.
#include "storage/lifecycle/recovery/open_table_manifests.h"

#include <algorithm>
#include <utility>

#include "storage/commit/commit_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"

namespace morvex::storage::lifecycle::recovery {

// Reinstalls the levels of non-seeded branches from their stored table manifests. All current
// manifests are loaded first, then taken one at a time: the branch is looked up in the catalog, an
// outdated manifest is passed over, and the rest are applied to the branch's mutable state. The
// helper here supplies the version that decides whether a manifest is outdated. The first error
// ends the loop, and manifests applied before it stay applied.
std::optional<core::CommitVersion> table_manifest_highest_commit_version(
    const format::table_manifest::TableManifest& manifest) {
  std::optional<core::CommitVersion> highest;
  for (const auto& table : manifest.tables_in_order()) {
    const core::CommitVersion largest(table.get().facts().commit_range.largest);
    if (!highest || largest > *highest) highest = largest;
  }
  return highest;
}

LifecycleResult<void> recover_per_branch_table_manifests(const service::TableManifestService& manifests,
                                                         const service::TableObjectService& table_objects,
                                                         LifecycleDurableTableCatalog& table_catalog,
                                                         LifecycleBranchCatalog& catalog,
                                                         const core::BranchId& seed_branch_id,
                                                         const StorageBudgetLedger* budget) {
  auto loaded = manifests.load_all_current();
  if (!loaded) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service,
                                                            kTableManifestEnumerationFailed, std::move(loaded.error())));
  }
  for (const auto& manifest : *loaded) {
    const core::BranchId& branch_id = manifest.branch_id();
    // This skip comes before the catalog lookup, so the seeded branch's manifest is not even
    // checked for being known.
    if (branch_id == seed_branch_id) continue;
    auto descriptor = catalog.lookup(branch_id);
    if (!descriptor) return std::unexpected(LifecycleError::recovery_failed(kManifestOfUnknownBranch));
    // A deleted branch is still in the catalog, so its leftover manifest is tolerated, while one
    // with no descriptor at all has failed the open just above.
    if (descriptor->status == LifecycleBranchStatus::Deleted) continue;
    if (!descriptor->fork_origin && descriptor->created_at) {
      // Tables at or below the creation belong to an earlier incarnation of the id.
      const auto highest = table_manifest_highest_commit_version(manifest);
      // The choice is for the whole manifest, not per table. With a creation at 40, a manifest
      // whose largest version is 40 is skipped; one with tables ending at 30 and 41 is applied in
      // full.
      if (!highest || *highest <= *descriptor->created_at) continue;
    }
    const commit::CommitBranchDescriptor* registered = catalog.registry().find(branch_id);
    if (!registered) {
      return std::unexpected(LifecycleError::commit_runtime_failed(commit::CommitRuntimeError::branch_not_found(branch_id)));
    }
    // The state is requested under the generation the registry holds now, which is why the
    // registry lookup has to succeed first.
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, catalog.branch_state_mut(branch_id, registered->generation));
    MORVEX_TRY(apply_loaded_table_manifest_to_branch(*state, manifest, table_objects, table_catalog, budget));
  }
  return {};
}

}  // namespace morvex::storage::lifecycle::recovery
