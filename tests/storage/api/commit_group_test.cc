// Leader/follower group commit with real threads: the queue's leadership
// hand-over and group formation, and whole groups over the durable commit
// path on a real WAL in a temp dir, where every committer gets its own
// result, one member's refusal leaves the others committed, and a failed
// covering sync reaches every member of its group.
#include "storage/api/commit_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <variant>

#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/api/commit_group_leader.h"
#include "storage/api/map_lower_error.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/runtime_fixture.h"

namespace morvex::storage::api {
namespace {

using lifecycle::LifecycleError;
using lifecycle::durable::DurableBranchParts;
using lifecycle::durable::DurableCommitParts;
using service::WalDurabilityPolicy;
using test::catalog::id;
using namespace std::chrono_literals;

// Waits (briefly) until `condition` holds.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 4000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

CommitGroupRequest tagged(uint64_t tag) { return CommitGroupRequest{{}, tag}; }

void complete_with_tag(const JoinerHandle& joiner, uint64_t tag) {
  {
    std::lock_guard lock(joiner->mutex);
    auto response = CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state("unused"));
    response.throttle_delay_ms = tag;
    joiner->state = JoinCompleted{std::make_unique<CommitGroupResponse>(std::move(response))};
  }
  joiner->wake.notify_one();
}

TEST(CommitGroupQueueTest, TheLeaderTakesTheFifteenOldestAndTheOldestOfTheRestLeadsNext) {
  CommitGroupQueue queue;
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> groups;  // leader tag, follower tags
  std::atomic<bool> release_first{false};
  const CommitGroupQueue::LeadFunction lead = [&](CommitGroupRequest own) {
    if (own.expected_generation == 0) {
      while (!release_first.load()) std::this_thread::sleep_for(1ms);
    }
    CommitGroupFollowers followers = queue.take_followers();
    std::vector<uint64_t> tags;
    for (size_t i = 0; i < followers.joiners.size(); ++i) {
      tags.push_back(followers.requests[i].expected_generation);
      complete_with_tag(followers.joiners[i], followers.requests[i].expected_generation);
    }
    {
      std::lock_guard lock(mutex);
      groups.emplace_back(own.expected_generation, tags);
    }
    queue.finish_leadership();
    auto mine = CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state("unused"));
    mine.throttle_delay_ms = own.expected_generation;
    return mine;
  };
  std::vector<uint64_t> answers(21, 999);
  {
    std::vector<std::jthread> committers;
    committers.emplace_back([&] { answers[0] = queue.join(tagged(0), lead).throttle_delay_ms; });
    ASSERT_TRUE(eventually([&] { return queue.leader_active(); }));
    for (uint64_t tag = 1; tag <= 20; ++tag) {
      committers.emplace_back([&, tag] { answers[tag] = queue.join(tagged(tag), lead).throttle_delay_ms; });
      ASSERT_TRUE(eventually([&] { return queue.queued_joiners() == tag; }));
    }
    release_first = true;
  }
  for (uint64_t tag = 0; tag <= 20; ++tag) EXPECT_EQ(answers[tag], tag) << "each committer gets its own response";
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, 0u);
  EXPECT_EQ(groups[0].second, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(groups[1].first, 16u);
  EXPECT_EQ(groups[1].second, (std::vector<uint64_t>{17, 18, 19, 20}));
  EXPECT_FALSE(queue.leader_active());
  EXPECT_EQ(queue.queued_joiners(), 0u);
}

TEST(CommitGroupQueueTest, ReclaimingOwnStateAfterAWaitSlice) {
  using Outcome = std::pair<int, bool>;  // variant index of the outcome, must lead
  const auto run = [](JoinState state) {
    auto [outcome, lead] = commit_group::reclaimed_outcome(std::move(state));
    return Outcome{static_cast<int>(outcome.index()), lead};
  };
  EXPECT_EQ(run(JoinWaiting{tagged(1)}), (Outcome{1, true}));  // Reclaimed: lead with it
  EXPECT_EQ(run(JoinCompleted{std::make_unique<CommitGroupResponse>(
                CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state("x")))}),
            (Outcome{0, false}));
  EXPECT_EQ(run(JoinTaken{}), (Outcome{2, false}));
  EXPECT_EQ(run(JoinPromoted{tagged(1)}), (Outcome{2, false}));
  EXPECT_EQ(run(JoinApply{}), (Outcome{2, false}));
}

