// Leader/follower group commit, the leader side: what the committer that
// leads does with the durable runtime. Under the runtime lock it forms the
// group (its followers, oldest first, then itself), begins it (admission and
// WAL appends of every member), hands each member's branch apply to that
// member's own thread, and finishes it (visibility, follow-ups) before handing
// every member its own response. On an always-durable database one group
// syncs at a time: a leader forms its group only after the group before it
// synced and was answered, so the committers that arrived during that sync
// all join it; it keeps leadership through its sync and passes it on once
// its members are answered, so the committers arriving meanwhile queue for
// the next leader, which is woken once, when it can form its group.
//
// Threads: called by the leading committer only, holding no lock; it takes
// the sync mutex (held from forming its group until its members are
// answered), then the runtime lock, then (inside) the queue and joiner
// locks, in that order.
// The DurableCommitGroupRuntime is touched only while the runtime lock is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "storage/api/commit_group.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/commit_parts.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"

namespace morvex::storage::api {

// What a commit group reads of a durable runtime and the steps it runs on the
// runtime's own parts; every call is made under the runtime lock.
class DurableCommitGroupRuntime {
 public:
  virtual ~DurableCommitGroupRuntime() = default;
  virtual const lifecycle::durable::DurableBranchParts& branch_parts() const = 0;
  virtual const lifecycle::durable::DurableCommitParts& commit_parts() const = 0;
  // The length of the maintenance executor's queued list.
  virtual uint64_t queued_maintenance_tasks() const = 0;

  // One commit on its own: admitted, appended, applied and published;
  // `estimated_bytes` is the batch's active-memtable estimate when the leader
  // made it already (none: admission makes it).
  virtual lifecycle::LifecycleResult<storage::commit::CommitOutcome> execute_commit(
      storage::commit::CommitBatch&& batch, uint64_t expected_generation, std::optional<uint64_t> estimated_bytes) = 0;
  virtual lifecycle::durable::DurableGroupBegin begin_commit_group(
      std::vector<lifecycle::durable::DurableGroupMember> members) = 0;
  virtual std::vector<lifecycle::durable::DurableGroupApplyWork> take_deferred_apply_work(
      lifecycle::durable::DurableGroupBegin& begin) = 0;
  // True when any apply or check-in failed.
  virtual bool finish_deferred_apply_work(std::vector<lifecycle::durable::DurableGroupApplyDone> dones,
                                          std::optional<core::CommitVersion> group_first_version) = 0;
  virtual std::vector<lifecycle::durable::DurableGroupMemberResult> finish_commit_group(
      lifecycle::durable::DurableGroupBegin begin, lifecycle::durable::DurableGroupSyncOutcome sync,
      bool apply_incomplete) = 0;
  virtual Result<service::WalGroupSyncTicket, service::WalServiceError> begin_wal_group_sync() = 0;
  // The graded delay for `bytes` after a commit, charged to the runtime's bucket now.
  virtual uint64_t graded_write_throttle_delay_millis(uint64_t bytes) = 0;
};

// What a leader needs of the runtime slot.
struct CommitGroupLeaderSlot {
  std::mutex& runtime_lock;
  std::atomic<uint64_t>& foreground_waiters;
  CommitGroupQueue& queue;
  DurableCommitGroupRuntime& runtime;  // under runtime_lock only
};

// Always when the runtime's WAL syncs every commit, else Standard.
storage::commit::CommitDurability durable_commit_mode(DurableCommitGroupRuntime& runtime);

// One group led by the calling committer; returns the leader's own response
// and has given leadership up on return.
CommitGroupResponse lead_commit_group_as_leader(const CommitGroupLeaderSlot& slot, CommitGroupRequest&& own);

// Joins the slot's queue with `request`; leads when it is this committer's turn.
CommitGroupResponse join_commit_group(const CommitGroupLeaderSlot& slot, CommitGroupRequest&& request);

// --- the steps of a group, exposed for tests; all under the runtime lock ---

struct FormedCommitGroup {
  std::vector<JoinerHandle> followers;
  // Followers' members first, the leader's last.
  std::vector<lifecycle::durable::DurableGroupMember> members;
  // Per member: the estimated active-memtable bytes under graded admission, else 0.
  std::vector<uint64_t> estimated_bytes;
  std::vector<core::BranchId> follower_branches;
};

FormedCommitGroup form_commit_group(CommitGroupQueue& queue, DurableCommitGroupRuntime& runtime,
                                    CommitGroupRequest own);

// Runs the group's deferred applies: each on the thread of the first follower
// of its branch when that follower is free to take it, else on the calling
// thread, which always keeps at least one (a lone apply never leaves it);
// returns true when some apply did not come back in time or failed.
bool run_group_applies_parallel(DurableCommitGroupRuntime& runtime, const CommitGroupTimings& timings,
                                lifecycle::durable::DurableGroupBegin& begin,
                                const std::vector<JoinerHandle>& followers,
                                const std::vector<core::BranchId>& follower_branches);

// Completes every follower with its own response and returns the leader's.
CommitGroupResponse distribute_group_responses(DurableCommitGroupRuntime& runtime,
                                               std::vector<lifecycle::durable::DurableGroupMemberResult> results,
                                               const std::vector<uint64_t>& estimated_bytes,
                                               const std::vector<JoinerHandle>& followers);

// The throttle delay of one member: the graded bucket's wait for `estimated_bytes`
// in graded mode, else the legacy ramp over the admission's pressure.
uint64_t member_throttle_delay_ms(DurableCommitGroupRuntime& runtime, uint64_t estimated_bytes,
                                  const std::optional<lifecycle::LifecycleWriteAdmission>& admission);

namespace commit_group_leader {
// The pause an always-durable leader makes before forming its group while
// the members of the last group come back, after a last sync that took
// `last_sync`: a third of it, at most 250 microseconds, none when that is
// under 50.
std::chrono::microseconds pause_before_sync(std::chrono::nanoseconds last_sync);
}  // namespace commit_group_leader

// The legacy ramp: max_delay * r^2 / 10^6 with r the pressure's excess over
// the threshold in thousandths of the remaining range; 0 at or below it.
uint64_t legacy_throttle_delay_ms(uint64_t pressure_permille, uint64_t threshold_permille, uint64_t max_delay_ms);

}  // namespace morvex::storage::api
