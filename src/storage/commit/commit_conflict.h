// Optimistic conflict checks: every read fact and compare-and-set fact of a
// batch asserts the newest visible version of its key (or that it has none);
// any difference aborts the commit with a CommitConflict before a version is
// allocated. The check reads through CommitConflictReadSource and takes no
// lock; it is sound because the executor holds the branch's commit guard from
// before the read view is captured until the rows are applied and published.
#pragma once

#include <cstdint>

#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/conflict_record.h"
#include "storage/row.h"

namespace morvex::storage::commit {

// Where the check reads the current version of a key.
class CommitConflictReadSource {
 public:
  virtual ~CommitConflictReadSource() = default;
  virtual CommitResult<CommitObservedVersion> current_observed_version(const PhysicalKey& key) const = 0;
};

struct CommitConflictCheck {
  uint64_t read_facts_checked = 0;
  uint64_t cas_facts_checked = 0;
  bool skipped = false;  // unconditional or read-only batch: nothing was read
  bool operator==(const CommitConflictCheck&) const = default;
};

// Read facts first, then CAS facts, in batch order; the first failing fact
// ends the check with CommitConflict.
CommitResult<CommitConflictCheck> validate_commit_conflicts(const ValidatedCommitBatch& batch,
                                                            const CommitConflictReadSource& source);

}  // namespace morvex::storage::commit
