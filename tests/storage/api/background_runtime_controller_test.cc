/*
 * Runs scripted drain rounds through the controller that turns notifications into executor tasks,
 * on worker threads and inline on the calling thread. A notification takes a free drain slot or,
 * when it cannot, leaves a bit for its priority in a pending mask. When a round ends, its report
 * and that bit decide whether the drain goes again. The tests hold rounds by number to fix the
 * order of events between threads, then read the slot count, the mask and the executor's
 * statistics. Threaded tests wait for calls or completions before they read, while inline ones can
 * read at once.
 */
#include "storage/api/background_runtime_controller.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/lifecycle/maintenance/background_inline.h"
#include "storage/lifecycle/maintenance/background_test_support.h"
#include "storage/lifecycle/maintenance/background_threaded.h"

namespace morvex::storage::api {
namespace {

using namespace std::chrono_literals;
using core::Duration;
using lifecycle::testing::count_threads_named;
using lifecycle::testing::count_threads_named_after_join;
using lifecycle::testing::process_thread_names;

// The pending mask has one bit for each priority, so this one shows up there as 1 shifted left by
// kPriority.
constexpr uint8_t kPriority = BackgroundRuntimeController::kDrainPriority;

// The limits of 4 tasks and 50 ms per wake come back in later tests: rounds have to receive them,
// and an inline wait moves the clock by that same 50 ms.
StorageBackgroundOptions background_options(uint64_t workers) {
  return {.worker_count = workers,
          .scheduler_queue_depth = 16,
          .max_tasks_per_wake = 4,
          .max_runtime_per_wake = Duration::from_millis(50)};
}

// Only for settings that create() accepts, since the value is taken even after the EXPECT failed.
// The test of refused settings calls create() itself.
BackgroundRuntimeController make_controller(uint64_t workers, bool inline_mode) {
  auto made = BackgroundRuntimeController::create(background_options(workers), inline_mode);
  EXPECT_TRUE(made.has_value());
  return std::move(made).value();
}

// Polls every millisecond and looks once more after the deadline, so a condition that came true
// during the last sleep still counts.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// A drain whose rounds are numbered from 1; round n may be held until
// `release(n)` (every round, or only those in `held_only` when it is not
// empty), and returns the n-th scripted result (the last one repeats).
class DrainProbe {
 public:
  // The script needs at least one entry, because round() indexes from its size minus one. By
  // default there is a single default report and nothing is held.
  explicit DrainProbe(std::vector<BackgroundDrainRound> script = {{}}, bool hold = false,
                      std::set<uint64_t> held_only = {})
      : script_(std::move(script)), hold_(hold), held_only_(std::move(held_only)) {}

  // The drain keeps a bare pointer to the probe, so none of its rounds may run once the probe is
  // gone. Several drains made from one probe share its numbering and its script.
  SharedBackgroundDrain drain() {
    return std::make_shared<const BackgroundDrain>(
        [this](const BackgroundDrainLimits& limits, std::shared_ptr<const lifecycle::MaintenanceClock> clock) {
          return round(limits, std::move(clock));
        });
  }

  BackgroundDrainRound round(const BackgroundDrainLimits& limits,
                             std::shared_ptr<const lifecycle::MaintenanceClock> clock) {
    std::unique_lock lock(mutex_);
    const uint64_t number = ++calls_;
    limits_ = limits;
    clock_ = std::move(clock);
    thread_names_.insert(std::string(lifecycle::current_worker_thread_name().value_or("")));
    // Announced before the hold, so wait_for_calls() sees a round that has started but is still
    // held.
    changed_.notify_all();
    if (hold_ && (held_only_.empty() || held_only_.contains(number))) {
      // Waiting lets go of the mutex, so other rounds can enter and be held as well. release(1)
      // frees round 1 alone, while release(100) frees the rounds up to number 100.
      changed_.wait(lock, [&] { return released_ >= number; });
    }
    std::function<void()> inside = inside_;
    // Round 1 takes the first entry and rounds past the end take the last: with three entries,
    // round 5 gives min(5, 3) - 1 = 2.
    BackgroundDrainRound result = script_[std::min<size_t>(number, script_.size()) - 1];
    // Unlocked before the callback, which may call the controller or this probe again; with the
    // mutex held, a call such as calls() would block on its own thread.
    lock.unlock();
    if (inside) inside();
    return result;
  }

