// The in-memory runtime's close: the outcome of a first and of a repeated
// close, the queued tasks it drops, what it refuses, and that nothing else
// runs on the runtime afterwards.
#include <gtest/gtest.h>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::lifecycle::CloseProgress;
using storage::lifecycle::LifecycleCloseOutcome;
using storage::lifecycle::LifecycleState;
using storage::lifecycle::MaintenanceTaskRequest;

// Builds the complete outcome a close must report, so that the tests can compare a result as a
// whole. The fields set from constants hold for each close tested here; flushed_tables is 0 even
// where the close turns a frozen memtable into a table.
LifecycleCloseOutcome outcome(uint64_t drained, uint8_t phases, CloseProgress progress, uint8_t status) {
  LifecycleCloseOutcome expected;
  expected.closed_runtimes = 1;
  expected.flushed_tables = 0;
  expected.drained_tasks = drained;
  expected.synced_objects = 0;
  expected.released_guards = 1;
  expected.completed_phases = phases;
  expected.final_state = LifecycleState::Closed;
  expected.close_progress = progress;
  expected.status = status;
  return expected;
}

TEST(CacheRuntimeClose, FirstCloseFinishesAndLaterClosesRepeatTheStoredOutcome) {
  LifecycleCacheRuntime runtime = open_runtime();
  commit(runtime, seeded(), {put(seeded(), "a", "1")});
  // Each check builds a temporary CacheClose, so the record it reads must live with the runtime
  // and not in that object. Before the first close there is none.
  EXPECT_FALSE(storage::lifecycle::CacheClose(runtime).close_outcome().has_value());

  auto first = runtime.close();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, outcome(0, 0x0B, CloseProgress::Finished, 0)) << debug_string(*first);
  EXPECT_EQ(runtime.lifecycle_state().state(), LifecycleState::Closed);
  EXPECT_EQ(storage::lifecycle::CacheClose(runtime).close_outcome(), first.value());

  // Two rounds show that the repeated result is itself stable: the phase bits go from 0x0B to
  // 0x1B, which adds 0x10, and the second repeat adds nothing more.
  for (int repeat = 0; repeat < 2; ++repeat) {
    auto again = runtime.close();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, outcome(0, 0x1B, CloseProgress::Repeated, 1)) << debug_string(*again);
  }
  // The stored record stays the first close's.
  EXPECT_EQ(storage::lifecycle::CacheClose(runtime).close_outcome(), first.value());
  // The live progress moves on to Repeated while the stored outcome keeps Finished, so the two
  // must not be used in place of each other.
  EXPECT_EQ(runtime.lifecycle_state().close_progress(), CloseProgress::Repeated);
}

TEST(CacheRuntimeClose, ClosedRuntimeRefusesEveryOtherOperation) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_TRUE(runtime.close().has_value());
  const std::string refusal = "invalid lifecycle state: operation is not admitted in current lifecycle state";
  // Calls the runtime directly because the fixture's commit() records a test failure on a refusal,
  // and here the refusal is the expected result.
  auto committed = runtime.execute_cache_commit(batch(seeded(), {put(seeded(), "a", "1")}), std::nullopt);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().kind(), LifecycleError::Kind::InvalidLifecycleState);
  auto enqueued = runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded()));
  ASSERT_FALSE(enqueued.has_value());
  EXPECT_EQ(enqueued.error().kind(), LifecycleError::Kind::InvalidLifecycleState);
  auto created = runtime.create_branch(branch(0x02), 1, std::nullopt);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), LifecycleError::Kind::InvalidLifecycleState);
  auto finished = storage::lifecycle::CacheClose(runtime).finish_cache_close(0);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().to_string(), refusal);
}

TEST(CacheRuntimeClose, FinishOutsideClosingIsRefusedAndChangesNothing) {
  LifecycleCacheRuntime runtime = open_runtime();
  // Gives the refused call something to disturb: if it dropped the queue before checking the
  // state, the queue size below would be 0 and not 1.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  auto finished = storage::lifecycle::CacheClose(runtime).finish_cache_close(5);
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind(), LifecycleError::Kind::InvalidLifecycleState);
  EXPECT_EQ(finished.error().to_string(),
            "invalid lifecycle state: operation is not admitted in current lifecycle state");
  EXPECT_EQ(runtime.lifecycle_state().state(), LifecycleState::Open);
  EXPECT_EQ(runtime.executor().queued().size(), 1u);
  EXPECT_FALSE(storage::lifecycle::CacheClose(runtime).close_outcome().has_value());
}

TEST(CacheRuntimeClose, QueuedTasksAreDroppedAndCounted) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
  ASSERT_TRUE(runtime.create_branch(branch(0x03), 1, std::nullopt).has_value());
  // branch(0x01) is the branch seeded() returns, which exists from the open on, so just 0x02 and
  // 0x03 are created above. Each branch gets its own flush task, and the three do not merge.
  for (uint8_t b : {0x01, 0x02, 0x03}) {
    commit(runtime, branch(b), {put(branch(b), "k", "v")});
    ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(branch(b))).has_value());
  }
  ASSERT_EQ(runtime.executor().queued().size(), 3u);
  // The checks below compare differences from this point. Plain auto copies the struct; a
  // reference could follow the live counters and make the comparisons meaningless.
  const auto before = runtime.executor().stats();

  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  EXPECT_EQ(*closed, outcome(3, 0x0B, CloseProgress::Finished, 0));
  EXPECT_TRUE(runtime.executor().queued().empty());
  EXPECT_TRUE(runtime.executor().active().empty());
  EXPECT_EQ(runtime.executor().stats().other_finished, before.other_finished + 3);
  // Dropped, not run: nothing was flushed and nothing counts as completed.
  EXPECT_EQ(runtime.executor().stats().completed, before.completed);
  EXPECT_EQ(runtime.executor().stats().close_drained, before.close_drained);
  // The rows stay readable through the views published before the close.
  for (uint8_t b : {0x01, 0x02, 0x03}) {
    const auto view = published(runtime, branch(b));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(value_in(*view, branch(b), "k", runtime.visible_tracker().visible().get()), "v");
  }
}

