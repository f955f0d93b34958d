// The entry check every read of a view shares for a read as of an instant:
// history before the view's retained timestamp coverage was pruned, so such a
// read must fail rather than answer from what is left.
#pragma once

#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_read_bound.h"
#include "storage/branch/branch_read_view.h"

namespace morvex::storage::branch {

// InsufficientTimestampHistory (the view's branch, t, the coverage start,
// Combined) when the bound is AtTimestamp (t) and the view's coverage is
// RetainedFrom (E) with t < E.
inline Result<void, BranchRuntimeError> check_read_timestamp_coverage(const BranchReadView& view,
                                                                      const BranchReadBound& bound) {
  const auto t = bound.timestamp_cap();
  const auto& coverage = view.timestamp_coverage();
  if (t && coverage.kind() == BranchTimestampCoverage::Kind::RetainedFrom) {
    const core::Timestamp earliest = *coverage.retained_from_timestamp();
    if (*t < earliest)
      return std::unexpected(BranchRuntimeError(branch_error::InsufficientTimestampHistory{
          view.branch_id(), *t, earliest, BranchTimestampHistorySource::Combined}));
  }
  return {};
}

}  // namespace morvex::storage::branch