  // Sets the highest released number instead of adding to it, so a later call has to pass a larger
  // one to free more rounds.
  void release(uint64_t up_to) {
    std::lock_guard lock(mutex_);
    released_ = up_to;
    changed_.notify_all();
  }
  // Gives up after five seconds with false, so a round that does not come fails the test instead
  // of hanging it.
  bool wait_for_calls(uint64_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return calls_ >= n; });
  }
  uint64_t calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Runs inside every round, after the scripted result was taken.
  void set_inside(std::function<void()> inside) {
    std::lock_guard lock(mutex_);
    inside_ = std::move(inside);
  }
  BackgroundDrainLimits limits() {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  std::shared_ptr<const lifecycle::MaintenanceClock> clock() {
    std::lock_guard lock(mutex_);
    return clock_;
  }
  std::set<std::string> thread_names() {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }

 private:
  std::mutex mutex_;
  // Signals both a round's arrival and a release. Waiters of the two kinds share it, hence
  // notify_all.
  std::condition_variable changed_;
  std::vector<BackgroundDrainRound> script_;
  bool hold_;
  std::set<uint64_t> held_only_;
  uint64_t calls_ = 0;
  uint64_t released_ = 0;
  std::function<void()> inside_;
  BackgroundDrainLimits limits_;
  std::shared_ptr<const lifecycle::MaintenanceClock> clock_;
  std::set<std::string> thread_names_;
};

// A real inline executor that counts the calls the controller makes of it.
class CountingExecutor final : public lifecycle::MaintenanceExecutor {
 public:
  explicit CountingExecutor(std::shared_ptr<const lifecycle::MaintenanceClock> clock) : inner_(std::move(clock), 16) {}
  Result<void, lifecycle::SubmitRefusal> submit(uint8_t priority, lifecycle::BackgroundTask task) override {
    return inner_.submit(priority, std::move(task));
  }
  void wait_for_idle() override { inner_.wait_for_idle(); }
  bool wait_for_progress(uint64_t observed, Duration timeout) override {
    // Counted before the call is passed on, so a test can show that the controller answered
    // without asking the executor at all.
    ++progress_waits;
    return inner_.wait_for_progress(observed, timeout);
  }
  bool request_shutdown() override { return inner_.request_shutdown(); }
  void shutdown(std::optional<Duration> timeout) override {
    ++shutdowns;
    inner_.shutdown(timeout);
  }
  lifecycle::BackgroundExecutorStats stats() const override { return inner_.stats(); }

  std::atomic<int> progress_waits{0};
  std::atomic<int> shutdowns{0};

 private:
  lifecycle::InlineMaintenanceExecutor inner_;
};

TEST(BackgroundRuntimeControllerTest, ThreadedWorkersAreNamedAndShutdownJoinsThemAll) {
  const std::string prefix(BackgroundRuntimeController::kWorkerThreadPrefix);
  // A baseline for the whole process: once shutdown has joined the workers, the count has to be
  // back at this number.
  const size_t threads_before = process_thread_names().size();
  {
    BackgroundRuntimeController controller = make_controller(3, false);
    EXPECT_EQ(controller.worker_count(), 3u);
    EXPECT_FALSE(controller.inline_mode());
    EXPECT_EQ(controller.stats().worker_threads, 3u);
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(count_threads_named(lifecycle::worker_os_thread_name(prefix, i)), 1u) << i;
    }
    // Three held drains occupy the three workers, one each.
    DrainProbe probe({{}}, /*hold=*/true);
    // The hold keeps each worker on its drain. Otherwise a quick worker could take two of them,
    // and fewer than three thread names would be seen.
    for (int i = 0; i < 3; ++i) controller.notify_drain(kPriority, probe.drain());
    ASSERT_TRUE(probe.wait_for_calls(3));
    // These are the full worker names; the thread counts go through worker_os_thread_name, since a
    // system such as Linux keeps only 15 characters of a thread's name.
    EXPECT_EQ(probe.thread_names(), (std::set<std::string>{"morvex-storage-maint-bg-0", "morvex-storage-maint-bg-1",
                                                           "morvex-storage-maint-bg-2"}));
    // Released before the shutdown, so the three drains can end and be counted as completed.
    probe.release(3);

    BackgroundShutdown shut = controller.shutdown(Duration::from_secs(10));
    EXPECT_TRUE(shut.performed);
    EXPECT_EQ(shut.stats.completed, 3u);
    EXPECT_EQ(shut.stats.running, 0u);
    EXPECT_EQ(shut.stats.queued, 0u);
    // Every worker has been joined by the time shutdown returns.
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(count_threads_named_after_join(lifecycle::worker_os_thread_name(prefix, i)), 0u) << i;
    }
    EXPECT_EQ(process_thread_names().size(), threads_before);
  }
  EXPECT_EQ(process_thread_names().size(), threads_before);
}

