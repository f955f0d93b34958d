// The conflict check's read source over a branch read view: the current
// version of a key is the newest row at or below a version bound, across
// memtables, own tables and inherited layers; a tombstone counts as missing.
#pragma once

#include "storage/branch/branch_read_bound.h"
#include "storage/branch/branch_read_view.h"
#include "storage/commit/commit_conflict.h"

namespace morvex::storage::commit {

// Borrows the view; used on the committing thread only.
class CommitBranchReadViewConflictSource final : public CommitConflictReadSource {
 public:
  // The executors use AtVersion(V), V being the visible version they commit against.
  CommitBranchReadViewConflictSource(branch::BranchReadBound bound, const branch::BranchReadView& view)
      : bound_(bound), view_(view) {}

  CommitResult<CommitObservedVersion> current_observed_version(const PhysicalKey& key) const override;

 private:
  branch::BranchReadBound bound_;
  const branch::BranchReadView& view_;
};

}  // namespace morvex::storage::commit
