// The checkpoint state of every branch but the seeded one at a durable open.
// Crash recovery decodes the whole checkpoint snapshot but installs only the
// seeded branch; the other branches' rows and timeline groups travel in its
// outcome and are installed here, after the branches' table manifests and
// before the WAL replay. Branches still empty are installed in one batch as
// tables of the checkpoint identity; a branch that already holds tables gets
// only the checkpoint rows its tables lack, appended to its memtable. A
// branch's creation version is a floor: rows (and, for a branch not forked,
// timeline entries) at or below it belong to an earlier incarnation of the id.
//
// Runs on the opening thread before the runtime exists; nothing here locks
// besides the timelines' own locks.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/table/table_facts.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"

namespace morvex::storage::lifecycle::recovery {

inline constexpr std::string_view kCheckpointUnknownBranch = "checkpoint references an unknown branch";
inline constexpr std::string_view kCheckpointDeletedBranch = "checkpoint references a deleted branch";
inline constexpr std::string_view kCheckpointWithoutIdentity =
    "non-seeded checkpoint rows require an install identity seed";
inline constexpr std::string_view kCheckpointDuplicateKey = "non-seeded checkpoint rows carry a duplicate internal key";

// Appends to `state` those of `rows` (one branch's) whose internal key none
// of its own tables holds, in internal-key order; the tables are read front
// to back once and reading stops when every row is accounted for. Returns
// how many rows were appended. RecoveryFailed "non-seeded checkpoint rows
// carry a duplicate internal key" for two rows of one key; a table read
// failure as "table runtime failed"; a refused append as "branch runtime
// failed". `state` changes only by the one append.
LifecycleResult<uint64_t> combine_non_seeded_checkpoint_rows(branch::BranchLocalState& state,
                                                             std::span<const StorageRow> rows);

// Installs the checkpoint rows of the non-seeded branches (see the file
// comment). RecoveryFailed "checkpoint references an unknown branch", "...
// a deleted branch" (a row above its deleted_at, or any row of one deleted
// without deleted_at; rows at or below are dropped), "non-seeded checkpoint
// rows require an install identity seed" when some live branch would receive
// rows but recovery gave no checkpoint identity. A branch's state is replaced
// only once its copy is complete.
LifecycleResult<void> install_non_seeded_checkpoint_rows(LifecycleBranchCatalog& catalog,
                                                         std::span<const StorageRow> rows,
                                                         const std::optional<table::TableIdentity>& checkpoint_identity,
                                                         const core::BranchId& seed_branch_id);

}  // namespace morvex::storage::lifecycle::recovery
