// Checkpoint rows and branch timelines at recovery: a checkpoint snapshot
// holds every branch's rows up to its watermark (row sections) and their
// commit timelines (timeline sections). Recovery checks the snapshot against
// the database manifest and the storage budget before decoding anything,
// installs the seeded branch's rows into a copy of its state as tables of
// the checkpoint identity, seeds that branch's timeline, and keeps the other
// branches' rows and every timeline group for completion, which installs
// them with the same functions. Also the rows a checkpoint knows that a
// branch's manifest tables lack (the delta rows), and the rebuild of a
// branch's timeline from its stored timeline rows.
//
// Runs on the opening thread before the runtime exists; nothing here locks
// except the budget check (the ledger's lock) and the timeline's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "storage/branch/branch_error.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_snapshot_install.h"
#include "storage/format/snapshot.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"
#include "storage/row.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle::recovery {

// LowerLayer BranchRuntime "checkpoint install failed" over the branch error.
LifecycleError checkpoint_branch_error(branch::BranchRuntimeError error);

// Every row of every row section, sections in order, rows in payload order.
// RecoveryCorruption "snapshot section failed to decode during recovery"
// over the decode error.
LifecycleResult<std::vector<StorageRow>> decode_checkpoint_rows(std::span<const format::snapshot::SnapshotSection> sections);

// Every group of every timeline section (both payload forms), in section
// order. A decode error fails as for rows; a group whose last entry is above
// `snapshot_watermark` is RecoveryFailed "timeline section entry exceeds
// snapshot watermark".
LifecycleResult<std::vector<format::snapshot_timeline::SnapshotTimelineBranchGroup>> decode_timeline_groups(
    std::span<const format::snapshot::SnapshotSection> sections, uint64_t snapshot_watermark);

struct CheckpointRowsInstall {
  branch::BranchSnapshotInstallOutcome outcome;
  // The state after the install; absent when none came back for the branch.
  std::optional<branch::BranchLocalState> state;
};

// Installs one branch's checkpoint rows into `state` (which must be empty) as
// level-0 tables of `identity`. Failures are `checkpoint_branch_error`.
LifecycleResult<CheckpointRowsInstall> install_checkpoint_rows(branch::BranchLocalState state,
                                                               const table::TableIdentity& identity,
                                                               std::vector<StorageRow> rows);

// Seeds the state's retained timeline with the entries of every group of its
// branch, in group order. Marks the timeline complete, unless the branch
// holds rows of a commit above the last seeded entry: table files written
// after the checkpoint may hold commits whose WAL records are gone, and only
// the branch's stored timeline rows know their timestamps.
void seed_branch_timeline_from_groups(
    const branch::BranchLocalState& state,
    std::span<const format::snapshot_timeline::SnapshotTimelineBranchGroup> groups);

// The rows of the own tables of `checkpoint_state` whose internal key no own
// table of `staged_state` holds, in key order; empty when the checkpoint
// state has no table. A cursor failure is RecoveryFailed "checkpoint delta
// cursor scan failed".
LifecycleResult<std::vector<StorageRow>> checkpoint_delta_rows(const branch::BranchLocalState& checkpoint_state,
                                                               const branch::BranchLocalState& staged_state);

// Hands every row of every own table of `state` (levels in order) to
// `visit`; a table read failure is RecoveryFailed with `reason`, the table
// error its source.
LifecycleResult<void> walk_own_table_rows(const branch::BranchLocalState& state, std::string_view reason,
                                          const std::function<void(const table::TableRow&)>& visit);

// Rebuilds the branch's timeline from its stored timeline rows unless it is
// already complete. Read-view and scan failures are `checkpoint_branch_error`;
// rows that do not form a timeline go through the commit timeline mapping.
LifecycleResult<void> ensure_branch_timeline_complete(const branch::BranchLocalState& state);

// The checkpoint of a loaded snapshot, as recovery installs it into the seeded branch.
struct SeededCheckpointInstall {
  LifecycleRecoveredCheckpoint checkpoint;
  // The seeded branch's state with its checkpoint rows and timeline.
  std::optional<branch::BranchLocalState> state;
};

// Checks and installs a loaded snapshot: its watermark must be the
// manifest's (RecoveryFailed "snapshot watermark does not match database
// manifest"), it may hold at most `max_sections` sections ("snapshot section
// count exceeds lifecycle recovery limit"), the payload bytes must fit the
// generated-artifact pool (StorageBudgetExceeded) before anything is
// decoded, and no row may be above the watermark ("checkpoint row commit
// version exceeds snapshot watermark"). The seeded rows go into a copy of
// `seeded_state`, which itself is not touched.
LifecycleResult<SeededCheckpointInstall> install_seeded_checkpoint(const format::snapshot::SnapshotContainer& snapshot,
                                                                   uint64_t manifest_snapshot_watermark,
                                                                   uint64_t max_sections,
                                                                   const StorageBudgetLedger& budget,
                                                                   const branch::BranchLocalState& seeded_state,
                                                                   const table::TableIdentity& identity);

}  // namespace morvex::storage::lifecycle::recovery
