// Background drain rounds of an in-memory runtime: the steps they take and
// where they stop (task and time limits, waiting foreground work, no work),
// the post-commit re-evaluation of an idle round, a failed build counted and
// passed over, and rounds on real threads racing commits with every version
// still read correctly afterwards.
#include "storage/api/background_drain_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::api::BackgroundDrainLimits;
using storage::api::BackgroundDrainRound;
using storage::api::drain_cache_background_round;
using storage::api::ForegroundWaiters;
using storage::api::GuardedRuntime;
using storage::api::SharedRuntime;
using storage::lifecycle::ManualMaintenanceClock;
using storage::lifecycle::MaintenanceClock;
using storage::lifecycle::MaintenanceTaskKind;
using storage::lifecycle::MaintenanceTaskRequest;

using Shared = SharedRuntime<LifecycleCacheRuntime>;
// Version -> key -> value (none: deleted) as the commits wrote them.

Shared share(LifecycleCacheRuntime runtime) {
  return std::make_shared<GuardedRuntime<LifecycleCacheRuntime>>(std::move(runtime));
}

ForegroundWaiters waiters(uint64_t count = 0) { return std::make_shared<std::atomic<uint64_t>>(count); }

std::shared_ptr<const MaintenanceClock> manual_clock() { return std::make_shared<ManualMaintenanceClock>(); }

BackgroundDrainLimits limits(uint64_t max_tasks, core::Duration max_runtime = core::Duration::from_secs(60)) {
  return {.max_tasks = max_tasks, .max_runtime = max_runtime};
}

BackgroundDrainRound round_of(const Shared& shared, const BackgroundDrainLimits& bounds,
                              const ForegroundWaiters& fg = waiters()) {
  return drain_cache_background_round(shared, fg, bounds, manual_clock());
}

// Commits one put and records it.
void commit_put(LifecycleCacheRuntime& runtime, const core::BranchId& id, const std::string& key,
                const std::string& value, History& history) {
  auto current = history.empty() ? std::map<std::string, std::optional<std::string>>{} : history.rbegin()->second;
  const uint64_t version = commit(runtime, id, {put(id, key, value)});
  current[key] = value;
  history[version] = current;
}

// Two branches, each with one frozen memtable and a queued flush.
struct TwoQueuedFlushes {
  Shared shared = share(open_runtime());
  std::map<core::BranchId, History> history;

  TwoQueuedFlushes() {
    LifecycleCacheRuntime& runtime = shared->runtime;
    EXPECT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
    for (const core::BranchId& id : {seeded(), branch(0x02)}) {
      commit_put(runtime, id, "k", "v-" + core::to_string(id).substr(0, 4), history[id]);
      EXPECT_TRUE(runtime.rotate_active_for_flush(id).has_value());
      EXPECT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(id)).has_value());
    }
    EXPECT_EQ(runtime.executor().queued().size(), 2u);
  }
};

TEST(CacheDrainRound, RunsQueuedFlushesAndLeavesEveryVersionReadable) {
  TwoQueuedFlushes setup;
  LifecycleCacheRuntime& runtime = setup.shared->runtime;
  const uint64_t completed_before = runtime.executor().stats().completed;

  const BackgroundDrainRound round = round_of(setup.shared, limits(10));
  EXPECT_EQ(round, (BackgroundDrainRound{.tasks_run = 2, .queued_after = 0, .progressed = true}))
      << debug_string(round);
  EXPECT_EQ(runtime.executor().stats().completed, completed_before + 2);
  EXPECT_TRUE(runtime.executor().active().empty());
  for (const core::BranchId& id : {seeded(), branch(0x02)}) {
    EXPECT_TRUE(state_of(runtime, id).frozen().empty());
    EXPECT_EQ(level_zero_count(runtime, id), 1u);
    expect_reads(runtime, id, setup.history[id]);
  }
  // Nothing left: the next round runs nothing and changes nothing.
  EXPECT_EQ(round_of(setup.shared, limits(10)), BackgroundDrainRound{});
}

