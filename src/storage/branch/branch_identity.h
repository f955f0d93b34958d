// Moving keys and rows between branch ids. A forked branch reads its parent's
// tables through inherited layers, whose rows carry the parent's id: a read
// looks a key up under the source branch and hands the row back under the
// reading branch, and a fork or materialization copies rows into the child.
// Only the branch id changes; space, storage space, user key, value, version,
// timestamp and expiry are carried over (a tombstone is normalised).
//
// Pure functions over values; callable from any thread.
#pragma once

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/row.h"

namespace morvex::storage::branch {

// An owned copy of what identifies one stored row version.
struct BranchRowIdentity {
  PhysicalKey physical_key;
  core::BranchId branch_id;
  core::CommitVersion commit_version;
  core::Timestamp timestamp;

  bool operator==(const BranchRowIdentity&) const = default;
};

// The row's identity when its key carries `branch_id`; otherwise
// InvalidBranchRow "physical key branch id does not match branch".
Result<BranchRowIdentity, BranchRuntimeError> require_row_branch(const core::BranchId& branch_id,
                                                                 const StorageRow& row);

// The same key under `target`, rebuilt through the key constructor so every
// key rule applies again (InvalidBranchRow "rewritten physical key is invalid"
// when it refuses). The key's current branch is not checked.
Result<PhysicalKey, BranchRuntimeError> rewrite_physical_key_branch(const PhysicalKey& key,
                                                                    const core::BranchId& target);

// The row under `target`. Its key must carry `expected` (InvalidBranchRow
// "physical key branch id does not match branch", checked before any key is
// built). A tombstone comes out with an empty value and no expiry whatever
// the source held there; any other row keeps value, version, timestamp and expiry.
Result<StorageRow, BranchRuntimeError> rewrite_row_branch(const StorageRow& row, const core::BranchId& expected,
                                                          const core::BranchId& target);

}  // namespace morvex::storage::branch
