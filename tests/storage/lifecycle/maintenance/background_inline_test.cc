/*
 * Checks an executor that runs its tasks on whichever thread waits on it, together with the clocks
 * such executors use. Tasks sit queued by priority after submit and run inside run_one,
 * wait_for_progress, wait_for_idle or shutdown. The fixture hands the executor a manual clock and
 * keeps a handle to it, so a test can read exactly how far a wait moved time without sleeping for
 * real. The closing tests cover the manual and the real clock on their own.
 */
#include "storage/lifecycle/maintenance/background_inline.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_test_support.h"

namespace morvex::storage::lifecycle {
namespace {

using ::testing::ElementsAre;
using testing::EventCapture;

// The executor is built from clock, so clock has to stay declared before it. The 4 is the queue
// capacity, which QueueCapacityAndShutdown fills exactly.
struct InlineFixture {
  std::shared_ptr<ManualMaintenanceClock> clock = std::make_shared<ManualMaintenanceClock>();
  InlineMaintenanceExecutor executor{clock, 4};
};

TEST(InlineMaintenanceExecutorTest, SubmitRunsNothingAndWaitingRunsOnTheCaller) {
  InlineFixture f;
  std::vector<std::string> order;
  // A default id matches no running thread, so the later comparison cannot pass unless the task
  // really stored one.
  std::thread::id ran_on;
  ASSERT_TRUE(f.executor.submit(3, [&] { order.push_back("p3"); }).has_value());
  ASSERT_TRUE(f.executor.submit(7, [&] {
    order.push_back("p7");
    ran_on = std::this_thread::get_id();
  }).has_value());
  EXPECT_TRUE(order.empty());
  // The fields left out of the initializer are expected to hold their defaults, so this also
  // checks that nothing is running or completed.
  EXPECT_EQ(f.executor.stats(), (BackgroundExecutorStats{.queued = 2}));

  // A zero timeout never runs anything.
  EXPECT_FALSE(f.executor.wait_for_progress(0, core::Duration::zero()));
  EXPECT_TRUE(order.empty());

  // With time to spare, one queued task runs on the caller.
  EXPECT_TRUE(f.executor.wait_for_progress(0, core::Duration::from_millis(10)));
  EXPECT_THAT(order, ElementsAre("p7"));
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  f.executor.wait_for_idle();
  EXPECT_THAT(order, ElementsAre("p7", "p3"));
  EXPECT_EQ(f.executor.stats(), (BackgroundExecutorStats{.completed = 2}));
  // Two tasks have completed and the caller already knows of 2, so no newer completion exists; the
  // call still returns true because the executor is idle.
  EXPECT_TRUE(f.executor.wait_for_progress(2, core::Duration::zero())) << "idle counts as progress";
  EXPECT_FALSE(f.executor.run_one());
  EXPECT_EQ(f.clock->now(), core::Duration::zero()) << "nothing slept";
}

TEST(InlineMaintenanceExecutorTest, QueueCapacityAndShutdown) {
  InlineFixture f;
  int ran = 0;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.executor.submit(1, [&] { ++ran; }).has_value());
  auto full = f.executor.submit(1, [&] { ++ran; });
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), SubmitRefusal::QueueFull);

  EXPECT_TRUE(f.executor.request_shutdown());
  // Only the call that changes the state reports true; a repeat is harmless and reports false.
  EXPECT_FALSE(f.executor.request_shutdown());
  auto late = f.executor.submit(1, [&] { ++ran; });
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), SubmitRefusal::ShutdownRequested);

  f.executor.shutdown(core::Duration::zero());  // the timeout is not used: everything queued runs
  EXPECT_EQ(ran, 4);
  // The four tasks were accepted before the shutdown request but ran after it, so each one is
  // counted in both fields. completed_after_shutdown is a part of completed, not an addition to
  // it.
  EXPECT_EQ(f.executor.stats(), (BackgroundExecutorStats{.completed = 4, .completed_after_shutdown = 4}));
}

