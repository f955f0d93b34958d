// Leader/follower group commit, the queue side: the committers of one durable
// database queue up here; the first to find no leader leads, the others wait
// for their own response. A leader takes up to 15 waiting committers as its
// followers, may hand each one its own branch apply to run on its own thread,
// and finally completes every follower with its own response; when it gives
// up leadership the oldest waiting committer is promoted to lead the next
// group. What a leader does with the runtime lives in commit_group_leader.h.
//
// Joiner states, in tag order: Waiting (queued, holds its request) -> Taken
// (a leader took the request) -> Apply (holds a hand-off) -> Taken again when
// the committer takes the hand-off -> Completed (holds the response, final).
// Waiting -> Promoted (holds the request again: this committer leads next).
//
// Threads: any number of committers at once. The queue mutex guards the
// joiner list and the leader flag; each joiner's mutex guards its state; the
// exchange's mutex guards its results. Lock order: runtime lock, queue lock,
// one joiner lock; nobody asks for the runtime lock while holding the queue
// lock or a joiner lock, and a follower holds no joiner lock while it applies
// or delivers to the exchange. The sync mutex (held by the leader of an
// always-durable group from forming it until its members are answered) comes
// before the runtime lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/branch.h"
#include "storage/api/commit_summary.h"
#include "storage/api/futex_condition.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_outcome.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/budget/write_admission.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::api {

// One committer's commit: the commit runtime's batch and the branch
// generation it expects (0: none).
struct CommitGroupRequest {
  storage::commit::CommitBatch batch;
  uint64_t expected_generation = 0;
};

// What one committer gets back from its group.
struct CommitGroupResponse {
  lifecycle::LifecycleResult<storage::commit::CommitOutcome> result;
  // What the summary reads of the runtime's admission record for this
  // commit; none when it never reached admission.
  std::optional<CommitAdmissionNote> admission;
  // The action byte of the runtime's latest WAL-growth evaluation, the one
  // thing of it the committer's wait reads.
  std::optional<uint8_t> wal_growth_action;
  // The runtime's queued maintenance tasks when the response was built.
  uint64_t queued_maintenance_tasks = 0;
  // How long the committer is held back before returning.
  uint64_t throttle_delay_ms = 0;
  // The committer's batch, whole, when admission refused it for retryable
  // storage pressure, so that a retry needs no new batch.
  std::optional<storage::commit::CommitBatch> refused_batch = std::nullopt;

  // A response carrying only `error`.
  static CommitGroupResponse failure(lifecycle::LifecycleError error);
};

// The failure of a committer whose request was taken by a leader that never
// answered: the commit may or may not be durable.
inline constexpr std::string_view kLeaderDidNotComplete =
    "write group leader did not complete this commit; durability is uncertain";
inline constexpr std::string_view kFormedWithoutLeader = "write group formed without its leader's request";
inline constexpr std::string_view kNoResultForLeader = "write group returned no result for its leader";

// Where the followers of one group leave their finished applies for the leader.
class GroupApplyExchange {
 public:
  // Follower side: adds one result and wakes the leader.
  void deliver(lifecycle::durable::DurableGroupApplyDone done);
  // Leader side: waits in slices of `slice` until `expected` results have
  // arrived or `deadline` passes, then takes what arrived, in arrival order.
  // A result delivered afterwards is never looked at.
  std::vector<lifecycle::durable::DurableGroupApplyDone> collect(size_t expected,
                                                                 std::chrono::steady_clock::time_point deadline,
                                                                 std::chrono::milliseconds slice);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<lifecycle::durable::DurableGroupApplyDone> done_;  // guarded by mutex_
};

// One branch apply the leader hands to a follower's thread.
struct GroupApplyHandoff {
  lifecycle::durable::DurableGroupApplyWork work;
  std::shared_ptr<GroupApplyExchange> exchange;
};

struct JoinWaiting {
  CommitGroupRequest request;
};
struct JoinTaken {};
struct JoinPromoted {
  CommitGroupRequest request;
};
struct JoinApply {
  std::unique_ptr<GroupApplyHandoff> handoff;
};
struct JoinCompleted {
  std::unique_ptr<CommitGroupResponse> response;
};
using JoinState = std::variant<JoinWaiting, JoinTaken, JoinPromoted, JoinApply, JoinCompleted>;

// One waiting committer, shared between its own thread and a leader.
struct GroupJoiner {
  explicit GroupJoiner(CommitGroupRequest request) : state(JoinWaiting{std::move(request)}) {}
  std::mutex mutex;
  FutexCondition wake;
  JoinState state;  // guarded by mutex
};
using JoinerHandle = std::shared_ptr<GroupJoiner>;