TEST(BackgroundRuntimeControllerTest, BusySlotsCollapseIntoOnePendingBitThatMakesAFinishingDrainGoAgain) {
  BackgroundRuntimeController controller = make_controller(2, false);
  DrainProbe probe({{}}, /*hold=*/true);
  // Two slots take the first two notifications and the third finds both busy. It leaves bit 2 in
  // the mask, value 4, and submits no task.
  for (int i = 0; i < 3; ++i) controller.notify_drain(kPriority, probe.drain());
  ASSERT_TRUE(probe.wait_for_calls(2));
  EXPECT_EQ(controller.active_drains(), 2u);
  EXPECT_EQ(controller.pending_priorities(), uint64_t{1} << 2);
  EXPECT_EQ(controller.stats().queued, 0u);  // the third submitted nothing

  probe.release(1);  // the first drain finishes, swaps the mask and goes again
  // The released drain's second run is call number 3. It is held again, because only numbers up to
  // 1 are released so far.
  ASSERT_TRUE(probe.wait_for_calls(3));
  EXPECT_EQ(controller.pending_priorities(), 0u);
  // Polled, because the slot count may still be changing while one drain ends and the next run
  // begins.
  EXPECT_TRUE(wait_until([&] { return controller.active_drains() == 2; }));

  probe.release(100);
  controller.executor()->wait_for_idle();
  // The one pending bit is worth one extra run: three notifications, three rounds, nothing left
  // over.
  EXPECT_EQ(probe.calls(), 3u);
  EXPECT_EQ(controller.active_drains(), 0u);
  EXPECT_EQ(controller.stats().completed, 3u);
  EXPECT_TRUE(controller.shutdown(Duration::from_secs(10)).performed);
}

TEST(BackgroundRuntimeControllerTest, DrainRoundsGetTheLimitsAndTheControllersClock) {
  BackgroundRuntimeController controller = make_controller(7, /*inline_mode=*/true);
  EXPECT_EQ(controller.worker_count(), 1u);  // inline has one slot whatever the options say
  DrainProbe probe;
  controller.notify_drain(kPriority, probe.drain());
  EXPECT_EQ(probe.calls(), 1u);  // ran on this thread
  EXPECT_EQ(probe.limits(), (BackgroundDrainLimits{4, Duration::from_millis(50)}));
  EXPECT_EQ(probe.clock(), controller.clock());
  EXPECT_EQ(controller.clock()->now(), Duration::zero());  // a manual clock, untouched
}

TEST(BackgroundRuntimeControllerTest, InlineReArmFollowsTheRoundsReport) {
  struct Case {
    std::string name;
    // Each entry reads tasks run, work left queued, progress made. The first is the report of the
    // first notification's round, the second that of the round after it.
    std::vector<BackgroundDrainRound> script;
    uint64_t queued_after_first_notify;
  };
  // Going again takes both progress and work left in the queue. {0, 5, false} would find the same
  // blocked work again, and {1, 0, true} has nothing more to do.
  const Case cases[] = {
      {"no progress: not re-armed though work stays queued", {{0, 5, false}}, 0},
      {"progress with work queued: re-armed", {{1, 5, true}, {1, 0, true}}, 1},
      {"progress with nothing queued: not re-armed", {{1, 0, true}}, 0},
  };
  for (const Case& c : cases) {
    BackgroundRuntimeController controller = make_controller(1, true);
    DrainProbe probe(c.script);
    controller.notify_drain(kPriority, probe.drain());
    EXPECT_EQ(probe.calls(), 1u) << c.name;
    // A re-arm from inside a running inline drain only queues the drain.
    EXPECT_EQ(controller.stats().queued, c.queued_after_first_notify) << c.name;
    // A queued drain already holds its slot, so the slot count equals the number queued: 1 in the
    // second case and 0 in the others.
    EXPECT_EQ(controller.active_drains(), c.queued_after_first_notify) << c.name;
    EXPECT_EQ(controller.pending_priorities(), 0u) << c.name;
    // The next notification runs the queued drain (or a new one) on this thread.
    controller.notify_drain(kPriority, probe.drain());
    // Exactly one more round in each case: where a drain was re-armed, the second notification
    // runs that one and does not add another.
    EXPECT_EQ(probe.calls(), 2u) << c.name;
    EXPECT_EQ(controller.stats().queued, 0u) << c.name;
    EXPECT_EQ(controller.active_drains(), 0u) << c.name;
  }
}

