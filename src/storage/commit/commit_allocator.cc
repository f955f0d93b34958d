/*
 * Settles the timestamp first, against the floor, and only then moves the version and the floor
 * together. Both fields are also raised by replay, so the next allocation continues from the
 * highest values seen either way.
 */
#include "storage/commit/commit_allocator.h"

#include <limits>

namespace morvex::storage::commit {

CommitResult<CommitAllocation> CommitFactAllocator::allocate_for_batch(const ValidatedCommitBatch& batch) {
  // Leaves before the overflow check, so a diagnostic batch succeeds even when no version is left.
  if (batch.read_only_diagnostic()) return CommitAllocation{std::nullopt, batch.branch_id()};
  // Wrapping would hand out version 0 and then reuse old versions.
  if (last_allocated_.get() == std::numeric_limits<uint64_t>::max())
    return std::unexpected(CommitRuntimeError::version_allocator_overflow(last_allocated_));

  const CommitTimestampPolicy policy = batch.batch().timestamp_policy;
  core::Timestamp timestamp;
  CommitTimestampOrigin origin = CommitTimestampOrigin::AsRequested;
  switch (policy.kind()) {
    case CommitTimestampPolicy::Kind::Next:
    case CommitTimestampPolicy::Kind::AtLeast: {
      // The source advances even when the commit fails later.
      const core::Timestamp requested =
          policy.kind() == CommitTimestampPolicy::Kind::Next ? source_.next() : policy.timestamp();
      timestamp = requested;
      // With a floor of 100, a request for 90 becomes 100 and is marked as raised; a request for
      // 100 stays as requested. Successive commits can therefore share a timestamp, and the
      // version tells them apart.
      if (timestamp_floor_ && *timestamp_floor_ > requested) {
        timestamp = *timestamp_floor_;
        origin = CommitTimestampOrigin::RaisedToFloor;
      }
      break;
    }
    case CommitTimestampPolicy::Kind::Explicit:
      // An explicit time is refused rather than raised; one equal to the floor is accepted.
      if (timestamp_floor_ && policy.timestamp() < *timestamp_floor_)
        return std::unexpected(CommitRuntimeError::invalid_timestamp_policy(
            "explicit commit timestamp is before the monotonic floor"));
      timestamp = policy.timestamp();
      origin = CommitTimestampOrigin::Explicit;
      break;
  }

  // No failure return follows, which keeps a refused batch from using up a version or moving the
  // floor.
  last_allocated_ = core::CommitVersion(last_allocated_.get() + 1);
  timestamp_floor_ = timestamp;
  const CommitBatch& b = batch.batch();
  return CommitAllocation{CommitFacts{b.commit_instant, b.branch_id, last_allocated_, timestamp, origin}, b.branch_id};
}

void CommitFactAllocator::observe_replayed_commit(core::CommitVersion version, core::Timestamp timestamp) {
  // Version and floor rise independently, so the order of replayed commits does not matter: (5,
  // 80) and (4, 90) leave 5 and 90.
  if (version > last_allocated_) last_allocated_ = version;
  if (!timestamp_floor_ || timestamp > *timestamp_floor_) timestamp_floor_ = timestamp;
}

}  // namespace morvex::storage::commit