TEST(InlineMaintenanceExecutorTest, TasksMaySubmitAndWaitOnTheirOwnExecutor) {
  InlineFixture f;
  bool inner_ran = false;
  // Starts as true so that the false expected below must come from the wait itself.
  bool waited = true;
  BackgroundExecutorStats seen_inside;
  ASSERT_TRUE(f.executor.submit(2, [&] {
    seen_inside = f.executor.stats();
    // From inside the running task nothing else can run: the wait only moves the clock.
    waited = f.executor.wait_for_progress(seen_inside.completed, core::Duration::from_millis(1500));
    ASSERT_TRUE(f.executor.submit(2, [&] { inner_ran = true; }).has_value());
  }).has_value());
  EXPECT_TRUE(f.executor.run_one());
  EXPECT_EQ(seen_inside, (BackgroundExecutorStats{.running = 1}));
  EXPECT_FALSE(waited);
  // The 1500 ms timeout shows up as exactly 1 s plus 500,000,000 ns, because the wait used up its
  // whole timeout on the manual clock.
  EXPECT_EQ(f.clock->now(), core::Duration(1, 500'000'000));
  EXPECT_FALSE(inner_ran) << "a task submitted from a task only queues";
  EXPECT_EQ(f.executor.stats().queued, 1u);
  f.executor.wait_for_idle();
  EXPECT_TRUE(inner_ran);
}

TEST(InlineMaintenanceExecutorTest, AbnormalEndsAreCaughtCountedAndLogged) {
  // Built before the fixture and so destroyed after it, which keeps the capturing sink installed
  // for as long as the executor lives.
  EventCapture capture;
  InlineFixture f;
  ASSERT_TRUE(f.executor.submit(5, [] { throw "inline static failure"; }).has_value());
  ASSERT_TRUE(f.executor.submit(4, [] { throw std::vector<int>{1}; }).has_value());
  f.executor.wait_for_idle();
  // Accepted before shutdown but run by it, which is why just one of the three failures lands in
  // the after-shutdown counters.
  ASSERT_TRUE(f.executor.submit(3, [] { throw std::logic_error("late failure"); }).has_value());
  f.executor.shutdown(std::nullopt);
  EXPECT_EQ(capture.events(), (std::vector<LoggedEvent>{
                                  {EventLevel::Error, "inline maintenance task panicked: inline static failure"},
                                  {EventLevel::Error, "inline maintenance task panicked: (non-string panic)"},
                                  {EventLevel::Error, "inline maintenance task panicked: late failure"},
                              }));
  EXPECT_EQ(f.executor.stats(), (BackgroundExecutorStats{.completed = 3,
                                                         .completed_after_shutdown = 1,
                                                         .panicked = 3,
                                                         .panicked_after_shutdown = 1}));
}

TEST(MaintenanceClockTest, ManualClockMovesOnlyWhenTold) {
  // Both clocks hold the same counter, so a sleep on twin must show in clock: 1,500,000,000 + 7
  // nanoseconds.
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  ManualMaintenanceClock clock(counter);
  ManualMaintenanceClock twin(counter);
  EXPECT_EQ(clock.now(), core::Duration::zero());
  clock.advance(core::Duration::from_millis(1500));
  EXPECT_EQ(clock.now().seconds(), 1u);
  EXPECT_EQ(clock.now().subsec_nanos(), 500'000'000u);
  twin.sleep(core::Duration::from_nanos(7));
  EXPECT_EQ(clock.now(), core::Duration(1, 500'000'007));
  EXPECT_EQ(clock.debug_string(), "ManualMaintenanceClock { elapsed_nanos: 1500000007 }");

  // The counter is already above zero, so adding the largest duration would overflow; it has to
  // stop at UINT64_MAX and stay there.
  clock.sleep(core::Duration::max());
  EXPECT_EQ(clock.now().as_nanos_saturating(), UINT64_MAX);
  clock.advance(core::Duration::from_secs(1));
  EXPECT_EQ(counter->load(), UINT64_MAX) << "saturates instead of wrapping";
}

TEST(MaintenanceClockTest, RealClockAdvanceChangesNothing) {
  RealMaintenanceClock clock;
  clock.advance(core::Duration::from_secs(3600));
  // Had the 3600 s advance taken effect, the reading would be far above this 60 s bound, which
  // leaves ample room for a slow machine.
  EXPECT_LT(clock.now(), core::Duration::from_secs(60));
  core::Duration before = clock.now();
  clock.sleep(core::Duration::from_millis(5));
  EXPECT_GE(clock.now().saturating_sub(before), core::Duration::from_millis(5));
  EXPECT_THAT(clock.debug_string(), ::testing::StartsWith("RealMaintenanceClock { origin: "));
}

}  // namespace
}  // namespace morvex::storage::lifecycle
