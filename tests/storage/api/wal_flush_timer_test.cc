// The WAL flush timer over its signal: a turn runs when the armed time has
// come and not before, an earlier arm pulls the wake forward, a turn's answer
// re-arms it, and stop ends the thread at once even with a far-off arm.
#include "storage/api/wal_flush_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morvex::storage::api {
namespace wal_flush_timer_test {

using namespace std::chrono_literals;
using Clock = WalFlushTimer::Clock;

struct TurnLog {
  std::mutex mutex;
  std::vector<Clock::time_point> turns;

  size_t count() {
    std::lock_guard lock(mutex);
    return turns.size();
  }
  Clock::time_point at(size_t i) {
    std::lock_guard lock(mutex);
    return turns.at(i);
  }
};

bool wait_for_turns(TurnLog& log, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (log.count() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WalFlushTimerTest, TurnsRunWhenDueAndTheirAnswerRearms) {
  auto signal = std::make_shared<service::WalFlushSignal>();
  TurnLog log;
  std::atomic<int> rearms{1};
  WalFlushTimer timer(signal, [&](Clock::time_point now) -> std::optional<Clock::time_point> {
    {
      std::lock_guard lock(log.mutex);
      log.turns.push_back(now);
    }
    // The first turn finds frames still buffered and asks again 40 ms on.
    if (rearms.fetch_sub(1) > 0) return now + 40ms;
    return std::nullopt;
  });

  const auto armed_at = Clock::now();
  signal->arm(armed_at + 60ms);
  signal->arm(armed_at + 500ms);  // a later request leaves the earlier one waiting
  ASSERT_TRUE(wait_for_turns(log, 2, 2000ms));
  EXPECT_GE(log.at(0) - armed_at, 60ms);
  EXPECT_LT(log.at(0) - armed_at, 400ms);
  EXPECT_GE(log.at(1) - log.at(0), 40ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(log.count(), 2u) << "no turn without a request";

  // An earlier request wakes a wait for a later one.
  const auto second = Clock::now();
  signal->arm(second + 5s);
  std::this_thread::sleep_for(20ms);
  signal->arm(second + 30ms);
  ASSERT_TRUE(wait_for_turns(log, 3, 2000ms));
  EXPECT_LT(log.at(2) - second, 1s);
}

TEST(WalFlushTimerTest, StopEndsAFarOffWaitAndNoTurnRunsAfter) {
  auto signal = std::make_shared<service::WalFlushSignal>();
  std::atomic<int> turns{0};
  WalFlushTimer timer(signal, [&](Clock::time_point) -> std::optional<Clock::time_point> {
    ++turns;
    return std::nullopt;
  });
  signal->arm(Clock::now() + 1h);
  std::this_thread::sleep_for(10ms);
  const auto before = Clock::now();
  timer.stop();
  EXPECT_LT(Clock::now() - before, 1s);
  signal->arm(Clock::now());
  timer.stop();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(turns.load(), 0);
  EXPECT_TRUE(signal->stopped());
}

}  // namespace wal_flush_timer_test
}  // namespace morvex::storage::api
