// What an open after a crash reads and what it leaves to maintenance, over
// real directories a runtime was dropped from without a close. An open checks
// published tables by their metadata and looks up only the checkpoint rows it
// must reconcile: with every data block of every table damaged it still opens,
// and each damaged row is then named as corruption when read. A level-0
// backlog the crash left is queued for compaction by the open itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/file_util.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/api/level_zero_backlog.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/format/table/table_layout.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_bounded_open_test {
namespace {

namespace fs = std::filesystem;
using testing::flush_without_follow_up;
using testing::seeded_branch;

StorageOpenOptions options(StorageBackgroundMode mode) {
  StorageOpenOptions o = testing::valid_options(StorageOpenMode::DurableLocalAlways);
  o.memory_budget_bytes = 64ull << 20;
  o.background_mode = mode;
  return o;
}

std::string key_of(char prefix, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%05d", prefix, i);
  return buf;
}
std::string value_of(int i) { return std::string(40 + i % 50, static_cast<char>('a' + i % 26)); }

void commit_row(StorageRuntime& runtime, const std::string& key, int i) {
  auto batch = commit::CommitRequest::create(
      seeded_branch(),
      {commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key), test::bytes_of(value_of(i)), {}}},
      commit::CommitOptions{});
  ASSERT_TRUE(batch.has_value());
  auto committed = runtime.commit(*batch);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
}

void run(StorageRuntime& runtime, StorageMaintenanceKind kind) {
  auto ran = runtime.maintenance({seeded_branch(), kind});
  ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
}

std::optional<std::string> read_value(const StorageRuntime& runtime, const std::string& key,
                                      std::optional<StorageApiError>* error = nullptr) {
  auto read =
      runtime.read_point(PointReadRequest{std::nullopt, {testing::kSpace}, test::bytes_of(key), seeded_branch()});
  if (!read) {
    if (error != nullptr) *error = read.error();
    return std::nullopt;
  }
  if (!*read || !(*read)->value) return std::nullopt;
  return std::string((*read)->value->begin(), (*read)->value->end());
}

std::vector<fs::path> table_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path.find("/tables/") != std::string::npos &&
        path.find("/manifest") == std::string::npos && path.find(".tmp.") == std::string::npos)
      out.push_back(entry.path());
  }
  return out;
}

// Flips a bit every 16 bytes of the data region, so no data block is intact;
// header, index, properties, filter and footer are left alone.
void damage_every_data_block(const fs::path& file) {
  std::string bytes = morvex::testing::read_file(file);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto footer = format::table::decode_table_footer(format::ByteSpan(data, bytes.size()));
  ASSERT_TRUE(footer.has_value()) << file;
  // The data blocks come first; the filter, index and properties follow them.
  uint64_t data_end = std::min(footer->index_block_offset, footer->properties_block_offset);
  if (footer->filter_block_frame_len > 0) data_end = std::min(data_end, footer->filter_block_offset);
  for (uint64_t at = format::table::kTableHeaderLen + 7; at < data_end; at += 16) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  }
  morvex::testing::write_file(file, bytes);
}

// The seeded branch's level-0 table count, read under the runtime lock.
size_t level_zero_tables(const StorageRuntime& runtime) {
  const DurableRuntimeSlot* slot = runtime.state().durable_slot();
  EXPECT_NE(slot, nullptr);
  if (slot == nullptr) return 0;
  std::lock_guard lock(slot->runtime()->mutex);
  auto state = slot->runtime()->runtime.branch_catalog().branch_state(seeded_branch());
  EXPECT_TRUE(state.has_value());
  if (!state || (*state)->levels().empty()) return 0;
  return (*state)->levels()[0].size();
}

constexpr int kTableRows = 120;
constexpr int kCheckpointRows = 12;

TEST(StorageRuntimeBoundedOpenTest, AnOpenReadsNoDataBlockAndDamagedRowsAreNamedCorruptionWhenRead) {
  morvex::testing::ScopedTempDir dir;
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    // Two published tables, then rows only the checkpoint holds: the open
    // must reconcile the checkpoint with the tables.
    for (int half = 0; half < 2; ++half) {
      for (int i = half; i < kTableRows; i += 2) ASSERT_NO_FATAL_FAILURE(commit_row(runtime, key_of('k', i), i));
      ASSERT_NO_FATAL_FAILURE(run(runtime, StorageMaintenanceKind::Flush));
    }
    for (int i = 0; i < kCheckpointRows; ++i) ASSERT_NO_FATAL_FAILURE(commit_row(runtime, key_of('m', i), i));
    ASSERT_NO_FATAL_FAILURE(run(runtime, StorageMaintenanceKind::Checkpoint));
    // Dropped without a close, as a crash leaves it.
  }
  const std::vector<fs::path> tables = table_files(dir.path());
  ASSERT_GE(tables.size(), 2u);
  for (const fs::path& table : tables) ASSERT_NO_FATAL_FAILURE(damage_every_data_block(table));

  auto reopened = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug_string();
  const StorageRuntime& runtime = reopened->runtime;
  for (int i = 0; i < kCheckpointRows; ++i) EXPECT_EQ(read_value(runtime, key_of('m', i)), value_of(i)) << i;
  for (int i = 0; i < kTableRows; i += 7) {
    std::optional<StorageApiError> error;
    EXPECT_EQ(read_value(runtime, key_of('k', i), &error), std::nullopt) << i;
    ASSERT_TRUE(error.has_value()) << "a damaged row of " << key_of('k', i) << " was read without an error";
    EXPECT_EQ(error->kind(), StorageApiError::Kind::RecoveryDegraded) << error->debug_string();
    EXPECT_NE(error->to_string().find("corrupt"), std::string::npos) << error->to_string();
  }
}

TEST(StorageRuntimeBoundedOpenTest, ALevelZeroBacklogLeftByACrashIsQueuedForCompactionAtTheOpen) {
  morvex::testing::ScopedTempDir dir;
  constexpr int kFlushes = 6;
  constexpr int kRowsPerFlush = 8;
  {
    // Queued: nothing runs the compactions the flushes call for.
    auto opened = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    for (int f = 0; f < kFlushes; ++f) {
      for (int i = 0; i < kRowsPerFlush; ++i) {
        ASSERT_NO_FATAL_FAILURE(commit_row(runtime, key_of('k', f * kRowsPerFlush + i), i));
      }
      ASSERT_NO_FATAL_FAILURE(flush_without_follow_up(runtime));
    }
    ASSERT_EQ(level_zero_tables(runtime), static_cast<size_t>(kFlushes));
  }
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().debug_string();
  const StorageRuntime& runtime = reopened->runtime;
  // No commit: the open alone queues the level-0 compaction.
  const DurableRuntimeSlot* slot = runtime.state().durable_slot();
  ASSERT_NE(slot, nullptr);
  bool queued = false;
  {
    std::lock_guard lock(slot->runtime()->mutex);
    for (const auto& task : slot->runtime()->runtime.maintenance_executor().queued()) {
      queued |= task.request.kind == lifecycle::MaintenanceTaskKind::Compaction &&
                task.request.scope.branch_id == seeded_branch() && task.request.scope.level == 0;
    }
  }
  EXPECT_TRUE(queued);
  EXPECT_EQ(level_zero_tables(runtime), static_cast<size_t>(kFlushes));
  for (int k = 0; k < kFlushes * kRowsPerFlush; ++k) {
    EXPECT_EQ(read_value(runtime, key_of('k', k)), value_of(k % kRowsPerFlush)) << k;
  }
}

}  // namespace
}  // namespace storage_runtime_bounded_open_test
}  // namespace morvex::storage::api
