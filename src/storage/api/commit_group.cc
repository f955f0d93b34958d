// The queue side of group commit: joining, waiting as a follower, taking
// followers, passing leadership on, and the apply exchange.
#include "storage/api/commit_group.h"

#include <algorithm>

namespace morvex::storage::api {

using lifecycle::LifecycleError;
using lifecycle::durable::DurableGroupApplyDone;

CommitGroupResponse CommitGroupResponse::failure(LifecycleError error) {
  return CommitGroupResponse{std::unexpected(std::move(error)), std::nullopt, std::nullopt, 0, 0};
}

void GroupApplyExchange::deliver(DurableGroupApplyDone done) {
  {
    std::lock_guard lock(mutex_);
    done_.push_back(std::move(done));
  }
  arrived_.notify_all();
}

std::vector<DurableGroupApplyDone> GroupApplyExchange::collect(size_t expected,
                                                               std::chrono::steady_clock::time_point deadline,
                                                               std::chrono::milliseconds slice) {
  std::unique_lock lock(mutex_);
  while (done_.size() < expected) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    arrived_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(slice, deadline - now));
  }
  return std::exchange(done_, {});
}

namespace commit_group {

std::pair<GroupWaitOutcome, bool> reclaimed_outcome(JoinState state) {
  if (auto* waiting = std::get_if<JoinWaiting>(&state)) {
    return {GroupWaitReclaimed{std::move(waiting->request)}, true};
  }
  if (auto* completed = std::get_if<JoinCompleted>(&state); completed != nullptr && completed->response) {
    return {GroupWaitCompleted{std::move(*completed->response)}, false};
  }
  return {GroupWaitLost{}, false};
}

}  // namespace commit_group

CommitGroupResponse CommitGroupQueue::join(CommitGroupRequest&& request, const LeadFunction& lead) {
  JoinerHandle joiner;
  bool last_back = false;
  {
    std::lock_guard lock(mutex_);
    if (!leader_active_) {
      leader_active_ = true;
    } else {
      joiner = std::make_shared<GroupJoiner>(std::move(request));
      joiners_.push_back(joiner);
    }
    last_back = returning_ > 0 && --returning_ == 0;
    note_quiet_locked();
  }
  // Woken with the queue lock released: the pausing leader needs that lock
  // to return from its wait, and on a busy core would run only to block on it.
  if (last_back) returned_.notify_one();
  if (!joiner) return lead(std::move(request));
  auto waited = wait_as_follower(joiner);
  if (auto* response = std::get_if<CommitGroupResponse>(&waited)) return std::move(*response);
  return lead(std::move(std::get<CommitGroupRequest>(waited)));
}

std::variant<CommitGroupResponse, CommitGroupRequest> CommitGroupQueue::wait_as_follower(const JoinerHandle& joiner) {
  std::unique_lock own(joiner->mutex);
  for (;;) {
    JoinState& state = joiner->state;
    if (auto* apply = std::get_if<JoinApply>(&state)) {
      std::unique_ptr<GroupApplyHandoff> handoff = std::move(apply->handoff);
      state = JoinTaken{};
      own.unlock();
      // The branch state is checked out for this group: apply it here, off
      // every lock, then let the leader have it back.
      DurableGroupApplyDone done = std::move(handoff->work).apply();
      handoff->exchange->deliver(std::move(done));
      own.lock();
      continue;
    }
    if (auto* promoted = std::get_if<JoinPromoted>(&state)) {
      CommitGroupRequest request = std::move(promoted->request);
      state = JoinTaken{};
      return request;
    }
    if (auto* completed = std::get_if<JoinCompleted>(&state)) {
      return std::move(*completed->response);
    }
    if (std::holds_alternative<JoinTaken>(state)) {
      // Taken by a leader: the response comes, however long the group takes.
      joiner->wake.wait(own);
      continue;
    }
    // Waiting.
    if (joiner->wake.wait_for(own, timings_.follower_slice,
                              [&] { return !std::holds_alternative<JoinWaiting>(joiner->state); })) {
      continue;
    }
    own.unlock();
    {
      std::lock_guard queue(mutex_);
      if (leader_active_) {
        own.lock();
        continue;
      }
      leader_active_ = true;
    }
    own.lock();
    JoinState taken = std::exchange(joiner->state, JoinTaken{});
    own.unlock();
    auto [outcome, must_lead] = commit_group::reclaimed_outcome(std::move(taken));
    if (must_lead) return std::move(std::get<GroupWaitReclaimed>(outcome).request);
    finish_leadership();
    if (auto* completed = std::get_if<GroupWaitCompleted>(&outcome)) return std::move(completed->response);
    return CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state(kLeaderDidNotComplete));
  }
}

void CommitGroupQueue::expect_returning(size_t members) {
  std::lock_guard queue(mutex_);
  returning_ = members;
  note_quiet_locked();
}

void CommitGroupQueue::wait_for_returning(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock queue(mutex_);
  returned_.wait_for(queue, deadline - std::chrono::steady_clock::now(), [&] { return returning_ == 0; });
}

CommitGroupFollowers CommitGroupQueue::take_followers() {
  CommitGroupFollowers followers;
  if (quiet_.load(std::memory_order_acquire)) return followers;
  std::lock_guard queue(mutex_);
  returning_ = 0;
  if (joiners_.empty()) {
    note_quiet_locked();
    return followers;
  }
  // Sized once: a synced group takes most of the queue, and growing both lists
  // one follower at a time cost more than the taking itself.
  const size_t most = std::min(joiners_.size(), kMaxFollowers);
  followers.joiners.reserve(most);
  followers.requests.reserve(most);
  while (followers.joiners.size() < kMaxFollowers && !joiners_.empty()) {
    JoinerHandle joiner = std::move(joiners_.front());
    joiners_.pop_front();
    std::lock_guard own(joiner->mutex);
    auto* waiting = std::get_if<JoinWaiting>(&joiner->state);
    if (waiting == nullptr) continue;  // reclaimed by its committer: not ours to take
    followers.requests.push_back(std::move(waiting->request));
    joiner->state = JoinTaken{};
    followers.joiners.push_back(std::move(joiner));
  }
  note_quiet_locked();
  return followers;
}

void CommitGroupQueue::finish_leadership() {
  JoinerHandle promoted;
  {
    std::lock_guard queue(mutex_);
    while (!joiners_.empty() && !promoted) {
      JoinerHandle joiner = std::move(joiners_.front());
      joiners_.pop_front();
      std::lock_guard own(joiner->mutex);
      if (auto* waiting = std::get_if<JoinWaiting>(&joiner->state)) {
        joiner->state = JoinPromoted{std::move(waiting->request)};
        promoted = std::move(joiner);  // leadership passes on; the flag stays set
      }
    }
    if (!promoted) leader_active_ = false;
    note_quiet_locked();
  }
  // Woken with both locks released: the new leader's first step takes its
  // own joiner lock and then the queue lock.
  if (promoted) promoted->wake.notify_one();
}

size_t CommitGroupQueue::queued_joiners() {
  std::lock_guard queue(mutex_);
  return joiners_.size();
}

bool CommitGroupQueue::leader_active() {
  std::lock_guard queue(mutex_);
  return leader_active_;
}

}  // namespace morvex::storage::api
