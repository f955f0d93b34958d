// Closing the storage runtime: the report of a first and of a repeated close,
// reads refused afterwards, a failed lifecycle close that leaves the runtime
// open and retryable, a background task that ended abnormally during the
// close's shutdown failing only the close that found it, and a close on a
// full disk that still ends, leaving unwritten only what no acknowledged
// commit needs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "fixtures/small_filesystem.h"
#include "storage/api/background_drain_cache.h"
#include "storage/api/background_runtime_controller.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace {

using testing::open_cache;
using testing::seeded_branch;

PointReadRequest point(const core::BranchId& branch_id, std::string_view key) {
  return PointReadRequest{.read_bound = std::nullopt,
                          .storage_space = {testing::kSpace},
                          .key = test::bytes_of(key),
                          .branch_id = branch_id};
}

std::optional<std::string> read_value(const StorageRuntime& runtime, std::string_view key) {
  auto row = runtime.read_point(point(seeded_branch(), key));
  EXPECT_TRUE(row.has_value()) << row.error().to_string();
  if (!row || !*row || !(*row)->value) return std::nullopt;
  return std::string((*row)->value->begin(), (*row)->value->end());
}

constexpr StorageCloseReport kFirstCacheClose{
    .executor_stats = {}, .completed_phases = 0x0B, .close_status = 1, .already_closed = false};

TEST(StorageRuntimeClose, InMemoryCloseReportsAndLaterClosesRepeatIt) {
  StorageRuntime runtime = open_cache();
  testing::put(runtime, seeded_branch(), "a", "1");
  ASSERT_EQ(read_value(runtime, "a"), "1");

  auto first = runtime.close();
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // No background controller: all-zero executor statistics.
  EXPECT_EQ(*first, kFirstCacheClose);
  EXPECT_FALSE(runtime.is_open());
  EXPECT_EQ(runtime.close_report(), kFirstCacheClose);
  EXPECT_EQ(runtime.diagnostics(), StorageRecoveryDiagnostics{});

  StorageCloseReport repeated = kFirstCacheClose;
  repeated.already_closed = true;
  for (int i = 0; i < 2; ++i) {
    auto again = runtime.close_with_options(StorageCloseOptions{.shutdown_timeout = core::Duration::zero()});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, repeated);
  }
  EXPECT_EQ(runtime.close_report(), kFirstCacheClose);

  auto read = runtime.read_point(point(seeded_branch(), "a"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), StorageApiError::Kind::InvalidRuntimeState);
  EXPECT_EQ(read.error().to_string(), "invalid storage runtime state: read requires an open runtime");
}

TEST(StorageRuntimeClose, ClosingAClosedRuntimeWithoutReportGivesTheDefaultReport) {
  StorageRuntime runtime(
      std::make_unique<StorageRuntimeState>(ClosedRuntimeSlot{}, StorageOpenReport{}, StorageRecoveryDiagnostics{}));
  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, (StorageCloseReport{.executor_stats = {}, .completed_phases = 0, .close_status = 1,
                                         .already_closed = true}));
  EXPECT_FALSE(runtime.close_report().has_value());
}

// A storage runtime over an in-memory lifecycle runtime the test built, with
// an optional background controller driving the in-memory drain round.
struct Harness {
  explicit Harness(lifecycle::LifecycleCacheRuntime cache,
                   std::optional<BackgroundRuntimeController> controller = std::nullopt)
      : guarded(std::make_shared<GuardedRuntime<lifecycle::LifecycleCacheRuntime>>(std::move(cache))),
        runtime(std::make_unique<StorageRuntimeState>(
            CacheRuntimeSlot::new_with_background_arc_drain(
                guarded,
                RuntimeReadHandles{.published_visible_version = guarded->runtime.published_visible_version(),
                                   .branch_views = guarded->runtime.branch_views()},
                drain_cache_background_round, std::move(controller)),
            StorageOpenReport{}, StorageRecoveryDiagnostics{})) {}

  SharedRuntime<lifecycle::LifecycleCacheRuntime> guarded;
  StorageRuntime runtime;
};

// One frozen memtable at most: a second rotation is refused by the budget.
lifecycle::StorageRuntimeBudget one_frozen_budget() {
  return lifecycle::StorageRuntimeBudget::from_parts(64ull << 20, 0, 8ull << 20, 4096, 1ull << 20, 1 << 16,
                                                     8ull << 20, 1, 64, 1, 64)
      .value();
}

