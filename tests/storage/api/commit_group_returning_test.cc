// The next leader's pause on an always-durable database: it ends as soon as
// the committers the last group answered are queued again, at its deadline
// when they do not come, and at once when a formed group already took them.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "storage/api/commit_group.h"

namespace morvex::storage::api {
namespace commit_group_returning_test {
namespace {

using lifecycle::LifecycleError;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

CommitGroupResponse unused() { return CommitGroupResponse::failure(LifecycleError::invalid_lifecycle_state("unused")); }

TEST(CommitGroupReturningTest, ThePauseEndsWhenTheAnsweredCommittersAreQueuedAgainOrAtItsDeadline) {
  CommitGroupQueue queue;
  std::latch leading(1);
  std::latch release(1);
  // Each committer that leads gives leadership straight on; the first one
  // holds it until released, so the others queue behind it.
  const CommitGroupQueue::LeadFunction lead = [&](CommitGroupRequest own) {
    if (own.expected_generation == 1) {
      leading.count_down();
      release.wait();
    }
    queue.finish_leadership();
    return unused();
  };
  std::jthread first([&] { queue.join(CommitGroupRequest{{}, 1}, lead); });
  leading.wait();

  // Nobody comes back: the whole pause, no more.
  queue.expect_returning(1);
  auto started = Clock::now();
  queue.wait_for_returning(started + 20ms);
  EXPECT_GE(Clock::now() - started, 20ms);

  // Three answered committers commit again: the pause ends with the third.
  queue.expect_returning(3);
  std::vector<std::jthread> returning;
  for (uint64_t tag = 2; tag <= 4; ++tag) {
    returning.emplace_back([&, tag] { queue.join(CommitGroupRequest{{}, tag}, lead); });
  }
  started = Clock::now();
  queue.wait_for_returning(started + 60s);
  EXPECT_LT(Clock::now() - started, 60s);
  EXPECT_EQ(queue.queued_joiners(), 3u);

  release.count_down();
  first.join();
  returning.clear();
  EXPECT_FALSE(queue.leader_active());
}

TEST(CommitGroupReturningTest, AFormedGroupOrACommitterThatLeadsEndsTheExpectation) {
  const Clock::duration never = 60s;
  {
    // The leader took whoever was queued; a late comer waits for the next group.
    CommitGroupQueue queue;
    queue.expect_returning(5);
    EXPECT_TRUE(queue.take_followers().joiners.empty());
    const auto started = Clock::now();
    queue.wait_for_returning(started + never);
    EXPECT_LT(Clock::now() - started, never);
  }
  {
    // The one answered committer came back and found nobody leading.
    CommitGroupQueue queue;
    queue.expect_returning(1);
    queue.join(CommitGroupRequest{{}, 1}, [&](CommitGroupRequest) {
      queue.finish_leadership();
      return unused();
    });
    const auto started = Clock::now();
    queue.wait_for_returning(started + never);
    EXPECT_LT(Clock::now() - started, never);
  }
}

}  // namespace
}  // namespace commit_group_returning_test
}  // namespace morvex::storage::api
