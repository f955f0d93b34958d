// The rows of a branch that a checkpoint snapshot must carry because no table
// file holds them yet: its memtable rows up to a version bound, in strictly
// increasing internal-key order. Producers check the order before handing a
// row list on and consumers check it again, so a list with a key twice never
// reaches a snapshot or a table build.
//
// Free functions; checkpoint_rows reads a branch state under the owner's
// runtime lock with commits quiesced.
#pragma once

#include <span>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_snapshot_rows.h"  // validate_checkpoint_rows
#include "storage/row.h"

namespace morvex::storage::branch {

// Appends a copy of `row` when its commit version is at or below `bound`;
// InvalidBranchRow "physical key branch id does not match branch" when the
// row belongs to another branch (whatever its version).
Result<void, BranchRuntimeError> push_checkpoint_row(const core::BranchId& branch_id, core::CommitVersion bound,
                                                     const StorageRow& row, std::vector<StorageRow>& rows);

class BranchLocalState;

// The state's memtable rows (active, then frozen) at or below `bound`, sorted
// by internal key; own tables are not read. InvalidBranchState while the
// branch has inherited layers, unless the caller vouches that every
// inherited table is durable where recovery finds it again (the branch's
// published table manifest names it).
Result<std::vector<StorageRow>, BranchRuntimeError> checkpoint_rows(const BranchLocalState& state,
                                                                    core::CommitVersion bound,
                                                                    bool inherited_layers_durable = false);

}  // namespace morvex::storage::branch
