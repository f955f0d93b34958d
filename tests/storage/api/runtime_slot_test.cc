/*
 * Checks how a RuntimeSlot ties background drain rounds to the runtime it holds, and what dropping
 * the slot waits for. Each test builds a slot from a shared GuardedRuntime, a round function and
 * an optional controller, then triggers the round through notify_background_drain. The first two
 * stay on the calling thread: one runs the round inline, the other has no controller and runs
 * none. The last three use worker threads, move their only strong reference into the slot and keep
 * a weak pointer, so its expiry right after the drop shows that no round still holds the runtime.
 */
#include "storage/api/runtime_slot.h"

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "storage/lifecycle/maintenance/background_test_support.h"
#include "storage/lifecycle/maintenance/background_threaded.h"

namespace morvex::storage::api {
namespace {

using namespace std::chrono_literals;
using core::Duration;
using lifecycle::testing::count_threads_named;
using lifecycle::testing::count_threads_named_after_join;
using lifecycle::testing::Gate;

// A stand-in lifecycle runtime: it counts the drain rounds run against it.
struct CountingRuntime {
  explicit CountingRuntime(int id) : id(id) {}
  int id;
  // Incremented under the runtime's mutex; the tests read it without the lock, which works because
  // the inline call has returned or the workers are idle by then.
  uint64_t rounds = 0;
  // Kept only to compare addresses, never dereferenced, so it owns nothing.
  const std::atomic<uint64_t>* waiters_seen = nullptr;
  BackgroundDrainLimits limits_seen;
};

BackgroundDrainRound counting_round(const SharedRuntime<CountingRuntime>& runtime, const ForegroundWaiters& waiters,
                                    const BackgroundDrainLimits& limits,
                                    std::shared_ptr<const lifecycle::MaintenanceClock>) {
  std::lock_guard lock(runtime->mutex);
  ++runtime->runtime.rounds;
  runtime->runtime.waiters_seen = waiters.get();
  runtime->runtime.limits_seen = limits;
  // An empty queue gives the drain no leftover work to report; the tests count on exactly one
  // round per notify.
  return {.tasks_run = 1, .queued_after = 0, .progressed = true};
}

// With inline_mode true the round runs inside the notify call; with false it runs on one of two
// named worker threads.
BackgroundRuntimeController controller(bool inline_mode) {
  auto made = BackgroundRuntimeController::create(
      {.worker_count = 2, .scheduler_queue_depth = 8, .max_tasks_per_wake = 3,
       .max_runtime_per_wake = Duration::from_millis(20)},
      inline_mode);
  EXPECT_TRUE(made.has_value());
  return std::move(made).value();
}

TEST(RuntimeSlotTest, ASlotWithAControllerDrainsItsOwnRuntime) {
  auto runtime = std::make_shared<GuardedRuntime<CountingRuntime>>(7);
  auto visible = std::make_shared<std::atomic<uint64_t>>(42);
  auto slot = RuntimeSlot<CountingRuntime>::new_with_background_arc_drain(
      runtime, {.published_visible_version = visible, .branch_views = nullptr}, counting_round, controller(true));
  ASSERT_NE(slot->background_drain(), nullptr);
  ASSERT_NE(slot->foreground_waiters(), nullptr);
  EXPECT_EQ(slot->foreground_waiters()->load(), 0u);
  EXPECT_EQ(slot->runtime()->runtime.id, 7);
  EXPECT_EQ(slot->read_handles().published_visible_version->load(), 42u);

  slot->notify_background_drain();  // inline: runs here
  EXPECT_EQ(runtime->runtime.rounds, 1u);
  // The same address, not just an equal count: the round must watch the very counter that
  // foreground callers of this slot use.
  EXPECT_EQ(runtime->runtime.waiters_seen, slot->foreground_waiters().get());
  // The 3 and 20 ms are max_tasks_per_wake and max_runtime_per_wake from controller(), passed
  // through to the round unchanged.
  EXPECT_EQ(runtime->runtime.limits_seen, (BackgroundDrainLimits{3, Duration::from_millis(20)}));
}

TEST(RuntimeSlotTest, ASlotWithoutAControllerHasNoDrain) {
  auto runtime = std::make_shared<GuardedRuntime<CountingRuntime>>(1);
  auto slot = RuntimeSlot<CountingRuntime>::new_with_background_arc_drain(runtime, {}, counting_round, std::nullopt);
  EXPECT_FALSE(slot->controller().has_value());
  EXPECT_EQ(slot->background_drain(), nullptr);
  slot->notify_background_drain();
  EXPECT_EQ(runtime->runtime.rounds, 0u);
}

TEST(RuntimeSlotTest, DroppingTheSlotShutsItsControllerDownAndReleasesTheRuntime) {
  const std::string prefix(BackgroundRuntimeController::kWorkerThreadPrefix);
  auto runtime = std::make_shared<GuardedRuntime<CountingRuntime>>(1);
  std::weak_ptr<GuardedRuntime<CountingRuntime>> weak = runtime;
  // Declared outside the block so the controller can still be queried after the slot is gone.
  // Holding it must not keep the runtime alive, or the weak pointer would not expire.
  std::optional<BackgroundRuntimeController> kept;
  {
    auto slot = RuntimeSlot<CountingRuntime>::new_with_background_arc_drain(std::move(runtime), {}, counting_round,
                                                                            controller(false));
    kept = slot->controller();
    slot->notify_background_drain();
    // Without this wait the next line could read the count before the worker has run the round, or
    // while it is writing it.
    kept->executor()->wait_for_idle();
    // The locked pointer is a temporary that dies with this statement; storing it would keep the
    // runtime alive past the drop.
    EXPECT_EQ(weak.lock()->runtime.rounds, 1u);
    EXPECT_EQ(count_threads_named(lifecycle::worker_os_thread_name(prefix, 0)), 1u);
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(kept->shutdown_requested());
  // The drop already did the shutdown, so a second request reports that it performed nothing.
  EXPECT_FALSE(kept->shutdown(Duration::from_secs(1)).performed);
  EXPECT_EQ(count_threads_named_after_join(lifecycle::worker_os_thread_name(prefix, 0)), 0u);
  EXPECT_EQ(count_threads_named_after_join(lifecycle::worker_os_thread_name(prefix, 1)), 0u);
}

TEST(RuntimeSlotTest, DroppingTheSlotStopsARunningDrainAndReturnsOnlyOnceItHasLetGoOfTheRuntime) {
  const std::string prefix(BackgroundRuntimeController::kWorkerThreadPrefix);
  auto started = std::make_shared<Gate>();
  // A round that would run for good: only the stop request ends it. It
  // touches the runtime after seeing the stop, as a build that returns
  // to publish would, so the drop must wait for it.
  DrainRoundFunction<CountingRuntime> endless_round =
      [started](const SharedRuntime<CountingRuntime>& runtime, const ForegroundWaiters&,
                const BackgroundDrainLimits&, std::shared_ptr<const lifecycle::MaintenanceClock>) {
        started->open();
        // The loop ends only through the runtime's own stop source, so a drop that waited without
        // requesting the stop would hang here.
        const std::stop_token stop = runtime->background_stop.get_token();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        // Widens the window after the stop is seen: a drop that did not wait would most likely
        // reach the expiry check while the round still sleeps.
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(runtime->mutex);
        ++runtime->runtime.rounds;
        return BackgroundDrainRound{};
      };
  auto runtime = std::make_shared<GuardedRuntime<CountingRuntime>>(1);
  std::weak_ptr<GuardedRuntime<CountingRuntime>> weak = runtime;
  std::optional<BackgroundRuntimeController> kept;
  {
    auto slot = RuntimeSlot<CountingRuntime>::new_with_background_arc_drain(std::move(runtime), {}, endless_round,
                                                                            controller(false));
    kept = slot->controller();
    slot->notify_background_drain();
    // Makes sure the round is running before the drop; otherwise the slot could go away with
    // nothing to stop.
    started->wait();
    EXPECT_FALSE(weak.lock()->background_stop.stop_requested());
  }
  // The round saw the stop, finished its step, and nothing holds the runtime
  // or runs on a worker any more.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(kept->stats().running, 0u);
  // One completed round shows that it ran to its end.
  EXPECT_EQ(kept->stats().completed, 1u);
  EXPECT_EQ(count_threads_named_after_join(lifecycle::worker_os_thread_name(prefix, 0)), 0u);
  EXPECT_EQ(count_threads_named_after_join(lifecycle::worker_os_thread_name(prefix, 1)), 0u);
}

TEST(RuntimeSlotTest, ADropAfterAShutdownThatGaveUpWaitsForTheStraggler) {
  auto started = std::make_shared<Gate>();
  auto gate = std::make_shared<Gate>();
  // Unlike the endless round, this one ignores the stop request and ends only when the gate opens.
  DrainRoundFunction<CountingRuntime> held_round =
      [started, gate](const SharedRuntime<CountingRuntime>& runtime, const ForegroundWaiters&,
                      const BackgroundDrainLimits&, std::shared_ptr<const lifecycle::MaintenanceClock>) {
        started->open();
        gate->wait();
        std::lock_guard lock(runtime->mutex);
        ++runtime->runtime.rounds;
        return BackgroundDrainRound{};
      };
  auto runtime = std::make_shared<GuardedRuntime<CountingRuntime>>(1);
  std::weak_ptr<GuardedRuntime<CountingRuntime>> weak = runtime;
  auto slot = RuntimeSlot<CountingRuntime>::new_with_background_arc_drain(std::move(runtime), {}, held_round,
                                                                          controller(false));
  slot->notify_background_drain();
  started->wait();
  // A close's shutdown whose timeout runs out leaves the round running.
  EXPECT_TRUE(slot->controller()->shutdown(Duration::from_millis(20)).performed);
  // The gate has to open from another thread because the reset below blocks this one until the
  // round ends. The 50 ms delay lets the reset normally begin while the round is still held.
  std::thread opener([gate] {
    std::this_thread::sleep_for(50ms);
    gate->open();
  });
  slot.reset();
  EXPECT_TRUE(weak.expired());
  // A std::thread destroyed while joinable terminates the process, so the check above is an
  // EXPECT, which lets a failure still reach this join.
  opener.join();
}

}  // namespace
}  // namespace morvex::storage::api