TEST(BackgroundRuntimeControllerTest, PendingBitReArmsADrainThatReportsNothingQueued) {
  BackgroundRuntimeController controller = make_controller(1, true);
  // This report alone would not re-arm the drain, with nothing queued and no progress, so a second
  // run can come only from the pending bit.
  DrainProbe probe({{1, 0, false}});
  SharedBackgroundDrain drain = probe.drain();
  bool notified_inside = false;
  probe.set_inside([&] {
    // Notifies in the first round only. Doing it in each round would set the bit again each time,
    // and the drain would keep re-arming.
    if (notified_inside) return;
    notified_inside = true;
    // Every slot is busy (this drain holds the only one): only the bit is left.
    controller.notify_drain(kPriority, drain);
    EXPECT_EQ(controller.pending_priorities(), uint64_t{1} << 2);
    EXPECT_EQ(controller.stats().queued, 0u);
  });
  controller.notify_drain(kPriority, drain);
  EXPECT_EQ(probe.calls(), 1u);
  EXPECT_EQ(controller.pending_priorities(), 0u);
  EXPECT_EQ(controller.stats().queued, 1u);  // re-armed by the bit
  // In inline mode the wait itself runs the queued drain on this thread, which takes the probe
  // from one call to two.
  EXPECT_TRUE(controller.wait_for_progress_until(controller.stats().completed, Duration::from_secs(1)));
  EXPECT_EQ(probe.calls(), 2u);
  EXPECT_EQ(controller.stats().queued, 0u);
}

// A round that ran nothing, changed nothing and left work queued found that
// work waiting on a task of the drain still running: notifications made
// meanwhile leave it to that drain, which goes again once at its round's end,
// instead of each running a round that would find the same.
TEST(BackgroundRuntimeControllerTest, WorkBlockedBehindARunningDrainWaitsForItsEnd) {
  const BackgroundDrainRound worked{.tasks_run = 1, .queued_after = 0, .progressed = true};
  const BackgroundDrainRound blocked{.tasks_run = 0, .queued_after = 1, .progressed = false};
  BackgroundRuntimeController controller = make_controller(2, false);
  // Only round 1 is held. Round 2 reports blocked work at once, and round 3 repeats the good
  // report and so ends the chain.
  DrainProbe probe({worked, blocked, worked}, /*hold=*/true, /*held_only=*/{1});
  controller.notify_drain(kPriority, probe.drain());
  ASSERT_TRUE(probe.wait_for_calls(1));
  controller.notify_drain(kPriority, probe.drain());
  // Round 1 is held, so the first completed task is the blocked round 2.
  ASSERT_TRUE(controller.wait_for_progress_until(0, controller.clock()->now().saturating_add(Duration::from_secs(30))));
  // One completion while round 1 is held proves that the blocked report has reached the controller
  // before the notifications below.
  ASSERT_EQ(controller.stats().completed, 1u);

  for (int i = 0; i < 5; ++i) controller.notify_drain(kPriority, probe.drain());
  EXPECT_EQ(controller.active_drains(), 1u);  // none of them took a slot
  // Five notifications fold into the single bit, although the second worker is free.
  EXPECT_EQ(controller.pending_priorities(), uint64_t{1} << kPriority);
  EXPECT_EQ(controller.stats().queued, 0u);

  probe.release(1);  // round 1 ends, sees the pending bit and goes again
  ASSERT_TRUE(probe.wait_for_calls(3));
  BackgroundShutdown shut = controller.shutdown(Duration::from_secs(30));
  // Rounds 1 and 2, and then one more for all five folded notifications together.
  EXPECT_EQ(shut.stats.completed, 3u);
  EXPECT_EQ(probe.calls(), 3u);
  EXPECT_EQ(controller.pending_priorities(), 0u);
}