TEST(CacheDrainRound, StopsAtItsLimits) {
  struct Case {
    const char* name;
    BackgroundDrainLimits bounds;
    uint64_t waiting;
    BackgroundDrainRound expected;
  };
  const Case cases[] = {
      {"no task budget", limits(0), 0, {.tasks_run = 0, .queued_after = 2, .progressed = false}},
      {"no time", limits(10, core::Duration::zero()), 0, {.tasks_run = 0, .queued_after = 2, .progressed = false}},
      {"one task", limits(1), 0, {.tasks_run = 1, .queued_after = 1, .progressed = true}},
      // Foreground work waits from the start: the round still takes one step.
      {"foreground waiting", limits(10), 1, {.tasks_run = 1, .queued_after = 1, .progressed = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoQueuedFlushes setup;
    EXPECT_EQ(round_of(setup.shared, c.bounds, waiters(c.waiting)), c.expected);
    EXPECT_TRUE(setup.shared->runtime.executor().active().empty());
  }
}

TEST(CacheDrainRound, TimeLimitIsCheckedBeforeEveryStep) {
  // Each clock reading moves time on by one second: the first step starts at
  // 1 s elapsed, the second would start at 2 s.
  class TickingClock final : public MaintenanceClock {
   public:
    core::Duration now() const override {
      return core::Duration::from_secs(ticks_.fetch_add(1));
    }
    void sleep(core::Duration) const override {}
    void advance(core::Duration) const override {}
    std::string debug_string() const override { return "TickingClock"; }

   private:
    mutable std::atomic<uint64_t> ticks_{0};
  };
  TwoQueuedFlushes setup;
  const auto round = drain_cache_background_round(setup.shared, waiters(), limits(10, core::Duration::from_millis(1500)),
                                                  std::make_shared<TickingClock>());
  EXPECT_EQ(round, (BackgroundDrainRound{.tasks_run = 1, .queued_after = 1, .progressed = true}));
}

TEST(CacheDrainRound, IdleRoundReevaluatesOnlyAfterNewCompletions) {
  Shared shared = share(open_runtime());
  LifecycleCacheRuntime& runtime = shared->runtime;
  const core::BranchId other = branch(0x02);
  ASSERT_TRUE(runtime.create_branch(other, 1, std::nullopt).has_value());
  History history;
  commit_put(runtime, other, "k", "v", history);
  ASSERT_TRUE(runtime.rotate_active_for_flush(other).has_value());
  ASSERT_TRUE(runtime.executor().queued().empty());

  // The last re-evaluation saw the current completed count: an idle round
  // does not ask the scheduling again, although it would queue B's flush.
  shared->drain.note_reevaluation(runtime.executor().stats().completed);
  EXPECT_EQ(round_of(shared, limits(10)), BackgroundDrainRound{});
  EXPECT_TRUE(runtime.executor().queued().empty());
  EXPECT_EQ(state_of(runtime, other).frozen().size(), 1u);

  // Completions since then: the idle round re-evaluates, which queues B's
  // flush, and goes on to run it.
  shared->drain.note_reevaluation(runtime.executor().stats().completed + 1);
  const BackgroundDrainRound round = round_of(shared, limits(10));
  EXPECT_EQ(round, (BackgroundDrainRound{.tasks_run = 1, .queued_after = 0, .progressed = true}))
      << debug_string(round);
  EXPECT_TRUE(state_of(runtime, other).frozen().empty());
  EXPECT_EQ(level_zero_count(runtime, other), 1u);
  expect_reads(runtime, other, history);
  EXPECT_EQ(shared->drain.reevaluated_completed(), runtime.executor().stats().completed);
}

TEST(CacheDrainRound, FailedBuildIsFinishedAsFailedAndTheRoundGoesOn) {
  // One byte for generated artifacts: every flush build is refused.
  const StorageRuntimeBudget starved =
      StorageRuntimeBudget::from_parts(64ull << 20, 0, 8ull << 20, 4096, 1ull << 20, 1 << 16, 1, 1, 64, 8, 64).value();
  Shared shared = share(open_runtime(starved));
  LifecycleCacheRuntime& runtime = shared->runtime;
  ASSERT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
  History history;
  for (const core::BranchId& id : {seeded(), branch(0x02)}) {
    commit(runtime, id, {put(id, "k", "v")});
    ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(id)).has_value());
  }
  const auto before = runtime.executor().stats();
  // Keep the idle re-evaluation from queueing the frozen memtables' flush again.
  shared->drain.note_reevaluation(before.completed);

  const BackgroundDrainRound round = round_of(shared, limits(10));
  EXPECT_EQ(round.tasks_run, 2u) << debug_string(round);
  EXPECT_TRUE(round.progressed);
  EXPECT_EQ(runtime.executor().stats().failed, before.failed + 2);
  EXPECT_TRUE(runtime.executor().active().empty());
  // The rows wait in the frozen memtables, still readable.
  for (const core::BranchId& id : {seeded(), branch(0x02)}) {
    EXPECT_EQ(state_of(runtime, id).frozen().size(), 1u);
    EXPECT_EQ(value_in(*published(runtime, id), id, "k", runtime.visible_tracker().visible().get()), "v");
  }
}

