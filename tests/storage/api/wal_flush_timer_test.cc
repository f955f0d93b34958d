// The WAL flush timer over its signal: a turn runs when the armed time has
// come and not before, an earlier arm pulls the wake forward, a turn's answer
// re-arms it, and stop ends the thread at once even with a far-off arm. Over
// a real durable runtime, the timer writes a due buffer while something else
// holds the runtime lock.
#include "storage/api/wal_flush_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/durable/runtime.h"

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

// A step that holds the runtime lock longer than the flush interval (a
// publish, a sync under a busy disk, a slow maintenance step) must not keep
// an acknowledged commit out of the log, or a kill then loses more than the
// interval's commits: the timer writes the buffer without that lock.
TEST(WalFlushTimerTest, TheTimerWritesADueBufferWhileTheRuntimeLockIsHeld) {
  morvex::testing::ScopedTempDir dir;
  const StorageOpenOptions options = testing::valid_options(StorageOpenMode::DurableLocalStandard);
  {
    // Created and closed first, so that what the first open writes is in the log.
    auto created = open_durable_local_owned_with_options(dir.path().string(), options);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    ASSERT_TRUE(created->runtime.close().has_value());
  }
  auto opened = open_durable_local_owned_with_options(dir.path().string(), options);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  const std::filesystem::path segment = dir.path() / "wal" / "0000000000000001.object@";
  const auto segment_size = [&] { return std::filesystem::file_size(segment); };
  const uint64_t before = segment_size();
  auto batch = commit::CommitRequest::create(lifecycle::StorageSeededBranch::default_branch_id(),
                                             {commit::CommitPut{StorageSpaceId(0x20), test::bytes_of("k"),
                                                              test::bytes_of("v"), std::nullopt}},
                                           {});
  ASSERT_TRUE(batch.has_value());
  ASSERT_TRUE(opened->runtime.commit(*batch).has_value());
  ASSERT_EQ(segment_size(), before) << "the frame was written at once, not buffered";

  const DurableRuntimeSlot* slot = opened->runtime.state().durable_slot();
  ASSERT_NE(slot, nullptr);
  const auto held_at = Clock::now();
  std::optional<std::chrono::milliseconds> written_after;
  {
    std::lock_guard hold(slot->runtime()->mutex);
    while (Clock::now() - held_at < 3s) {
      if (segment_size() > before) {
        written_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - held_at);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(written_after.has_value()) << "the buffer stayed unwritten while the runtime lock was held";
  EXPECT_LT(*written_after, 2s);
  ASSERT_TRUE(opened->runtime.close().has_value());
}

}  // namespace wal_flush_timer_test
}  // namespace morvex::storage::api
