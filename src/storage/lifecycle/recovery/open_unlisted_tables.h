// Table objects a branch stores while no table manifest of it was recovered.
// Recovery finds a branch's tables only through its manifest, yet checkpoints
// and WAL truncation count the rows of published tables as held by them: a
// manifest gone from storage would take those rows along while the open
// reported success. The branch's own table objects are the evidence of what
// such a manifest covered, so an open without the manifest is accepted only
// when every row those objects hold that is the branch's own (above its
// creation) comes back anyway, from the checkpoint or the WAL; otherwise it
// fails as a damaged manifest does. Tables a flush wrote but never published
// (a crash between the table and its manifest) pass: their rows are still
// in the WAL or the checkpoint.
//
// Runs on the opening thread before the runtime exists; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/object.h"
#include "storage/row.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle::recovery {

// The TableManifestRecoveryMismatch reason of a branch whose manifest is gone
// while its tables hold rows nothing else brings back.
inline constexpr std::string_view kTableManifestMissing = "table manifest of stored branch tables is missing";

// The table data objects stored under `branch`'s prefix, in name order (its
// manifest left out). A listing failure is LowerLayer {Service, "branch table
// manifest enumeration failed"}.
LifecycleResult<std::vector<ObjectName>> list_branch_table_objects(const service::TableObjectService& tables,
                                                                   const core::BranchId& branch);

// Whether recovery brings back one row of the branch.
using RecoveredRowTest = std::function<LifecycleResult<bool>(const StorageRow&)>;

// Reads each of `objects` (tables of `branch`) whole and asks `recovered`
// about every row above `floor` outside the timeline space (those rows a
// flush derives, the WAL never carries them). The first row it denies, or an
// object that no longer decodes, is TableManifestRecoveryMismatch
// kTableManifestMissing whose source, a ManifestServiceError Missing, names
// `tables/<branch>/manifest`. An object deleted since the listing is passed
// over; any other read failure is LowerLayer {Service, "table manifest listed
// table object read failed"}.
LifecycleResult<void> require_unlisted_table_rows_recovered(const service::TableObjectService& tables,
                                                            const core::BranchId& branch,
                                                            std::span<const ObjectName> objects,
                                                            std::optional<core::CommitVersion> floor,
                                                            const RecoveredRowTest& recovered);

// After the WAL replay and the forks' rebuild: every live branch but the
// seeded one that recovered no manifest (none is in the table catalog's
// published frontier) must hold each row of its own table objects above its
// creation version (a fork without one: above its fork version).
LifecycleResult<void> require_unlisted_tables_recovered(const service::TableObjectService& tables,
                                                        const LifecycleDurableTableCatalog& table_catalog,
                                                        const LifecycleBranchCatalog& catalog,
                                                        const core::BranchId& seed_branch_id);

}  // namespace morvex::storage::lifecycle::recovery