struct GroupWaitCompleted {
  CommitGroupResponse response;
};
struct GroupWaitReclaimed {
  CommitGroupRequest request;
};
struct GroupWaitLost {};
using GroupWaitOutcome = std::variant<GroupWaitCompleted, GroupWaitReclaimed, GroupWaitLost>;

namespace commit_group {
// A committer that found no leader after a wait slice took its own state
// back: Waiting gives Reclaimed (lead with the request: true), Completed its
// response; any other state is Lost (false: give leadership up).
std::pair<GroupWaitOutcome, bool> reclaimed_outcome(JoinState state);
}  // namespace commit_group

// The waits of the protocol.
struct CommitGroupTimings {
  // A follower's wait before it checks whether a leader is still there.
  std::chrono::milliseconds follower_slice{100};
  // The leader's wait for the followers' applies, in slices of...
  std::chrono::milliseconds apply_slice{20};
  // ...at most this long after its own applies finished.
  std::chrono::milliseconds apply_wait{5000};
};

// The followers a leader took from the queue, oldest first.
struct CommitGroupFollowers {
  std::vector<JoinerHandle> joiners;
  std::vector<CommitGroupRequest> requests;
};

class CommitGroupQueue {
 public:
  static constexpr size_t kMaxFollowers = 15;

  explicit CommitGroupQueue(CommitGroupTimings timings = {}) : timings_(timings) {}
  CommitGroupQueue(const CommitGroupQueue&) = delete;
  CommitGroupQueue& operator=(const CommitGroupQueue&) = delete;

  // Runs one group with the committer as leader and returns the leader's own
  // response; it must give leadership up with finish_leadership (once).
  using LeadFunction = std::function<CommitGroupResponse(CommitGroupRequest&&)>;

  // The committer's side of the protocol: leads at once when no leader is
  // active, else queues and waits until a leader completes it, hands it an
  // apply (run here, then it keeps waiting) or promotes it to lead.
  CommitGroupResponse join(CommitGroupRequest&& request, const LeadFunction& lead);

  // Leader side, under the runtime lock: takes up to 15 waiting joiners in
  // arrival order, marking each Taken; joiners in any other state are dropped.
  // With nobody queued and nobody expected back it returns without locking:
  // a committer queueing just after is one queueing just after the lock.
  CommitGroupFollowers take_followers();

  // Passes leadership to the oldest waiting joiner (Promoted, with its own
  // request) or, with nobody waiting, clears the leader flag.
  void finish_leadership();

  // Serialises the WAL syncs of always-durable groups.
  std::mutex& sync_mutex() { return sync_mutex_; }
  // How long the last covering sync took; sets the pause before the next group forms.
  std::chrono::nanoseconds last_sync_duration() const {
    return std::chrono::nanoseconds(last_sync_nanos_.load(std::memory_order_relaxed));
  }
  void note_sync_duration(std::chrono::nanoseconds took) {
    last_sync_nanos_.store(took.count(), std::memory_order_relaxed);
  }
  // How many members the last always-durable group had: with more than one,
  // committers are on their way back from it and worth a pause.
  size_t last_group_members() const { return last_group_members_.load(std::memory_order_relaxed); }
  void note_group_members(size_t members) { last_group_members_.store(members, std::memory_order_relaxed); }

  // A group whose sync just ended is about to answer `members` committers,
  // most of whom commit again at once: the next leader may wait for them.
  void expect_returning(size_t members);
  // The next leader's pause: returns once as many committers queued as the
  // last group answered, or at `deadline`; a committer that never comes back
  // costs the whole pause, no more. Forming a group ends the expectation.
  void wait_for_returning(std::chrono::steady_clock::time_point deadline);
  const CommitGroupTimings& timings() const { return timings_; }

  // For tests and diagnostics.
  size_t queued_joiners();
  bool leader_active();

 private:
  // Waits as a queued joiner; returns the response, or the request this committer must lead with.
  std::variant<CommitGroupResponse, CommitGroupRequest> wait_as_follower(const JoinerHandle& joiner);
  // Called with mutex_ held after joiners_ or returning_ changed.
  void note_quiet_locked() { quiet_.store(joiners_.empty() && returning_ == 0, std::memory_order_release); }

  CommitGroupTimings timings_;
  std::mutex mutex_;
  std::deque<JoinerHandle> joiners_;  // guarded by mutex_
  bool leader_active_ = false;        // guarded by mutex_
  size_t returning_ = 0;              // guarded by mutex_: answered committers not queued again yet
  // Written under mutex_ whenever either of the two above changes: true when
  // no joiner is queued and none is expected back, so a lone committer's
  // leader takes no followers without taking the lock.
  std::atomic<bool> quiet_{true};
  FutexCondition returned_;  // all of them are back
  std::mutex sync_mutex_;
  std::atomic<int64_t> last_sync_nanos_{0};
  std::atomic<size_t> last_group_members_{0};
};

}  // namespace morvex::storage::api
