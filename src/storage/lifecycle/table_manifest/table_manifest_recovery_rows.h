// The row-level cross-checks recovery runs between manifest-recovered tables
// and checkpoint rows before it trusts either: the preflight of the seeded
// branch (rows present on both sides must be identical) and the walk that
// drops, from a non-seeded branch's pending checkpoint rows, the rows its
// manifest tables already hold, so that only the rest is appended; and the
// point lookup both use instead of reading manifest tables whole.
//
// Recovery runs on the opening thread; nothing here locks.
#pragma once

#include <map>
#include <optional>

#include "storage/branch/branch_local_state.h"
#include "storage/format/byte_codec.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"
#include "storage/row.h"
#include "storage/table/immutable_table_reader.h"

namespace morvex::storage::lifecycle {

// Pending checkpoint rows of one branch by internal key.
using PendingCheckpointRows = std::map<format::Bytes, StorageRow>;

// The row under `internal_key` in the own tables of `state`, levels in order.
// Each table is probed through its filter and index, so at most one data
// block of a table whose filter admits the key is read: an open looks up the
// few rows it must reconcile instead of reading every table whole.
Result<std::optional<table::TableRow>, table::TableRuntimeError> find_own_table_row(
    const branch::BranchLocalState& state, format::ByteSpan internal_key);

// Compares the rows of the own tables of `checkpoint_state` (a branch state
// built from checkpoint rows) with those of the staged manifest tables. False
// at once when the checkpoint state has no own table. A row under one
// internal key on both sides must be equal in every field, else
// TableManifestCheckpointConflict "manifest row bytes diverge from checkpoint
// at internal key"; a failed walk or lookup on either side is
// TableManifestRecoveryMismatch "table manifest verify cursor scan failed".
// Only the checkpoint rows are walked; each is looked up in the staged tables.
// True when some staged row was found among the checkpoint rows.
LifecycleResult<bool> preflight_table_manifest_with_checkpoint(const branch::BranchLocalState& checkpoint_state,
                                                               const LifecycleTableManifestRecoveryStage& stage);

// Walks every row of `reader` (a table of a manifest-recovered branch) and
// removes the pending checkpoint row under the same internal key, which must
// equal the table's row (TableManifestCheckpointConflict "non-seeded
// checkpoint row bytes diverge from the manifest-recovered base"); table rows
// with no pending counterpart are passed over. A cursor failure is
// TableManifestRecoveryMismatch "table manifest verify cursor scan failed".
// Rows removed before a failure stay removed.
LifecycleResult<void> remove_reader_rows_from_pending_checkpoint_rows(const table::ImmutableTableReader& reader,
                                                                      PendingCheckpointRows& pending);

}  // namespace morvex::storage::lifecycle
