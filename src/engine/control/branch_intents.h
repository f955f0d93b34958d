// The intent protocol of branch operations (create, fork, delete, promote):
// an operation first writes a pending branch record and lists its name in the
// pending branch index; its last commit stores the catalog change and removes
// the intent together. An open that finds an intent completes or undoes the
// operation before the catalog is loaded:
//
//   `Creation` and `Deletion` intents, by (name indexed, storage branch exists):
//     (yes, yes) intent removed                (yes, no) record stored as deleted
//     (no, yes)  storage branch deleted, intent removed   (no, no) intent removed
//   a `Promotion` intent: when the target's latest commit version is above the
//     provisional merged version, the merge parent is completed from the
//     timeline and stored; otherwise the intent is removed.
//
// Runs inside the open or inside a branch operation (single caller).
#pragma once

#include <optional>
#include <span>

#include "engine/branch/branch_catalog_record.h"
#include "engine/control/control_records.h"
#include "engine/persistence/storage_persistence.h"

namespace morvex::engine::control {

// One control commit: the pending index holding exactly the record's name,
// then the pending record.
diagnostics::EngineResult<void> write_branch_operation_intent(persistence::StoragePersistence& persistence,
                                                              const branch::BranchCatalogRecord& record,
                                                              PendingOperationKind kind);

// One control commit: the empty pending index, the delete of the name's
// pending record and, when given, the record stored under the name.
diagnostics::EngineResult<void> clear_pending_branch_marker(
    persistence::StoragePersistence& persistence, const branch::BranchName& name,
    const std::optional<branch::BranchCatalogRecord>& record);

// Repairs every listed intent in order; the first error ends the recovery.
diagnostics::EngineResult<void> recover_pending_branch_operations(persistence::StoragePersistence& persistence,
                                                                  std::span<const branch::BranchName> names);

}  // namespace morvex::engine::control
