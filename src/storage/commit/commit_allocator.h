// CommitFactAllocator: hands every mutating commit of a runtime its commit
// version (last plus one, never reused, even when the commit fails later) and
// its commit timestamp (never below the monotonic floor of the previous one).
// Owned by one runtime and used only under that runtime's lock; it takes no
// lock of its own.
#pragma once

#include <optional>

#include "core/time.h"
#include "core/version.h"
#include "storage/commit/commit_timestamp_source.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_facts.h"

namespace morvex::storage::commit {

class CommitFactAllocator {
 public:
  // A fresh runtime: nothing allocated, no floor.
  CommitFactAllocator() = default;
  // A runtime reopened with its last version, floor and timestamp source.
  CommitFactAllocator(core::CommitVersion last_allocated, std::optional<core::Timestamp> timestamp_floor,
                      CommitTimestampSource source)
      : timestamp_floor_(timestamp_floor), last_allocated_(last_allocated), source_(source) {}

  // Read-only diagnostic batches allocate nothing. A failure (overflow, an
  // explicit timestamp below the floor) changes nothing; a success is permanent.
  CommitResult<CommitAllocation> allocate_for_batch(const ValidatedCommitBatch& batch);
  // Learns a commit replayed from the WAL: the last version and the timestamp
  // floor rise to it (never fall), so later commits get larger versions and
  // timestamps not below any replayed one.
  void observe_replayed_commit(core::CommitVersion version, core::Timestamp timestamp);

  core::CommitVersion last_allocated() const { return last_allocated_; }
  std::optional<core::Timestamp> timestamp_floor() const { return timestamp_floor_; }
  const CommitTimestampSource& source() const { return source_; }

 private:
  std::optional<core::Timestamp> timestamp_floor_;
  core::CommitVersion last_allocated_;
  CommitTimestampSource source_;
};

}  // namespace morvex::storage::commit
