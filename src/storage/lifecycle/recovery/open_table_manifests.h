// The table manifests of every branch but the seeded one at a durable open.
// Crash recovery installs the seeded branch's own manifest; every other live
// branch gets its levels and inherited layers back from `tables/<branch>/manifest`
// here, before its checkpoint rows and the WAL are applied. A branch created
// over an older incarnation of its id ignores a manifest whose tables are all
// at or below its creation: those tables belong to the incarnation before.
//
// Runs on the opening thread before the runtime exists; the budget ledger
// locks itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/branch.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle::recovery {

inline constexpr std::string_view kTableManifestEnumerationFailed = "branch table manifest enumeration failed";
inline constexpr std::string_view kManifestOfUnknownBranch = "persisted table manifest references an unknown branch";

// The largest commit version of any table the manifest lists (own levels and
// inherited layers); none for a manifest without tables.
std::optional<core::CommitVersion> table_manifest_highest_commit_version(
    const format::table_manifest::TableManifest& manifest);

// Applies each branch's current table manifest, in the order loaded, to its
// catalog state. Skipped: the seeded branch's, a deleted branch's, and for a
// branch without fork origin but with created_at, one without tables or whose
// highest commit version is at or below created_at. LowerLayer {Service,
// "branch table manifest enumeration failed"} when the manifests cannot be
// loaded; RecoveryFailed "persisted table manifest references an unknown
// branch"; the commit runtime's "commit branch <id> was not found" wrapped as
// "commit runtime failed" for a branch the registry lacks; the errors of the
// catalog and of the manifest install unchanged.
LifecycleResult<void> recover_per_branch_table_manifests(const service::TableManifestService& manifests,
                                                         const service::TableObjectService& table_objects,
                                                         LifecycleDurableTableCatalog& table_catalog,
                                                         LifecycleBranchCatalog& catalog,
                                                         const core::BranchId& seed_branch_id,
                                                         const StorageBudgetLedger* budget);

}  // namespace morvex::storage::lifecycle::recovery
