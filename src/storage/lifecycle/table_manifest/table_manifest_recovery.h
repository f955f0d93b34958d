// Table manifest recovery: at open, each branch's tables are found again
// through its branch table manifest. A loaded manifest is turned back into
// branch state by opening and checking every table object it lists against
// the facts, bounds and row split the manifest recorded, rebuilding the own
// levels and inherited layers, installing them with the pruned version floor
// and retained-timestamp coverage into the still empty branch state, and
// rebuilding the durable table catalog from what was found.
//
// Whether a failure stops the open or becomes a recovery fault is the
// caller's decision, made from the error's kind and reason: the kinds
// TableManifestRecoveryMismatch and TableManifestBranchInstallFailed and the
// reason texts below are part of this interface.
//
// Recovery runs on the opening thread before the runtime exists; nothing here
// takes a lock of its own (a budget check takes the ledger's).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_manifest_recovery.h"
#include "storage/format/table_manifest.h"
#include "storage/format/table_row_split_extension.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/object.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::lifecycle {

// The reasons of TableManifestRecoveryMismatch the caller singles out.
inline constexpr std::string_view kManifestTableMissing = "table manifest listed table object is missing";
inline constexpr std::string_view kManifestTableFactsMismatch = "table manifest facts do not match table object";
inline constexpr std::string_view kManifestTableInvalid = "table manifest listed table object failed validation";

// What applying one loaded manifest did.
struct LifecycleAppliedTableManifest {
  uint64_t manifest_sequence = 0;
  branch::BranchTableManifestRecoveryOutcome branch_outcome;
  // `tables/<branch-id>/manifest`.
  ObjectName manifest_object;

  bool operator==(const LifecycleAppliedTableManifest&) const = default;
};

std::string debug_string(const LifecycleAppliedTableManifest& applied);

// One branch staged on copies: the caller adopts the state and the catalog
// whole or drops them.
struct LifecycleTableManifestRecoveryStage {
  // The branch state with the manifest applied; unchanged without a manifest.
  branch::BranchLocalState branch_state;
  // Absent when the branch has no manifest.
  std::optional<LifecycleAppliedTableManifest> applied;
  // The catalog with the manifest's tables recorded.
  LifecycleDurableTableCatalog catalog;
};

// The row splits of one manifest and how many of them the tables recovered so
// far have taken: one entry per table in enumeration order (own levels, then
// each inherited layer), shared by every level list of the manifest.
struct TableManifestRowSplits {
  std::vector<format::table_row_split_extension::TableRowSplit> entries;
  uint64_t recovered = 0;
};

// Stages the recovery of `branch_state`'s branch on copies of the state and
// of the catalog: loads its current manifest (a service failure mapped as
// publication does) and, when there is one, applies it to the copies.
LifecycleResult<LifecycleTableManifestRecoveryStage> stage_table_manifest_for_branch(
    const branch::BranchLocalState& branch_state, const service::TableManifestService& manifest_service,
    const service::TableObjectService& table_service, const LifecycleDurableTableCatalog& catalog,
    const StorageBudgetLedger* budget);

// Applies one loaded manifest in place. On failure the effects so far stay:
// catalog entries recorded before the failing table, and an empty branch
// state when the failure came before the install. After success the branch
// holds exactly the manifest's levels and layers with the floor and coverage
// of its retained-history section (none and unknown without one), and the
// catalog holds every listed table, the branch's published name set and a
// sequence counter above the manifest's.
LifecycleResult<LifecycleAppliedTableManifest> apply_loaded_table_manifest_to_branch(
    branch::BranchLocalState& branch_state, const TableManifest& manifest,
    const service::TableObjectService& table_service, LifecycleDurableTableCatalog& catalog,
    const StorageBudgetLedger* budget);

// Opens, checks and records every table of one list of manifest levels (the
// own levels with the branch's id, or one inherited layer's with its source
// branch's id). Slot L of the result holds manifest level L's tables in
// manifest order; levels not listed stay empty.
LifecycleResult<branch::BranchLevels> recover_manifest_levels(
    const core::BranchId& branch_id, std::span<const format::table_manifest::TableManifestLevel> levels,
    const service::TableObjectService& table_service, LifecycleDurableTableCatalog& catalog,
    const StorageBudgetLedger* budget, TableManifestRowSplits& row_splits);

// The memory a recovered reader is estimated to hold, checked against the
// table-readers pool: an eager reader's table bytes; for a lazy one 240 bytes,
// plus 224 bytes and both key lengths per block index entry, plus the filter
// block frame length. Saturating.
uint64_t table_manifest_recovery_reader_estimate(const table::ImmutableTableReader& reader);

}  // namespace morvex::storage::lifecycle