// With no drain running, nothing would take up a folded request: a blocked
// round's successor still runs on the next notification, whichever round
// reported the blocked work.
TEST(BackgroundRuntimeControllerTest, BlockedWorkWithNoDrainRunningStillRunsOnNotification) {
  const BackgroundDrainRound blocked{.tasks_run = 0, .queued_after = 1, .progressed = false};
  // With one worker the blocked round comes from the only slot, with two perhaps from either. The
  // result may not depend on which it was.
  for (uint64_t workers : {1u, 2u}) {
    BackgroundRuntimeController controller = make_controller(workers, false);
    DrainProbe probe({blocked});
    for (uint64_t round = 1; round <= 3; ++round) {
      // Each notification comes when no drain is running: the wait below needs the completed count
      // to pass round - 1, so round 2 waits for more than one completion. Without it a
      // notification could fold into the drain still finishing.
      controller.notify_drain(kPriority, probe.drain());
      ASSERT_TRUE(probe.wait_for_calls(round)) << workers << " workers, round " << round;
      ASSERT_TRUE(controller.wait_for_progress_until(
          round - 1, controller.clock()->now().saturating_add(Duration::from_secs(30))));
    }
    BackgroundShutdown shut = controller.shutdown(Duration::from_secs(30));
    EXPECT_EQ(shut.stats.completed, 3u) << workers;
    EXPECT_EQ(probe.calls(), 3u) << workers;
  }
}

// After a shutdown a notification may leave neither a slot taken nor a pending bit behind, as no
// drain would come to clear them.
TEST(BackgroundRuntimeControllerTest, NotificationsAfterShutdownSubmitNothing) {
  for (bool inline_mode : {false, true}) {
    BackgroundRuntimeController controller = make_controller(2, inline_mode);
    EXPECT_TRUE(controller.shutdown(Duration::from_secs(10)).performed);
    DrainProbe probe;
    controller.notify_drain(kPriority, probe.drain());
    EXPECT_EQ(controller.active_drains(), 0u);
    EXPECT_EQ(controller.pending_priorities(), 0u);
    lifecycle::BackgroundExecutorStats stats = controller.stats();
    // The counts are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(stats.queued + stats.running + stats.completed, 0u);
    EXPECT_EQ(probe.calls(), 0u);
  }
}

TEST(BackgroundRuntimeControllerTest, OnlyTheFirstShutdownShutsTheExecutorDown) {
  auto clock = std::make_shared<lifecycle::ManualMaintenanceClock>();
  // The test keeps its own pointer to the executor, so it can read the counters behind the
  // controller's back.
  auto executor = std::make_shared<CountingExecutor>(clock);
  auto controller = BackgroundRuntimeController::with_executor(executor, clock, 1, 4, Duration::from_millis(50), true);
  DrainProbe probe;
  controller.notify_drain(kPriority, probe.drain());
  // A copy shares the shutdown flag.
  BackgroundRuntimeController copy = controller;
  BackgroundShutdown first = copy.shutdown(Duration::from_millis(250));
  EXPECT_TRUE(first.performed);
  EXPECT_TRUE(controller.shutdown_requested());
  BackgroundShutdown second = controller.shutdown(Duration::from_millis(250));
  EXPECT_FALSE(second.performed);
  EXPECT_EQ(executor->shutdowns.load(), 1);
  // The second call still reports the final statistics, though it leaves the executor alone.
  EXPECT_EQ(second.stats, first.stats);
  EXPECT_EQ(second.stats.completed, 1u);
}

TEST(BackgroundRuntimeControllerTest, WaitForProgressUntilAPassedDeadlineReturnsAtOnce) {
  auto clock = std::make_shared<lifecycle::ManualMaintenanceClock>();
  auto executor = std::make_shared<CountingExecutor>(clock);
  auto controller = BackgroundRuntimeController::with_executor(executor, clock, 1, 4, Duration::from_millis(50), true);
  clock->advance(Duration::from_secs(5));
  // The clock stands at 5 s, so this deadline is exactly now and counts as passed, just like the
  // earlier one on the next line.
  EXPECT_FALSE(controller.wait_for_progress_until(0, Duration::from_secs(5)));
  EXPECT_FALSE(controller.wait_for_progress_until(0, Duration::from_secs(1)));
  EXPECT_EQ(executor->progress_waits.load(), 0);
  // The refused waits did not move the manual clock either.
  EXPECT_EQ(clock->now(), Duration::from_secs(5));
}

