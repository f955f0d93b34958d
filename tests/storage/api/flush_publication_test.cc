// The flush publishes each output on its builder's facts and proves the rows
// once by reading them back; a committer refused under storage pressure sleeps
// on the runtime's progress signal. Seeded writes (overwrites of a small key
// set across many flushes, deletions, the smallest blocks) are checked
// against a model while open and after a reopen, in both background modes and
// with and without block compression; and the progress wait wakes on the
// signal rather than at its deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/maintenance_progress_wait.h"
#include "storage/api/seeded_key_model.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace flush_publication_test {
namespace {

constexpr uint8_t kSpace = 0x21;
constexpr uint64_t kKeys = 200;
constexpr uint64_t kCommits = 600;
constexpr uint64_t kCommitsPerFlush = 40;

using morvex::storage::api::testing::SeededCommitShape;
using morvex::storage::api::testing::SeededKeyModel;
using morvex::storage::api::testing::small_budget_options;

// One to three rows a commit, each key once; about one in five a delete.
constexpr SeededCommitShape kShape{.max_rows = 3, .delete_one_in = 5, .min_value_bytes = 8, .value_spread = 200};

struct Case {
  const char* name;
  StorageBackgroundMode background;
  bool compress;
  uint64_t seed;
};

StorageOpenOptions options_for(const Case& c) {
  StorageOpenOptions options = small_budget_options(c.background);
  // The smallest blocks allowed: every output spans several blocks and block edges.
  options.data_block_bytes = 4'096;
  options.compress_table_blocks = c.compress;
  return options;
}

// An explicit flush; one the runtime defers (its background is flushing) is
// left to the background, which the tiny budget keeps busy anyway.
void flush(const StorageRuntime& runtime) {
  auto summary =
      runtime.maintenance(StorageMaintenanceRequest{SeededKeyModel::branch(), StorageMaintenanceKind::Flush});
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
}

TEST(FlushPublicationTest, FlushedRowsMatchTheModelOpenAndReopened) {
  const Case cases[] = {
      {"inline, plain blocks", StorageBackgroundMode::Inline, false, 11},
      {"threaded, compressed blocks", StorageBackgroundMode::Threaded, true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morvex::testing::ScopedTempDir dir;
    std::mt19937_64 random(c.seed);
    SeededKeyModel model(kSpace, kKeys, kShape);
    {
      auto opened = open_durable_local_owned_with_options(dir.path().string(), options_for(c));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      StorageRuntime& runtime = opened->runtime;
      for (uint64_t n = 1; n <= kCommits; ++n) {
        if (!model.commit(runtime, random)) continue;  // back-pressure: the model stays as it was
        if (n % kCommitsPerFlush == 0) {
          ASSERT_NO_FATAL_FAILURE(flush(runtime));
          ASSERT_NO_FATAL_FAILURE(model.expect_matches(runtime, "after a flush"));
        }
      }
      ASSERT_NO_FATAL_FAILURE(flush(runtime));
      ASSERT_NO_FATAL_FAILURE(model.expect_matches(runtime, "flushed"));
      ASSERT_TRUE(runtime.close().has_value());
    }
    auto reopened = open_durable_local_owned_with_options(dir.path().string(), options_for(c));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    ASSERT_NO_FATAL_FAILURE(model.expect_matches(reopened->runtime, "reopened"));
    ASSERT_TRUE(reopened->runtime.close().has_value());
  }
}

// The progress wait over a stand-in runtime (a completed-task count): a
// waiter with a deadline far away wakes when the count moves and the signal
// is raised, whichever of the two threads gets the lock first; one whose
// deadline has passed answers false at once.
TEST(FlushPublicationTest, AProgressWaiterWakesOnTheSignalNotAtItsDeadline) {
  GuardedRuntime<uint64_t> guarded(uint64_t{0});
  const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  const auto passed = [](const uint64_t& completed) { return completed > 0; };
  bool woke = false;
  std::thread waiter([&] {
    std::unique_lock lock(guarded.mutex);
    woke = wait_for_maintenance_progress(guarded, lock, far, passed);
  });
  {
    std::lock_guard lock(guarded.mutex);
    guarded.runtime = 1;
  }
  announce_maintenance_progress(guarded);
  waiter.join();
  EXPECT_TRUE(woke);

  std::unique_lock lock(guarded.mutex);
  guarded.runtime = 0;
  EXPECT_FALSE(wait_for_maintenance_progress(guarded, lock, std::chrono::steady_clock::now(), passed));
}

}  // namespace
}  // namespace flush_publication_test
}  // namespace morvex::storage::api