TEST(CacheDrainRound, ConcurrentRoundsAndCommitsKeepEveryVersionReadable) {
  Shared shared = share(open_runtime());
  const std::vector<core::BranchId> branches = {seeded(), branch(0x02), branch(0x03)};
  for (size_t i = 1; i < branches.size(); ++i) {
    ASSERT_TRUE(shared->runtime.create_branch(branches[i], 1, std::nullopt).has_value());
  }
  std::map<core::BranchId, History> history;
  const ForegroundWaiters fg = waiters();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> steps{0};

  std::vector<std::thread> drainers;
  for (int t = 0; t < 2; ++t) {
    drainers.emplace_back([&] {
      auto clock = std::make_shared<storage::lifecycle::RealMaintenanceClock>();
      while (!done.load()) {
        const auto round = drain_cache_background_round(shared, fg, limits(4, core::Duration::from_millis(50)), clock);
        steps += round.tasks_run;
        if (round.tasks_run == 0) std::this_thread::yield();
      }
    });
  }
  // The committer counts itself as a foreground waiter around each lock wait.
  for (int i = 0; i < 150; ++i) {
    const core::BranchId& id = branches[i % branches.size()];
    fg->fetch_add(1);
    std::unique_lock lock(shared->mutex);
    fg->fetch_sub(1);
    LifecycleCacheRuntime& runtime = shared->runtime;
    const std::string value = std::to_string(i) + std::string(700, static_cast<char>('a' + i % 26));
    commit_put(runtime, id, "k" + std::to_string(i % 4), value, history[id]);
    // Rotate only while the drainers keep up: under a slow (sanitizer) build
    // an unbounded backlog would fill the frozen pool and refuse commits.
    if (i % 5 == 0 && state_of(runtime, id).frozen().size() < 3) {
      (void)runtime.rotate_active_for_flush(id);
      (void)runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(id));
    }
    if (i % 17 == 0) (void)runtime.enqueue_maintenance(MaintenanceTaskRequest::compaction(id, 0));
  }
  // Let the drainers empty the queue, then stop them.
  for (int spin = 0; spin < 2000; ++spin) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->runtime.executor().queued().empty() && shared->runtime.executor().active().empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  for (auto& t : drainers) t.join();

  std::lock_guard lock(shared->mutex);
  const LifecycleCacheRuntime& runtime = shared->runtime;
  EXPECT_GT(steps.load(), 0u);
  EXPECT_TRUE(runtime.executor().active().empty());
  for (const core::BranchId& id : branches) {
    SCOPED_TRACE(core::to_string(id));
    expect_reads(runtime, id, history[id]);
  }
}

}  // namespace
}  // namespace morvex::test::cache_runtime
