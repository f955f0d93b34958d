// The row-level cross-checks recovery runs between manifest-recovered tables
// and checkpoint rows before it trusts either: the preflight of the seeded
// branch (rows present on both sides must be identical) and the walk that
// drops, from a non-seeded branch's pending checkpoint rows, the rows its
// manifest tables already hold, so that only the rest is appended; and the
// exact-row lookups they use instead of reading manifest tables whole.
//
// Recovery runs on the opening thread; nothing here locks.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "storage/branch/branch_local_state.h"
#include "storage/format/byte_codec.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_recovery.h"
#include "storage/row.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/table_point_block_memo.h"

namespace morvex::storage::lifecycle {

// Pending checkpoint rows of one branch by internal key.
using PendingCheckpointRows = std::map<format::Bytes, StorageRow>;

// Exact-row lookups, one after another, in the own tables of one branch
// state: which row the first table (levels in order) holding a row's
// internal key stores there. Recovery asks this about every checkpoint row
// it must reconcile with the staged tables, and a checkpoint taken while a
// large memtable was pending holds hundreds of thousands of rows, so each
// answer must cost little:
// - a table whose recorded commit range cannot hold the row's version is
//   not consulted (the table format checks the range against its rows);
// - a table is probed through its filter and index, so at most one data
//   block of a table whose filter admits the key is read, seeked within
//   through its entry index instead of decoded whole;
// - the block a table's last lookup read is kept for the next one, so rows
//   asked in key order (a checkpoint's are) read each block once.
// The state must outlive the finder; one thread at a time.
class OwnTableRowFinder {
 public:
  explicit OwnTableRowFinder(const branch::BranchLocalState& state) : state_(&state) {}

  // The stored row under `row`'s internal key (physical key and version),
  // if an own table holds one. A failed table read is its error.
  Result<std::optional<StorageRow>, table::TableRuntimeError> find(const StorageRow& row);

 private:
  const branch::BranchLocalState* state_;
  std::vector<std::vector<table::TablePointBlockMemo>> memos_;  // by level, then by table
};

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
