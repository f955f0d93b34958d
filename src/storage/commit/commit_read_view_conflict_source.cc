/*
 * Finds the version a key has at the bound given on construction, with one point read through the
 * borrowed view.
 */
#include "storage/commit/commit_read_view_conflict_source.h"

#include "storage/branch/branch_point_read.h"

namespace morvex::storage::commit {

CommitResult<CommitObservedVersion> CommitBranchReadViewConflictSource::current_observed_version(
    const PhysicalKey& key) const {
  // Two layers come back: the outer one tells whether the read worked, the inner one whether a row
  // was found, so a failed read is not mistaken for a missing key.
  auto row = branch::read_point(view_, key, bound_);
  if (!row.has_value())
    return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                           "conflict read view lookup failed",
                                                           core::make_error_source(std::move(row).error())));
  // read_point hides tombstones, so a deleted key reads as missing.
  if (!row->has_value()) return CommitObservedVersion::missing();
  return CommitObservedVersion::present((*row)->row.commit_version);
}

}  // namespace morvex::storage::commit