TEST(BackgroundRuntimeControllerTest, InlineWaitsMoveTheManualClockByAtMostOneWake) {
  BackgroundRuntimeController controller = make_controller(1, true);
  const auto& clock = controller.clock();
  // The idle executor answers at once; the clock still moves by one wake ...
  EXPECT_TRUE(controller.wait_for_progress_until(0, Duration::from_secs(1)));
  EXPECT_EQ(clock->now(), Duration::from_millis(50));
  // ... or by what is left before the deadline, when that is less.
  EXPECT_TRUE(controller.wait_for_progress_until(0, Duration::from_millis(70)));
  // Only 20 ms were left of the 70, so the clock moves by 20 and not by a whole wake of 50.
  EXPECT_EQ(clock->now(), Duration::from_millis(70));
  // Deadlines on the manual clock therefore expire without real waiting.
  int waits = 0;
  while (controller.wait_for_progress_until(0, Duration::from_secs(1))) ++waits;
  // From 70 ms, 18 whole wakes lead to 970 ms and the 19th adds the last 30. The next call finds
  // the deadline reached and returns false without being counted.
  EXPECT_EQ(waits, 19);
  EXPECT_EQ(clock->now(), Duration::from_secs(1));
}

TEST(BackgroundRuntimeControllerTest, ThreadedWaitsSeeProgressOrTheirDeadline) {
  BackgroundRuntimeController controller = make_controller(1, false);
  EXPECT_TRUE(controller.wait_for_progress_until(0, controller.clock()->now().saturating_add(Duration::from_secs(5))));
  DrainProbe probe({{}}, /*hold=*/true);
  controller.notify_drain(kPriority, probe.drain());
  ASSERT_TRUE(probe.wait_for_calls(1));
  // Taken while the round is held, so only the completion of that round can count as progress past
  // it.
  const uint64_t observed = controller.stats().completed;
  EXPECT_FALSE(
      controller.wait_for_progress_until(observed, controller.clock()->now().saturating_add(Duration::from_millis(20))));
  // The release has to come from another thread, since this one is blocked in the wait it is meant
  // to end.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    probe.release(1);
  });
  EXPECT_TRUE(
      controller.wait_for_progress_until(observed, controller.clock()->now().saturating_add(Duration::from_secs(10))));
  releaser.join();
  EXPECT_TRUE(controller.shutdown(Duration::from_secs(10)).performed);
}

TEST(BackgroundRuntimeControllerTest, AnAbnormallyEndingRoundGivesItsSlotBack) {
  lifecycle::testing::EventCapture capture;
  BackgroundRuntimeController controller = make_controller(1, false);
  std::atomic<int> rounds{0};
  auto failing = std::make_shared<const BackgroundDrain>(
      [&](const BackgroundDrainLimits&, std::shared_ptr<const lifecycle::MaintenanceClock>) -> BackgroundDrainRound {
        // The first round throws and the second returns normally, so one drain shows both the
        // failure and the recovery from it.
        if (++rounds == 1) throw std::runtime_error("drain failed");
        return {};
      });
  controller.notify_drain(kPriority, failing);
  controller.executor()->wait_for_idle();
  // With a single slot, one that was not given back would turn the next notification into a mere
  // pending bit, and the second round would not run.
  EXPECT_EQ(controller.active_drains(), 0u);
  EXPECT_EQ(controller.stats().panicked, 1u);
  controller.notify_drain(kPriority, failing);
  controller.executor()->wait_for_idle();
  EXPECT_EQ(rounds.load(), 2);
  EXPECT_TRUE(controller.shutdown(Duration::from_secs(10)).performed);
}

TEST(BackgroundRuntimeControllerTest, ZeroThreadedWorkersAreRefused) {
  auto made = BackgroundRuntimeController::create(background_options(0), false);
  ASSERT_FALSE(made.has_value());
  // The whole message is compared, so the argument's name and the wording are both fixed by this
  // test.
  EXPECT_EQ(made.error().to_string(),
            "invalid storage API argument background_worker_count: background maintenance scheduler requires at least "
            "one worker thread");
}

}  // namespace
}  // namespace morvex::storage::api
