// CommitBranchApplyTarget: the one branch a commit lands on, as the executors
// see it. The lifecycle layer implements it over a branch's local state and
// its storage budget; the executors call it under the runtime lock only.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_read_view.h"
#include "storage/commit/commit_error.h"
#include "storage/row.h"

namespace morvex::storage::commit {

class CommitBranchApplyTarget {
 public:
  virtual ~CommitBranchApplyTarget() = default;

  virtual const core::BranchId& branch_id() const = 0;
  // The highest commit version of any row the branch can see, if any.
  virtual std::optional<core::CommitVersion> max_commit_version() const = 0;
  // The branch's current read view, for the conflict check.
  virtual CommitResult<branch::BranchReadView> capture_read_view() const = 0;
  // Refuses rows that would not fit, changing nothing.
  virtual CommitResult<void> validate_committed_rows_before_apply(std::span<const StorageRow> rows) const = 0;
  // All rows or none.
  virtual CommitResult<void> append_committed_rows_atomically(std::span<const StorageRow> rows) = 0;
  // The same, taking the rows over; a target that can keep them without a
  // copy overrides it.
  virtual CommitResult<void> append_owned_committed_rows_atomically(std::vector<StorageRow> rows) {
    return append_committed_rows_atomically(rows);
  }
  // Records the caller's wall-clock instant of a commit in the retained timeline.
  virtual void observe_commit_instant(core::CommitVersion version, core::Timestamp instant) = 0;
  // The rows one validated batch stamped at `version` (distinct keys), moved
  // out of `rows`, then the commit's wall-clock instant when it has one. A
  // target that can skip the search for repeated keys, or date the commit as
  // it appends, overrides it; one that leaves the list itself to the caller
  // lets the caller use it again.
  virtual CommitResult<void> append_commit_rows_atomically(std::vector<StorageRow>& rows, core::CommitVersion version,
                                                           std::optional<core::Timestamp> instant) {
    if (auto appended = append_owned_committed_rows_atomically(std::move(rows)); !appended) return appended;
    if (instant) observe_commit_instant(version, *instant);
    return {};
  }
};

}  // namespace morvex::storage::commit
