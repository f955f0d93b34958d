// DurableCommits: the durable runtime's commit path: one commit on
// its own, the steps of a commit group, the WAL's flush (when due and on the
// flush timer) and its publication cover, the graded write throttle, the WAL
// growth policy and a branch's publish guard. It changes the commit parts
// (allocator, visible version, gate, WAL, publish flags, cadence) and the
// write admission's records; the work itself is in commit_execution.h.
//
// Under the runtime mutex, except flush_wal_on_timer: the flush timer's turn
// touches only the WAL service's append buffer, which locks itself, so a step
// holding the runtime lock cannot hold the flush back.
// Members are in durable_commits.cc and durable_wal_growth.cc (the growth policy).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_outcome.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableCommits {
 public:
  explicit DurableCommits(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

  // The WAL growth policy evaluated now (the commit path's admission asks
  // through the runtime's hook).
  LifecycleResult<LifecycleWalGrowthOutcome> evaluate_wal_growth_policy();
  // The reason a checkpoint cannot cover the database now (a non-seeded
  // branch with a durable table base, or unmaterialized inherited layers).
  LifecycleResult<std::optional<std::string_view>> structurally_deferred_checkpoint_reason() const;

  // The durable coverage, reloaded from the database manifest when stale
  // (and stored back); a manifest failure leaves the cache stale.
  LifecycleResult<std::optional<core::CommitVersion>> current_durable_coverage();

  // One commit on its own: admitted, appended, applied and published.
  // `estimated_bytes`: the batch's active-memtable estimate when the caller made it already.
  LifecycleResult<commit::CommitOutcome> execute_commit(commit::CommitBatch&& batch, uint64_t expected_generation,
                                                        std::optional<uint64_t> estimated_bytes = std::nullopt);

  // A commit group's steps, in order: begin (admission and WAL appends of
  // every member), the deferred applies checked out for the members' threads
  // and checked back in, then finish (visibility, follow-ups).
  DurableGroupBegin begin_commit_group(std::vector<DurableGroupMember> members);

  std::vector<DurableGroupApplyWork> take_deferred_apply_work(DurableGroupBegin& begin);

  // True when any apply or check-in failed.
  bool finish_deferred_apply_work(std::vector<DurableGroupApplyDone> dones,
                                  std::optional<core::CommitVersion> group_first_version);

  std::vector<DurableGroupMemberResult> finish_commit_group(DurableGroupBegin begin, DurableGroupSyncOutcome sync,
                                                            bool apply_incomplete);

  // A ticket for the covering WAL sync of an always-durable group.
  Result<service::WalGroupSyncTicket, service::WalServiceError> begin_wal_group_sync();

  // The graded delay for `bytes` after a commit, charged to the runtime's bucket now.
  uint64_t graded_write_throttle_delay_millis(uint64_t bytes);

  // Evaluates the WAL growth policy and keeps its outcome as the last one.
  void evaluate_and_record_wal_growth_policy();

  // Whether the WAL as it is now is past the growth policy's hard cap.
  LifecycleResult<bool> wal_growth_exceeds_hard_cap();

  // Flushes the WAL's buffered records when their flush is due; true when it did so without error.
  bool flush_wal_if_due();

  // The flush timer's turn: flushes the buffered records when due and says
  // when to come again: when the records buffered now fall due, a flush
  // interval on after a failed write (its bytes stay pending), none when
  // nothing is buffered. The one entry called without the runtime lock: it
  // touches only the WAL service's append buffer, which has a lock of its
  // own, so a step holding the runtime lock cannot hold the flush back.
  std::optional<std::chrono::steady_clock::time_point> flush_wal_on_timer(std::chrono::steady_clock::time_point now);

  // Every append that starts a new WAL buffer arms `signal` from now on.
  void attach_wal_flush_signal(std::shared_ptr<service::WalFlushSignal> signal);

  // The WAL service's publication cover (see WalService::cover_for_publication):
  // every step that publishes commits outside the log calls this first,
  // under the runtime lock, or takes the off-lock form for a write it makes
  // without the lock.
  LifecycleResult<void> cover_wal_for_publication();

  LifecycleResult<std::optional<service::WalGroupSyncTicket>> begin_wal_publication_cover();

  // The growth facts, the watermark lag and the hard trigger writers are held back on.
  LifecycleResult<LifecycleWalGrowthBackpressure> wal_growth_backpressure_snapshot();

  // The branch's publish guard, or none while another publication holds it.
  std::optional<BranchPublishGuard> try_acquire_branch_publish_guard(const core::BranchId& branch_id);

 private:
  // The runtime's hooks answer these for the commit path; they are inline in
  // this part's file, so nothing else calls them.
  friend class LifecycleDurableLocalRuntime;
  // When the evaluation would find the policy disabled or the WAL within its
  // limits, writes that outcome over `into` and says so; otherwise leaves
  // `into` alone for the whole evaluation.
  bool refresh_wal_growth_within_limits(LifecycleWalGrowthOutcome& into);

  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