// One frozen memtable at most: a second rotation is refused by the budget.
StorageRuntimeBudget one_frozen_budget() {
  // The same parts as small_budget() with its default arguments, except for the tenth, which is 1
  // where that one has 8.
  return StorageRuntimeBudget::from_parts(64ull << 20, 0, 8ull << 20, 4096, 1ull << 20, 1 << 16, 8ull << 20, 1, 64, 1,
                                          64)
      .value();
}

// Starts a background flush of the seeded branch (rotating its active
// memtable) and abandons the build, as a drain round stopped mid-step would.
void leave_flush_started(LifecycleCacheRuntime& runtime) {
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(seeded())).has_value());
  // The build lives in this local and is destroyed on return without being handed back to the
  // runtime. The executor still lists the task as active, which is the state the callers need.
  auto started = runtime.start_next_background_flush_maintenance();
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  ASSERT_TRUE(started->has_value() && (*started)->is_build());
  ASSERT_EQ(runtime.executor().active().size(), 1u);
}

TEST(CacheRuntimeClose, StartedBackgroundTaskIsFinishedByTheClose) {
  LifecycleCacheRuntime runtime = open_runtime();
  commit(runtime, seeded(), {put(seeded(), "a", "1")});
  leave_flush_started(runtime);
  ASSERT_EQ(runtime.catalog().branch_state(seeded()).value()->frozen().size(), 1u);
  const auto before = runtime.executor().stats();

  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // Counts 1 although nothing was queued: a started task counts as drained just as a dropped one
  // does. Unlike a dropped task it also raises completed, since the close does its work.
  EXPECT_EQ(*closed, outcome(1, 0x0B, CloseProgress::Finished, 0));
  EXPECT_TRUE(runtime.executor().active().empty());
  EXPECT_EQ(runtime.executor().stats().completed, before.completed + 1);
  // The close's flush ran on the seeded branch: its frozen memtable became a table.
  const auto* state = runtime.catalog().branch_state(seeded()).value();
  EXPECT_TRUE(state->frozen().empty());
  ASSERT_FALSE(state->levels().empty());
  EXPECT_EQ(state->levels()[0].size(), 1u);
  const auto view = published(runtime, seeded());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(value_in(*view, seeded(), "a", runtime.visible_tracker().visible().get()), "1");
}

TEST(CacheRuntimeClose, ClosesAfterTheSeededBranchWasDeleted) {
  LifecycleCacheRuntime runtime = open_runtime();
  ASSERT_TRUE(runtime.create_branch(branch(0x02), 1, std::nullopt).has_value());
  // Leaves 0x02 as the branch that remains, so the close has to succeed without finding the seeded
  // one.
  ASSERT_TRUE(runtime.delete_branch(seeded(), 1, std::nullopt).has_value());
  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  EXPECT_EQ(*closed, outcome(0, 0x0B, CloseProgress::Finished, 0));
}

TEST(CacheRuntimeClose, DrainFailureLeavesClosingAndTheTaskActiveForARetry) {
  LifecycleCacheRuntime runtime = open_runtime(one_frozen_budget());
  commit(runtime, seeded(), {put(seeded(), "a", "1")});
  // The order matters: starting the flush first freezes "a", and the commit after it puts "b" in
  // the fresh active memtable. Committed earlier, "b" would be frozen along with "a" and the close
  // would have nothing to rotate.
  leave_flush_started(runtime);
  // New rows in the active memtable: the close's flush must rotate them, and
  // the one frozen memtable allowed is already taken.
  commit(runtime, seeded(), {put(seeded(), "b", "2")});
  // branch(0x01) is again the seeded branch. With its first flush already active, a second request
  // becomes a separate queued task and does not merge into it.
  ASSERT_TRUE(runtime.enqueue_maintenance(MaintenanceTaskRequest::flush(branch(0x01))).has_value());

  // The first refused close moves the runtime from Open to Closing with progress Started; the
  // second starts from Closing and reports Retried. Both leave one active and one queued task, so
  // a failed drain loses no work.
  for (const CloseProgress progress : {CloseProgress::Started, CloseProgress::Retried}) {
    auto refused = runtime.close();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::StorageBudgetExceeded) << refused.error().to_string();
    EXPECT_EQ(runtime.lifecycle_state().state(), LifecycleState::Closing);
    EXPECT_EQ(runtime.lifecycle_state().close_progress(), progress);
    EXPECT_EQ(runtime.executor().active().size(), 1u);
    EXPECT_EQ(runtime.executor().queued().size(), 1u);
    EXPECT_FALSE(storage::lifecycle::CacheClose(runtime).close_outcome().has_value());
  }
  // Readers still see every row.
  const auto view = published(runtime, seeded());
  for (const auto& [key, value] : {std::pair{"a", "1"}, std::pair{"b", "2"}}) {
    EXPECT_EQ(value_in(*view, seeded(), key, runtime.visible_tracker().visible().get()), value) << key;
  }
}

}  // namespace
}  // namespace morvex::test::cache_runtime
