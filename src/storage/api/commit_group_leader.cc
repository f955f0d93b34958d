// The leader's run of one commit group.
#include "storage/api/commit_group_leader.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "core/saturating.h"
#include "storage/api/foreground_lock.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"

namespace morvex::storage::api {

using lifecycle::LifecycleError;
using lifecycle::durable::DurableGroupApplyDone;
using lifecycle::durable::DurableGroupApplyWork;
using lifecycle::durable::DurableGroupBegin;
using lifecycle::durable::DurableGroupMember;
using lifecycle::durable::DurableGroupMemberResult;
using lifecycle::durable::DurableGroupSyncOutcome;

namespace {

// The one byte of the runtime's latest WAL-growth evaluation a committer reads.
std::optional<uint8_t> wal_growth_action_of(const lifecycle::DurableWriteAdmission& admission) {
  const auto& outcome = admission.last_wal_growth_outcome();
  if (!outcome) return std::nullopt;
  return outcome->action;
}

// Made once per member and handed on to admission, which judges the same
// batch by the same figure. One that overflowed is not handed on: admission
// makes it again and refuses there, in its order.
std::optional<uint64_t> estimated_bytes_of(DurableCommitGroupRuntime& runtime,
                                           const storage::commit::CommitBatch& batch) {
  if (runtime.branch_parts().write_admission.mode() != lifecycle::LifecycleAdmissionMode::Graded) return std::nullopt;
  auto estimate = lifecycle::budget::estimate_commit_batch_active_bytes(batch);
  if (!estimate) return std::nullopt;
  return *estimate;
}

void complete(const JoinerHandle& joiner, CommitGroupResponse response) {
  {
    std::lock_guard own(joiner->mutex);
    joiner->state = JoinCompleted{std::make_unique<CommitGroupResponse>(std::move(response))};
  }
  joiner->wake.notify_one();
}

// The group of the followers taken from the queue, oldest first, then the leader.
FormedCommitGroup formed_group(DurableCommitGroupRuntime& runtime, CommitGroupFollowers taken, CommitGroupRequest own) {
  FormedCommitGroup group;
  group.followers = std::move(taken.joiners);
  const size_t members = taken.requests.size() + 1;
  group.members.reserve(members);
  group.estimated_bytes.reserve(members);
  group.follower_branches.reserve(taken.requests.size());
  for (CommitGroupRequest& request : taken.requests) {
    group.follower_branches.push_back(request.batch.branch_id);
    group.members.push_back(DurableGroupMember{std::move(request.batch), request.expected_generation});
  }
  group.members.push_back(DurableGroupMember{std::move(own.batch), own.expected_generation});
  for (DurableGroupMember& member : group.members) {
    member.estimated_bytes = estimated_bytes_of(runtime, member.batch);
    group.estimated_bytes.push_back(member.estimated_bytes.value_or(0));
  }
  return group;
}

// The covering WAL sync of an always-durable group, run with the runtime lock
// released and the sync mutex held: skipped when a sync outside the groups
// (a rotation's, a close's) already covered this group's records.
DurableGroupSyncOutcome sync_group(CommitGroupQueue& queue, std::atomic<uint64_t>& watermark,
                                   const std::optional<service::WalGroupSyncTicket>& ticket) {
  if (!ticket || watermark.load(std::memory_order_acquire) >= ticket->append_sequence()) {
    return DurableGroupSyncOutcome::not_needed();
  }
  const auto started = std::chrono::steady_clock::now();
  auto synced = ticket->sync();
  queue.note_sync_duration(std::chrono::steady_clock::now() - started);
  if (!synced) return DurableGroupSyncOutcome::failed_with(std::move(synced).error());
  // Group finish raises it too, under the runtime lock; raised here it is
  // current for whoever looks before that.
  uint64_t seen = watermark.load(std::memory_order_acquire);
  while (seen < ticket->append_sequence() &&
         !watermark.compare_exchange_weak(seen, ticket->append_sequence(), std::memory_order_acq_rel)) {
  }
  return DurableGroupSyncOutcome::synced();
}

// One sync in flight at a time: the leader forms its group only once the
// group before it has synced and been answered, so every committer that
// arrived during that sync is queued by then and joins this group, written
// as one WAL write and made durable by one sync. Leadership is kept through
// the sync and passed on once the members are answered: the committers
// arriving meanwhile wait in the queue, and the next leader, named when it
// can act, is woken once instead of being woken to block on the sync mutex
// and woken again (on one core, two thread switches more per group).
CommitGroupResponse lead_always_durable(const CommitGroupLeaderSlot& slot, std::unique_lock<std::mutex> lock,
                                        CommitGroupRequest&& own) {
  lock.unlock();
  std::unique_lock syncing(slot.queue.sync_mutex());
  // The members of the group just synced are being answered and most commit
  // again at once: a short pause lets them join this group rather than wait
  // a whole sync for the next. Alone (one member last time) nobody is coming.
  // The pause ends as soon as they are all queued again.
  if (slot.queue.last_group_members() > 1) {
    const auto pause = commit_group_leader::pause_before_sync(slot.queue.last_sync_duration());
    if (pause.count() > 0) slot.queue.wait_for_returning(std::chrono::steady_clock::now() + pause);
  }
  lock = lock_as_foreground(slot.runtime_lock, slot.foreground_waiters);
  DurableCommitGroupRuntime& runtime = slot.runtime;
  FormedCommitGroup group = form_commit_group(slot.queue, runtime, std::move(own));
  const size_t members = group.members.size();
  slot.queue.note_group_members(members);
  DurableGroupBegin begin = runtime.begin_commit_group(std::move(group.members));
  const bool apply_incomplete =
      run_group_applies_parallel(runtime, slot.queue.timings(), begin, group.followers, group.follower_branches);
  const std::shared_ptr<std::atomic<uint64_t>> watermark = runtime.commit_parts().wal.durability_watermark();
  lock.unlock();

  DurableGroupSyncOutcome sync = sync_group(slot.queue, *watermark, begin.sync_ticket);
  slot.queue.expect_returning(members);

  // The group is settled and answered before the next one may form. A failed
  // sync must be: its unresolved record then refuses the next group instead
  // of letting a later sync of the same file vouch for bytes this one failed
  // to make durable. A good one gains by it: the next leader, released
  // earlier, took the runtime lock first as often as not and made this
  // group's members (durable already) wait out its appends and applies, and
  // they missed its group.
  lock = lock_as_foreground(slot.runtime_lock, slot.foreground_waiters);
  auto results = runtime.finish_commit_group(std::move(begin), std::move(sync), apply_incomplete);
  CommitGroupResponse leader =
      distribute_group_responses(runtime, std::move(results), group.estimated_bytes, group.followers);
  lock.unlock();
  syncing.unlock();
  slot.queue.finish_leadership();
  return leader;
}

CommitGroupResponse lead_standard(const CommitGroupLeaderSlot& slot, std::unique_lock<std::mutex> lock,
                                  CommitGroupRequest&& own) {
  CommitGroupResponse response = [&] {
    DurableCommitGroupRuntime& runtime = slot.runtime;
    CommitGroupFollowers taken = slot.queue.take_followers();
    if (taken.joiners.empty()) {
      // Alone: the single-commit path, without the group's member lists.
      const std::optional<uint64_t> estimate = estimated_bytes_of(runtime, own.batch);
      auto result = runtime.execute_commit(std::move(own.batch), own.expected_generation, estimate);
      const auto& write_admission = runtime.branch_parts().write_admission;
      const std::optional<lifecycle::LifecycleWriteAdmission>& admission = write_admission.last_write_admission();
      const uint64_t delay = member_throttle_delay_ms(runtime, estimate.value_or(0), admission);
      std::optional<storage::commit::CommitBatch> refused;
      if (!result && lifecycle::durable::refused_for_pressure(result.error())) refused.emplace(std::move(own.batch));
      return CommitGroupResponse{std::move(result),
                                 CommitAdmissionNote::of(admission),
                                 wal_growth_action_of(write_admission),
                                 runtime.queued_maintenance_tasks(),
                                 delay,
                                 std::move(refused)};
    }
    FormedCommitGroup group = formed_group(runtime, std::move(taken), std::move(own));
    DurableGroupBegin begin = runtime.begin_commit_group(std::move(group.members));
    const bool apply_incomplete =
        run_group_applies_parallel(runtime, slot.queue.timings(), begin, group.followers, group.follower_branches);
    // Standard durability: the records reach stable storage with a later sync, not per commit.
    auto results =
        runtime.finish_commit_group(std::move(begin), DurableGroupSyncOutcome::not_needed(), apply_incomplete);
    return distribute_group_responses(runtime, std::move(results), group.estimated_bytes, group.followers);
  }();
  lock.unlock();
  slot.queue.finish_leadership();
  return response;
}

}  // namespace

namespace commit_group_leader {

std::chrono::microseconds pause_before_sync(std::chrono::nanoseconds last_sync) {
  constexpr std::chrono::microseconds kLongest{250};
  // Shorter pauses cost more in wake-up latency than the syncs they save.
  constexpr std::chrono::microseconds kShortest{50};
  // The pause ends as soon as the last group is back (20-70 us after it was
  // answered, on two loaded cores), so its length matters only when someone
  // does not come back. An eighth of a 250-400 us sync fell under the shortest pause:
  // a leader formed its group without pausing, 1.5 of every 8 committers
  // missed it and waited a whole sync more (6.5 commits per sync against 8).
  const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(last_sync / 3);
  if (pause < kShortest) return std::chrono::microseconds(0);
  return std::min(pause, kLongest);
}

}  // namespace commit_group_leader

storage::commit::CommitDurability durable_commit_mode(DurableCommitGroupRuntime& runtime) {
  return runtime.commit_parts().wal.durability_policy() == service::WalDurabilityPolicy::Always
             ? storage::commit::CommitDurability::Always
             : storage::commit::CommitDurability::Standard;
}

CommitGroupResponse lead_commit_group_as_leader(const CommitGroupLeaderSlot& slot, CommitGroupRequest&& own) {
  auto lock = lock_as_foreground(slot.runtime_lock, slot.foreground_waiters);
  if (durable_commit_mode(slot.runtime) == storage::commit::CommitDurability::Always)
    return lead_always_durable(slot, std::move(lock), std::move(own));
  return lead_standard(slot, std::move(lock), std::move(own));
}

CommitGroupResponse join_commit_group(const CommitGroupLeaderSlot& slot, CommitGroupRequest&& request) {
  return slot.queue.join(std::move(request),
                         [&](CommitGroupRequest&& own) { return lead_commit_group_as_leader(slot, std::move(own)); });
}

FormedCommitGroup form_commit_group(CommitGroupQueue& queue, DurableCommitGroupRuntime& runtime,
                                    CommitGroupRequest own) {
  return formed_group(runtime, queue.take_followers(), std::move(own));
}

bool run_group_applies_parallel(DurableCommitGroupRuntime& runtime, const CommitGroupTimings& timings,
                                DurableGroupBegin& begin, const std::vector<JoinerHandle>& followers,
                                const std::vector<core::BranchId>& follower_branches) {
  std::vector<DurableGroupApplyWork> works = runtime.take_deferred_apply_work(begin);
  if (works.empty()) return false;
  auto exchange = std::make_shared<GroupApplyExchange>();
  size_t handed_off = 0;
  std::vector<DurableGroupApplyWork> kept;
  for (size_t i = 0; i < works.size(); ++i) {
    DurableGroupApplyWork& work = works[i];
    // The leader would only wait while a follower ran the last apply: it
    // keeps that one unless it already has one of its own to run.
    const bool last_for_leader = i + 1 == works.size() && kept.empty();
    const auto follower = std::find(follower_branches.begin(), follower_branches.end(), work.deferred.branch_id);
    if (!last_for_leader && follower != follower_branches.end()) {
      const JoinerHandle& joiner = followers[static_cast<size_t>(follower - follower_branches.begin())];
      std::unique_lock own(joiner->mutex);
      // Only a follower with nothing else in hand takes the work.
      if (std::holds_alternative<JoinTaken>(joiner->state)) {
        joiner->state = JoinApply{std::make_unique<GroupApplyHandoff>(std::move(work), exchange)};
        own.unlock();
        joiner->wake.notify_one();
        ++handed_off;
        continue;
      }
    }
    kept.push_back(std::move(work));
  }
  std::vector<DurableGroupApplyDone> own_dones;
  own_dones.reserve(kept.size());
  for (DurableGroupApplyWork& work : kept) own_dones.push_back(std::move(work).apply());

  std::vector<DurableGroupApplyDone> dones;
  if (handed_off > 0) {
    dones = exchange->collect(handed_off, std::chrono::steady_clock::now() + timings.apply_wait, timings.apply_slice);
  }
  const bool missing = dones.size() < handed_off;
  for (DurableGroupApplyDone& done : own_dones) dones.push_back(std::move(done));
  const bool failed = runtime.finish_deferred_apply_work(std::move(dones), begin.participation.first_version);
  return missing || failed;
}

CommitGroupResponse distribute_group_responses(DurableCommitGroupRuntime& runtime,
                                               std::vector<DurableGroupMemberResult> results,
                                               const std::vector<uint64_t>& estimated_bytes,
                                               const std::vector<JoinerHandle>& followers) {
  const std::optional<uint8_t> wal_growth = wal_growth_action_of(runtime.branch_parts().write_admission);
  const uint64_t queued = runtime.queued_maintenance_tasks();
  std::vector<CommitGroupResponse> responses;
  responses.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    DurableGroupMemberResult& member = results[i];
    const uint64_t estimate = i < estimated_bytes.size() ? estimated_bytes[i] : 0;
    const uint64_t delay = member_throttle_delay_ms(runtime, estimate, member.write_admission);
    responses.push_back(CommitGroupResponse{std::move(member.result), CommitAdmissionNote::of(member.write_admission), wal_growth,
                                            queued, delay, std::move(member.refused_batch)});
  }
  // The last response is the leader's own; the failure is made only when it is missing.
  CommitGroupResponse leader = [&] {
    if (responses.empty()) {
      CommitGroupResponse none =
          CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state(kNoResultForLeader));
      none.wal_growth_action = wal_growth;
      none.queued_maintenance_tasks = queued;
      return none;
    }
    CommitGroupResponse own = std::move(responses.back());
    responses.pop_back();
    return own;
  }();
  for (size_t i = 0; i < followers.size(); ++i) {
    // A follower left without a result of its own must not wait forever.
    complete(followers[i], i < responses.size() ? std::move(responses[i])
                                                : CommitGroupResponse::failure(
                                                      LifecycleError::invalid_lifecycle_state(kLeaderDidNotComplete)));
  }
  return leader;
}

uint64_t legacy_throttle_delay_ms(uint64_t pressure_permille, uint64_t threshold_permille, uint64_t max_delay_ms) {
  const uint64_t p = std::min<uint64_t>(pressure_permille, 1000);
  const uint64_t t = threshold_permille;
  if (p <= t) return 0;
  const uint64_t r = (p - t) * 1000 / (1000 - t);
  return core::saturating_mul(core::saturating_mul(max_delay_ms, r), r) / 1'000'000;
}

uint64_t member_throttle_delay_ms(DurableCommitGroupRuntime& runtime, uint64_t estimated_bytes,
                                  const std::optional<lifecycle::LifecycleWriteAdmission>& admission) {
  const lifecycle::durable::DurableBranchParts& branches = runtime.branch_parts();
  if (branches.write_admission.mode() == lifecycle::LifecycleAdmissionMode::Graded) {
    return runtime.graded_write_throttle_delay_millis(estimated_bytes);
  }
  if (!branches.config.write_throttle_enabled || !admission) return 0;
  return legacy_throttle_delay_ms(admission->pressure.pressure_permille,
                                  branches.config.write_throttle_soft_ratio_permille,
                                  branches.config.write_throttle_max_delay_millis);
}

}  // namespace morvex::storage::api