TEST(CommitGroupQueueTest, ApplyResultsArrivingAfterTheDeadlineAreNotCollected) {
  GroupApplyExchange exchange;
  const auto done = [] {
    return lifecycle::durable::DurableGroupApplyDone{
        branch::BranchLocalState::create(id(0x11), test::branch_config()).value(), id(0x11), 1, std::nullopt, 0, {}, storage::commit::CommitDurability::NotDurable};
  };
  // The early result is in before the collect starts, and the late one far
  // past the deadline, so a loaded machine cannot reorder them.
  exchange.deliver(done());
  std::jthread late([&] {
    std::this_thread::sleep_for(1000ms);
    exchange.deliver(done());
  });
  const auto start = std::chrono::steady_clock::now();
  auto collected = exchange.collect(2, start + 100ms, 20ms);
  EXPECT_EQ(collected.size(), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(CommitGroupThrottleTest, LegacyRampSquaresTheExcessOverTheThreshold) {
  struct Case {
    uint64_t pressure, threshold, max_delay, delay;
  };
  const Case cases[] = {
      {0, 700, 20, 0},       {700, 700, 20, 0},  {850, 700, 20, 5},  {1000, 700, 20, 20},
      {5000, 700, 20, 20},   {701, 700, 20, 0},  {1000, 0, 250, 250}, {500, 0, 1000, 250},
      {1000, 999, 7, 7},     {1000, 1000, 20, 0}, {1000, 700, std::numeric_limits<uint64_t>::max(),
                                                   std::numeric_limits<uint64_t>::max() / 1'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legacy_throttle_delay_ms(c.pressure, c.threshold, c.max_delay), c.delay)
        << c.pressure << " " << c.threshold << " " << c.max_delay;
  }
}

// A durable commit path over a real WAL: the parts a durable runtime owns,
// the runtime lock and the queue of its slot.
class DurableGroupCommitTest : public ::testing::Test, public DurableCommitGroupRuntime {
 protected:
  static constexpr uint8_t kA = 0x11;
  static constexpr uint8_t kB = 0x22;

  morvex::testing::ScopedTempDir dir;
  backend::LocalFsBackend fs{dir.path().string()};
  morvex::testing::CountingBackend counting{fs};
  backend::BackendHandle handle = backend::BackendHandle::borrowed(counting);
  DurableBranchParts branches = test::durable::open_parts(handle);
  test::durable::RecordingRuntime hooks{branches};
  std::optional<DurableCommitParts> commits;
  lifecycle::ManualMaintenanceClock clock;
  std::mutex runtime_lock;
  std::atomic<uint64_t> waiters{0};
  CommitGroupQueue queue;
  storage::commit::CommitDurability durability = storage::commit::CommitDurability::Standard;  // the batches' mode, matching the WAL's policy

  void SetUp() override {
    ASSERT_TRUE(lifecycle::durable::create_branch(branches, id(kA), 1, std::nullopt).has_value());
    ASSERT_TRUE(lifecycle::durable::create_branch(branches, id(kB), 1, std::nullopt).has_value());
  }

  void open_wal(WalDurabilityPolicy policy) {
    auto wal = service::WalService::open(handle, morvex::testing::kWalDatabaseId, 1, policy, {});
    ASSERT_TRUE(wal.has_value()) << wal.error().to_string();
    durability = policy == WalDurabilityPolicy::Always ? storage::commit::CommitDurability::Always
                                                       : storage::commit::CommitDurability::Standard;
    commits.emplace(std::move(*wal), storage::commit::CommitRuntimeConfig{}, storage::commit::CommitFactAllocator(),
                    core::CommitVersion(0));
  }

  const DurableBranchParts& branch_parts() const override { return branches; }
  const DurableCommitParts& commit_parts() const override { return *commits; }
  uint64_t queued_maintenance_tasks() const override { return 0; }
  lifecycle::LifecycleResult<storage::commit::CommitOutcome> execute_commit(
      storage::commit::CommitBatch&& batch, uint64_t expected_generation,
      std::optional<uint64_t> estimated_bytes) override {
    return lifecycle::durable::execute_durable_commit(branches, *commits, hooks, std::move(batch), expected_generation,
                                                      estimated_bytes);
  }
  lifecycle::durable::DurableGroupBegin begin_commit_group(
      std::vector<lifecycle::durable::DurableGroupMember> members) override {
    return lifecycle::durable::execute_durable_commit_group_begin(branches, *commits, hooks, std::move(members));
  }
  std::vector<lifecycle::durable::DurableGroupApplyWork> take_deferred_apply_work(
      lifecycle::durable::DurableGroupBegin& begin) override {
    return lifecycle::durable::take_deferred_apply_work(branches, begin);
  }
  bool finish_deferred_apply_work(std::vector<lifecycle::durable::DurableGroupApplyDone> dones,
                                  std::optional<core::CommitVersion> group_first_version) override {
    return lifecycle::durable::finish_deferred_apply_work(branches, *commits, std::move(dones), group_first_version);
  }
  std::vector<lifecycle::durable::DurableGroupMemberResult> finish_commit_group(
      lifecycle::durable::DurableGroupBegin begin, lifecycle::durable::DurableGroupSyncOutcome sync,
      bool apply_incomplete) override {
    return lifecycle::durable::execute_durable_commit_group_finish_with_apply_outcome(
        branches, *commits, hooks, std::move(begin), std::move(sync), apply_incomplete);
  }
  Result<service::WalGroupSyncTicket, service::WalServiceError> begin_wal_group_sync() override {
    return commits->wal.begin_group_sync();
  }
  uint64_t graded_write_throttle_delay_millis(uint64_t bytes) override {
    return branches.write_admission.graded_write_throttle_delay_millis(branches.config, clock, bytes);
  }

  CommitGroupLeaderSlot slot() { return CommitGroupLeaderSlot{runtime_lock, waiters, queue, *this}; }

  CommitGroupRequest put(uint8_t fill, const std::string& key, uint64_t expected_generation = 0) {
    CommitGroupRequest request;
    request.batch.branch_id = id(fill);
    request.batch.durability = durability;
    request.batch.unconditional = true;
    request.batch.mutations.push_back(storage::commit::CommitPut{
        std::nullopt, test::pkey(key, "default", 0x20, fill), std::vector<uint8_t>(key.begin(), key.end())});
    request.expected_generation = expected_generation;
    return request;
  }

  // Commits `count` keys per thread from `threads` threads (alternating
  // branches) and returns every response by key.
  std::map<std::string, CommitGroupResponse> commit_concurrently(int threads, int count,
                                                                 const std::string& refused_key = "") {
    std::mutex mutex;
    std::map<std::string, CommitGroupResponse> out;
    std::atomic<int> ready{0};
    {
      std::vector<std::jthread> committers;
      for (int t = 0; t < threads; ++t) {
        committers.emplace_back([&, t] {
          ++ready;
          while (ready.load() < threads) std::this_thread::yield();
          for (int i = 0; i < count; ++i) {
            const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
            const uint8_t fill = t % 2 == 0 ? kA : kB;
            // A stale expected generation for the one refused member.
            CommitGroupResponse response = join_commit_group(slot(), put(fill, key, key == refused_key ? 7 : 0));
            std::lock_guard lock(mutex);
            out.emplace(key, std::move(response));
          }
        });
      }
    }
    return out;
  }

  std::map<std::string, std::pair<uint64_t, std::string>> visible(uint8_t fill, const std::vector<std::string>& keys) {
    auto state = branches.catalog.branch_state(id(fill));
    EXPECT_TRUE(state.has_value()) << "the branch state is back in the catalog";
    if (!state) return {};
    return test::catalog::visible(**state, keys);
  }

  // Ten committers queue while the runtime lock is held: the first waits for
  // the lock as a counted foreground waiter, the other nine behind it in the
  // queue; released, they commit as one group, their rows applied on the
  // followers' own threads.
  void commit_one_gathered_group(WalDurabilityPolicy policy) {
    open_wal(policy);
    const int syncs_before = counting.object_syncs.load();
    std::map<std::string, CommitGroupResponse> responses;
    std::mutex mutex;
    {
      std::unique_lock held(runtime_lock);
      std::vector<std::jthread> committers;
      for (int i = 0; i < 10; ++i) {
        committers.emplace_back([&, i] {
          const std::string key = "g" + std::to_string(i);
          CommitGroupResponse response = join_commit_group(slot(), put(i % 2 == 0 ? kA : kB, key));
          std::lock_guard lock(mutex);
          responses.emplace(key, std::move(response));
        });
        if (i == 0) {
          ASSERT_TRUE(eventually([&] { return waiters.load() == 1; }));
        }
      }
      ASSERT_TRUE(eventually([&] { return queue.queued_joiners() == 9; }));
      held.unlock();
    }
    ASSERT_EQ(responses.size(), 10u);
    std::set<uint64_t> versions;
    for (auto& [key, response] : responses) {
      ASSERT_TRUE(response.result.has_value()) << key << ": " << response.result.error().to_string();
      const uint64_t version = response.result->facts()->commit_version.get();
      versions.insert(version);
      const uint8_t fill = (key[1] - '0') % 2 == 0 ? kA : kB;
      // The response is this committer's own: its version is the one its key carries.
      EXPECT_EQ(visible(fill, {key})[key], (std::pair<uint64_t, std::string>{version, key}));
    }
    EXPECT_EQ(versions.size(), 10u);
    EXPECT_EQ(commits->published_visible->load(), *versions.rbegin());
    // One group: post-commit scheduling once per branch, one covering sync at most.
    EXPECT_EQ(hooks.scheduled.size(), 2u);
    EXPECT_LE(counting.object_syncs.load() - syncs_before, policy == WalDurabilityPolicy::Always ? 1 : 0);
    EXPECT_EQ(waiters.load(), 0u);
    EXPECT_FALSE(queue.leader_active());
  }

  // Every key committed lies on its branch with its version.
  void expect_committed(const std::map<std::string, CommitGroupResponse>& responses, int threads) {
    std::set<uint64_t> versions;
    for (const auto& [key, response] : responses) {
      if (!response.result) continue;
      const uint64_t version = response.result->facts()->commit_version.get();
      EXPECT_TRUE(versions.insert(version).second) << key;
      const int thread = std::stoi(key.substr(1, key.find('-') - 1));
      const uint8_t fill = thread % 2 == 0 ? kA : kB;
      auto seen = visible(fill, {key});
      ASSERT_EQ(seen.count(key), 1u) << key;
      EXPECT_EQ(seen[key].first, version) << key;
      EXPECT_EQ(seen[key].second, key);
    }
    (void)threads;
    EXPECT_EQ(commits->published_visible->load(), versions.empty() ? 0 : *versions.rbegin());
  }
};

TEST_F(DurableGroupCommitTest, StandardCommittersQueuedBehindOneLeaderCommitAsOneGroup) {
  commit_one_gathered_group(WalDurabilityPolicy::Standard);
}

TEST_F(DurableGroupCommitTest, AlwaysDurableCommittersQueuedBehindOneLeaderShareOneSync) {
  commit_one_gathered_group(WalDurabilityPolicy::Always);
}

TEST_F(DurableGroupCommitTest, AlwaysDurableGroupsShareSyncsAndEachMemberGetsItsOwnResult) {
  open_wal(WalDurabilityPolicy::Always);
  counting.sync_delay_us = 3000;  // slow syncs: committers pile up behind the leader
  constexpr int kThreads = 12;
  constexpr int kCount = 4;
  const int syncs_before = counting.object_syncs.load();
  auto responses = commit_concurrently(kThreads, kCount, "k5-2");
  ASSERT_EQ(responses.size(), size_t{kThreads * kCount});
  for (const auto& [key, response] : responses) {
    if (key == "k5-2") {
      ASSERT_FALSE(response.result.has_value());
      const StorageApiError mapped = map_lifecycle_error(response.result.error());
      EXPECT_EQ(mapped.kind(), StorageApiError::Kind::BranchGenerationMismatch);
      EXPECT_EQ(mapped.expected(), 1u);
      EXPECT_EQ(mapped.actual(), 7u);
      continue;
    }
    ASSERT_TRUE(response.result.has_value()) << key << ": " << response.result.error().to_string();
    EXPECT_EQ(response.result->durability_claim(), storage::commit::CommitDurability::Always) << key;
    EXPECT_EQ(response.result->kind(), storage::commit::CommitOutcomeKind::Visible) << key;
    EXPECT_TRUE(response.admission.has_value()) << key;
  }
  expect_committed(responses, kThreads);
  // Every record is synced, with fewer syncs than commits.
  EXPECT_GE(commits->wal.durability_watermark()->load(), commits->wal.append_sequence());
  EXPECT_LT(counting.object_syncs.load() - syncs_before, kThreads * kCount);
  EXPECT_FALSE(queue.leader_active());
  EXPECT_EQ(waiters.load(), 0u);
}

TEST_F(DurableGroupCommitTest, StandardDurableGroupsCommitWithoutSyncingEachCommit) {
  open_wal(WalDurabilityPolicy::Standard);
  // Alone, a commit takes the single-commit path.
  auto alone = join_commit_group(slot(), put(kA, "solo"));
  ASSERT_TRUE(alone.result.has_value()) << alone.result.error().to_string();
  EXPECT_EQ(alone.result->facts()->commit_version.get(), 1u);
  EXPECT_EQ(hooks.scheduled.size(), 1u);

  const int syncs_before = counting.syncs.load();
  auto responses = commit_concurrently(10, 5, "k3-0");
  ASSERT_EQ(responses.size(), 50u);
  for (const auto& [key, response] : responses) {
    EXPECT_EQ(response.result.has_value(), key != "k3-0") << key;
  }
  expect_committed(responses, 10);
  EXPECT_EQ(counting.syncs.load(), syncs_before);
}

TEST_F(DurableGroupCommitTest, AFailedCoveringSyncReachesEveryMemberAsDurabilityUncertain) {
  open_wal(WalDurabilityPolicy::Always);
  counting.sync_delay_us = 2000;
  counting.fail_sync_object = [](const ObjectName&) -> std::optional<backend::BackendError> {
    return backend::BackendError(backend::BackendErrorKind::Unavailable, "disk went away");
  };
  auto responses = commit_concurrently(6, 2);
  ASSERT_EQ(responses.size(), 12u);
  int uncertain = 0;
  for (const auto& [key, response] : responses) {
    ASSERT_FALSE(response.result.has_value()) << key << " must not be reported committed";
    const StorageApiError mapped = map_lifecycle_error(response.result.error());
    // The group that met the failed sync is uncertain; later ones are
    // refused by the unresolved record it left.
    EXPECT_EQ(mapped.kind(), StorageApiError::Kind::DurableUncertain) << key << ": " << mapped.debug_string();
    if (mapped.reason() == "write group failed after this member's WAL append; replay must reconcile") ++uncertain;
  }
  EXPECT_GE(uncertain, 1);
  EXPECT_EQ(commits->published_visible->load(), 0u);
  // Nothing more is admitted until recovery reconciles the log.
  counting.fail_sync_object = nullptr;
  auto after = join_commit_group(slot(), put(kA, "after"));
  ASSERT_FALSE(after.result.has_value());
  EXPECT_EQ(map_lifecycle_error(after.result.error()).reason(), "durable commit must be replayed or reconciled first");
}

// Which thread applies which branch: the leader keeps an apply for itself
// and hands the others to free followers of their branches, so a lone apply
// never waits on a follower's thread.
TEST_F(DurableGroupCommitTest, TheLeaderRunsALoneApplyItselfAndHandsOnlyTheOthersToFollowers) {
  open_wal(WalDurabilityPolicy::Standard);
  constexpr uint8_t kC = 0x33;
  ASSERT_TRUE(lifecycle::durable::create_branch(branches, id(kC), 1, std::nullopt).has_value());
  // A member whose branch an earlier member of the group already has is
  // applied in the group's begin, so only a branch's first member is
  // deferred; the leader has an apply of its own when its branch is new.
  struct Case {
    std::vector<uint8_t> branches;  // the members' branches, the leader's last
    int handed_off;
  };
  const Case cases[] = {
      {{kA, kB, kB}, 0},      // one deferred apply, a follower's branch: the leader runs it
      {{kB, kA}, 1},          // the leader runs its own, the follower its own
      {{kA, kB, kC, kC}, 1},  // two of followers' branches: one each
      {{kA, kA}, 0},          // nothing deferred
  };
  int next_key = 0;
  for (const Case& c : cases) {
    std::vector<lifecycle::durable::DurableGroupMember> members;
    std::vector<std::string> keys;
    for (const uint8_t fill : c.branches) {
      keys.push_back("t" + std::to_string(next_key++));
      CommitGroupRequest request = put(fill, keys.back());
      members.push_back({std::move(request.batch), request.expected_generation});
    }
    // Taken followers that run at most one handed-off apply each, as a
    // waiting committer does.
    std::vector<JoinerHandle> followers;
    std::vector<core::BranchId> follower_branches;
    std::atomic<int> handed_off{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> threads;
    for (size_t i = 0; i + 1 < c.branches.size(); ++i) {
      followers.push_back(std::make_shared<GroupJoiner>(CommitGroupRequest{}));
      followers.back()->state = JoinTaken{};
      follower_branches.push_back(id(c.branches[i]));
      threads.emplace_back([&, joiner = followers.back()] {
        std::unique_lock own(joiner->mutex);
        joiner->wake.wait(own, [&] { return stop || std::holds_alternative<JoinApply>(joiner->state); });
        auto* apply = std::get_if<JoinApply>(&joiner->state);
        if (apply == nullptr) return;
        std::unique_ptr<GroupApplyHandoff> handoff = std::move(apply->handoff);
        joiner->state = JoinTaken{};
        own.unlock();
        ++handed_off;
        handoff->exchange->deliver(std::move(handoff->work).apply());
      });
    }
    lifecycle::durable::DurableGroupBegin begin = begin_commit_group(std::move(members));
    ASSERT_FALSE(begin.failed);
    const bool incomplete = run_group_applies_parallel(*this, queue.timings(), begin, followers, follower_branches);
    stop = true;
    for (const JoinerHandle& follower : followers) {
      { std::lock_guard own(follower->mutex); }  // a follower checks `stop` under it: no wake-up is lost
      follower->wake.notify_all();
    }
    threads.clear();
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(handed_off.load(), c.handed_off) << keys.front();
    auto results =
        finish_commit_group(std::move(begin), lifecycle::durable::DurableGroupSyncOutcome::not_needed(), false);
    ASSERT_EQ(results.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(results[i].result.has_value()) << keys[i] << ": " << results[i].result.error().to_string();
      const uint64_t version = results[i].result->facts()->commit_version.get();
      EXPECT_EQ(visible(c.branches[i], {keys[i]})[keys[i]], (std::pair<uint64_t, std::string>{version, keys[i]}));
    }
  }
}

}  // namespace
}  // namespace morvex::storage::api