TEST(StorageRuntimeClose, FailedLifecycleCloseLeavesTheRuntimeOpenForAnotherAttempt) {
  namespace fx = test::cache_runtime;
  Harness harness(fx::open_runtime(one_frozen_budget()));
  lifecycle::LifecycleCacheRuntime& cache = harness.guarded->runtime;
  {
    // A background flush started and left unfinished, then new rows that the
    // close's flush would have to rotate into the one frozen slot taken.
    std::lock_guard lock(harness.guarded->mutex);
    fx::commit(cache, seeded_branch(), {fx::put(seeded_branch(), "a", "1")});
    ASSERT_TRUE(cache.enqueue_maintenance(lifecycle::MaintenanceTaskRequest::flush(seeded_branch())).has_value());
    auto started = cache.start_next_background_flush_maintenance();
    ASSERT_TRUE(started.has_value() && started->has_value());
    fx::commit(cache, seeded_branch(), {fx::put(seeded_branch(), "b", "2")});
  }
  for (const auto progress : {lifecycle::CloseProgress::Started, lifecycle::CloseProgress::Retried}) {
    auto refused = harness.runtime.close();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::ResourceExhausted) << refused.error().to_string();
    EXPECT_TRUE(harness.runtime.is_open());
    EXPECT_FALSE(harness.runtime.close_report().has_value());
    // Each attempt ran the lifecycle close again.
    EXPECT_EQ(cache.lifecycle_state().close_progress(), progress);
    EXPECT_EQ(read_value(harness.runtime, "a"), "1");
    EXPECT_EQ(read_value(harness.runtime, "b"), "2");
  }
}

TEST(StorageRuntimeClose, TaskEndingAbnormallyDuringShutdownFailsOnlyTheCloseThatFoundIt) {
  auto controller = BackgroundRuntimeController::create(
      StorageBackgroundOptions{.worker_count = 1, .scheduler_queue_depth = 8, .max_tasks_per_wake = 4,
                               .max_runtime_per_wake = core::Duration::from_millis(50)},
      false);
  ASSERT_TRUE(controller.has_value()) << controller.error().to_string();
  const BackgroundRuntimeController handle = *controller;
  Harness harness(test::cache_runtime::open_runtime(), std::move(controller).value());
  // A task still running when the close shuts the executor down, which then ends abnormally.
  std::atomic<bool> running{false};
  ASSERT_TRUE(handle.executor()
                  ->submit(1,
                           [&running, flag = handle] {
                             running = true;
                             while (!flag.shutdown_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                             throw std::runtime_error("maintenance blew up");
                           })
                  .has_value());
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto refused = harness.runtime.close_with_options(StorageCloseOptions{.shutdown_timeout = core::Duration::from_secs(5)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::MaintenanceRejected);
  EXPECT_EQ(refused.error().to_string(),
            "storage maintenance rejected: background maintenance task panicked during close shutdown");
  EXPECT_TRUE(harness.runtime.is_open());
  EXPECT_TRUE(handle.shutdown_requested());
  EXPECT_EQ(harness.guarded->runtime.lifecycle_state().state(), lifecycle::LifecycleState::Open);

  auto closed = harness.runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  EXPECT_EQ(closed->completed_phases, 0x0B);
  EXPECT_FALSE(closed->already_closed);
  EXPECT_EQ(closed->executor_stats.worker_threads, 1u);
  EXPECT_EQ(closed->executor_stats.running, 0u);
  EXPECT_EQ(closed->executor_stats.completed, 1u);
  EXPECT_FALSE(harness.runtime.is_open());
}

// Commits, then a disk filled to the last byte: the close still ends (the
// directory can be opened at once), says it left the WAL watermark
// unwritten, and the reopen on the still full disk finds every commit.
TEST(StorageRuntimeClose, ACloseOnAFullDiskEndsAndLeavesOnlyWhatNoCommitNeedsUnwritten) {
  for (const StorageOpenMode mode : {StorageOpenMode::DurableLocalStandard, StorageOpenMode::DurableLocalAlways}) {
    SCOPED_TRACE(static_cast<int>(mode));
    morvex::testing::SmallFilesystem disk(8 << 20);
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    const std::string path = (disk.path() / "db").string();
    // No memtable fills up: the log alone holds the commits, and only the close would publish its watermark.
    const StorageOpenOptions options = testing::valid_options(mode);
    const std::string value(16 << 10, 'v');
    {
      auto opened = open_durable_local_owned_with_options(path, options);
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      for (int i = 0; i < 100; ++i) {
        auto batch = commit::CommitRequest::create(
            seeded_branch(), {commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of("k" + std::to_string(i)),
                                                test::bytes_of(value), std::nullopt}},
            {});
        ASSERT_TRUE(batch.has_value());
        ASSERT_TRUE(opened->runtime.commit(*batch).has_value()) << i;
      }
      disk.fill();
      auto closed = opened->runtime.close();
      ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
      EXPECT_NE(closed->left_unwritten & lifecycle::LifecycleCloseOutcome::kUnwrittenWalWatermark, 0);
    }
    auto reopened = open_durable_local_owned_with_options(path, options);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(read_value(reopened->runtime, "k" + std::to_string(i)), value) << i;
  }
}

}  // namespace
}  // namespace morvex::storage::api
