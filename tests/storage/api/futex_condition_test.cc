// The parked committer's condition: no wake-up is lost between a waiter's
// check and its park, whichever side runs first, and a timed wait ends at its
// timeout without one.
#include "storage/api/futex_condition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace morvex::storage::api {
namespace {

using namespace std::chrono_literals;

TEST(FutexConditionTest, HandsATurnAroundARingWithoutLosingAWake) {
  // Each thread waits for its turn, bumps it on to the next and notifies it,
  // sometimes after releasing the mutex and sometimes while holding it, with
  // seeded random pauses so notifies meet waiters before, during and after
  // their park. A lost wake-up stalls the ring; the timed waits then fail.
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::mutex mutex;
  FutexCondition turn_changed;
  int turn = 0;
  std::vector<int> missed(kThreads, 0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234 + t);
      for (int round = 0; round < kRounds; ++round) {
        std::unique_lock lock(mutex);
        if (!turn_changed.wait_for(lock, 5s, [&] { return turn % kThreads == t; })) {
          ++missed[t];
          return;
        }
        ++turn;
        if (random() % 2 == 0) {
          lock.unlock();
          if (random() % 4 == 0) std::this_thread::yield();
          turn_changed.notify_all();
        } else {
          turn_changed.notify_all();
        }
      }
    });
  }
  threads.clear();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(missed[t], 0) << "thread " << t;
  EXPECT_EQ(turn, kThreads * kRounds);
}

TEST(FutexConditionTest, ATimedWaitEndsAtItsTimeoutAndANotifyWithNobodyParkedIsHarmless) {
  std::mutex mutex;
  FutexCondition condition;
  condition.notify_one();
  condition.notify_all();
  std::unique_lock lock(mutex);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(condition.wait_for(lock, 20ms, [] { return false; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20ms);
  EXPECT_TRUE(condition.wait_for(lock, 0ms, [] { return true; }));
}

}  // namespace
}  // namespace morvex::storage::api
