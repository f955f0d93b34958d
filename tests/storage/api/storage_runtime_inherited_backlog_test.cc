// A level-0 backlog a crash left behind, over real directories: the open sets
// the background workers on it, so it drains with no commit at all; and a
// runtime dropped without a close while that compaction runs stops it and
// lets go of the directory before the drop returns, so the directory opens
// again at once, in the same process, with every row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/level_zero_backlog.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_inherited_backlog_test {
namespace {

using namespace std::chrono_literals;
using testing::flush_without_follow_up;
using testing::seeded_branch;
using Clock = std::chrono::steady_clock;

// Below this many level-0 tables no compaction of level 0 is called for.
constexpr size_t kLevelZeroTrigger = 4;

StorageOpenOptions options(StorageBackgroundMode mode) {
  StorageOpenOptions o = testing::valid_options(StorageOpenMode::DurableLocalAlways);
  o.memory_budget_bytes = 64ull << 20;
  o.background_mode = mode;
  return o;
}

std::string key_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%06d", i);
  return buf;
}
std::string value_of(int i) { return std::string(100 + i % 50, static_cast<char>('a' + i % 26)); }

void commit_rows(StorageRuntime& runtime, int first, int count) {
  std::vector<commit::CommitMutation> mutations;
  for (int i = first; i < first + count; ++i) {
    mutations.push_back(
        commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key_of(i)), test::bytes_of(value_of(i)), {}});
  }
  auto batch = commit::CommitRequest::create(seeded_branch(), std::move(mutations), commit::CommitOptions{});
  ASSERT_TRUE(batch.has_value());
  auto committed = runtime.commit(*batch);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
}

// Reads under the runtime lock: the seeded branch's level-0 table count and
// whether a compaction is running.
struct Shape {
  size_t level_zero = 0;
  bool compacting = false;
};
Shape shape_of(const StorageRuntime& runtime) {
  const DurableRuntimeSlot* slot = runtime.state().durable_slot();
  EXPECT_NE(slot, nullptr);
  if (slot == nullptr) return {};
  std::lock_guard lock(slot->runtime()->mutex);
  const auto& durable = slot->runtime()->runtime;
  Shape shape;
  auto state = durable.branch_catalog().branch_state(seeded_branch());
  if (state && !(*state)->levels().empty()) shape.level_zero = (*state)->levels()[0].size();
  for (const auto& task : durable.maintenance_executor().active()) {
    shape.compacting |= task.request.kind == lifecycle::MaintenanceTaskKind::Compaction;
  }
  return shape;
}

// `flushes` level-0 tables of `rows` rows each, dropped without a close.
void leave_backlog(const std::filesystem::path& dir, int flushes, int rows) {
  // Queued: nothing runs the compactions the flushes call for.
  auto opened = open_durable_local_owned_with_options(dir.string(), options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  for (int f = 0; f < flushes; ++f) {
    ASSERT_NO_FATAL_FAILURE(commit_rows(opened->runtime, f * rows, rows));
    ASSERT_NO_FATAL_FAILURE(flush_without_follow_up(opened->runtime));
  }
  ASSERT_EQ(shape_of(opened->runtime).level_zero, static_cast<size_t>(flushes));
}

void expect_every_row(const StorageRuntime& runtime, int count) {
  for (int i = 0; i < count; ++i) {
    auto read = runtime.read_point(
        PointReadRequest{std::nullopt, {testing::kSpace}, test::bytes_of(key_of(i)), seeded_branch()});
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_TRUE(read->has_value() && (*read)->value.has_value()) << key_of(i) << " is gone";
    ASSERT_EQ(std::string((*read)->value->begin(), (*read)->value->end()), value_of(i)) << key_of(i);
  }
}

TEST(StorageRuntimeInheritedBacklogTest, TheBacklogDrainsAfterTheOpenWithoutAnyCommit) {
  morvex::testing::ScopedTempDir dir;
  constexpr int kFlushes = 6;
  constexpr int kRows = 8;
  ASSERT_NO_FATAL_FAILURE(leave_backlog(dir.path(), kFlushes, kRows));
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Threaded));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug_string();
  const StorageRuntime& runtime = reopened->runtime;
  const auto patience = Clock::now() + 10s;
  while (shape_of(runtime).level_zero >= kLevelZeroTrigger && Clock::now() < patience) std::this_thread::sleep_for(2ms);
  EXPECT_LT(shape_of(runtime).level_zero, kLevelZeroTrigger);
  expect_every_row(runtime, kFlushes * kRows);
}

TEST(StorageRuntimeInheritedBacklogTest, ARuntimeDroppedDuringTheInheritedCompactionFreesTheDirectoryAtOnce) {
  // Dropped at once after the open (the compaction queued or starting), and
  // dropped while it is seen running; each time the next open in this
  // process must find the writer lock free and every row in place.
  enum class DropAt { RightAfterTheOpen, WhileCompacting };
  constexpr int kFlushes = 12;
  constexpr int kRows = 150;
  for (const DropAt drop_at : {DropAt::RightAfterTheOpen, DropAt::WhileCompacting}) {
    SCOPED_TRACE(drop_at == DropAt::RightAfterTheOpen ? "right after the open" : "while compacting");
    morvex::testing::ScopedTempDir dir;
    ASSERT_NO_FATAL_FAILURE(leave_backlog(dir.path(), kFlushes, kRows));
    for (int reopen = 0; reopen < 3; ++reopen) {
      SCOPED_TRACE("reopen " + std::to_string(reopen));
      auto opened = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Threaded));
      ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
      if (drop_at == DropAt::WhileCompacting) {
        const auto patience = Clock::now() + 5s;
        Shape shape = shape_of(opened->runtime);
        while (!shape.compacting && shape.level_zero >= kLevelZeroTrigger && Clock::now() < patience) {
          std::this_thread::sleep_for(100us);
          shape = shape_of(opened->runtime);
        }
      }
      // Dropped here without a close, as a crash in the middle leaves it.
    }
    auto last = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(last.has_value()) << last.error().debug_string();
    expect_every_row(last->runtime, kFlushes * kRows);
  }
}

}  // namespace
}  // namespace storage_runtime_inherited_backlog_test
}  // namespace morvex::storage::api
