// Row lists that leave a branch state to be installed elsewhere: the rows a
// forked child must be given (collected into an ordered map keyed by internal
// key, so rows from the parent's memtables, its tables and the layers it
// inherits meet in one key space under the child's id) and the order check
// every such list passes before it is handed over and again when it is taken.
//
// Pure functions over values; callable from any thread.
#pragma once

#include <map>
#include <span>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/row.h"
#include "storage/table/table_key.h"

namespace morvex::storage::branch {

// Collected fork rows, already under the child's id; its values in key order
// are the result (physical key ascending, newest version first per key).
using ForkRowMap = std::map<table::TableInternalKeyBytes, StorageRow>;

// One of the parent's own rows. Rows newer than `fork_version` are skipped;
// the rest are re-keyed from `source` to `child` (rewrite errors pass through).
// The same row met twice (a frozen memtable and the table it was flushed to)
// is kept once; two different rows under one internal key are InvalidBranchState
// "fork snapshot own rows must not contain divergent duplicate internal keys".
Result<void, BranchRuntimeError> insert_own_fork_snapshot_row(ForkRowMap& map, const core::BranchId& source,
                                                              const core::BranchId& child,
                                                              core::CommitVersion fork_version,
                                                              const StorageRow& row);

// One row of an inherited layer, visible up to `visible_bound`. Inserted only
// when its key is still free: own rows and nearer layers, collected first, win.
Result<void, BranchRuntimeError> insert_lower_precedence_fork_snapshot_row(ForkRowMap& map,
                                                                           const core::BranchId& source,
                                                                           const core::BranchId& child,
                                                                           core::CommitVersion visible_bound,
                                                                           const StorageRow& row);

// The map's rows in key order.
std::vector<StorageRow> fork_row_map_values(ForkRowMap map);

// Internal keys strictly increasing (a proper prefix sorts first); otherwise
// InvalidBranchState "checkpoint rows must be strictly sorted by internal key".
Result<void, BranchRuntimeError> validate_checkpoint_rows(std::span<const StorageRow> rows);

}  // namespace morvex::storage::branch
