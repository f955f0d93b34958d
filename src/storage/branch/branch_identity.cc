/*
 * Checks that a stored row belongs to the expected branch and re-keys keys and rows from one
 * branch to another. Both functions that take a row compare its key's branch id before building
 * anything. The row rewrite goes through the key rewrite, so a key that cannot be rebuilt fails
 * the whole row and no half-converted row is returned.
 */
#include "storage/branch/branch_identity.h"

namespace morvex::storage::branch {

namespace {
constexpr std::string_view kBranchMismatch = "physical key branch id does not match branch";
constexpr std::string_view kRewriteInvalid = "rewritten physical key is invalid";
}  // namespace

Result<BranchRowIdentity, BranchRuntimeError> require_row_branch(const core::BranchId& branch_id,
                                                                 const StorageRow& row) {
  if (row.physical_key.branch_id() != branch_id)
    return std::unexpected(BranchRuntimeError(branch_error::InvalidBranchRow{kBranchMismatch}));
  return BranchRowIdentity{row.physical_key, branch_id, row.commit_version, row.timestamp};
}

Result<PhysicalKey, BranchRuntimeError> rewrite_physical_key_branch(const PhysicalKey& key,
                                                                    const core::BranchId& target) {
  auto rebuilt = PhysicalKey::create(target, key.space_name(), key.storage_space(), key.user_key());
  // The constructor's own error is dropped here, so callers see the same fixed text whichever key
  // rule refused.
  if (!rebuilt) return std::unexpected(BranchRuntimeError(branch_error::InvalidBranchRow{kRewriteInvalid}));
  return std::move(*rebuilt);
}

Result<StorageRow, BranchRuntimeError> rewrite_row_branch(const StorageRow& row, const core::BranchId& expected,
                                                          const core::BranchId& target) {
  if (row.physical_key.branch_id() != expected)
    return std::unexpected(BranchRuntimeError(branch_error::InvalidBranchRow{kBranchMismatch}));
  MORVEX_ASSIGN_OR_RETURN(PhysicalKey key, rewrite_physical_key_branch(row.physical_key, target));
  // Commit version and timestamp survive, so the deletion keeps its place in the key's history
  // under the new branch.
  if (row.is_tombstone)
    return StorageRow{std::move(key), {}, row.commit_version, row.timestamp, core::Timestamp(0), true};
  return StorageRow{std::move(key), row.value, row.commit_version, row.timestamp, row.expiry, false};
}

}  // namespace morvex::storage::branch
