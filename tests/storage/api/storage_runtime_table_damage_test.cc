// Damage in a table file, met at any time, is named as corruption: a seeded
// sweep flips single bits in every region of each table file of a closed
// durable directory (header, data blocks, index, properties, filter, footer),
// on a copy, either before the open or under a runtime that is already open,
// and reads everything back through point reads, seeks and full scans. Every
// outcome must be the right row or the API's corruption error, whose code and
// message say so; never another failure, a crash or a wrong row.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures/file_util.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_test_options.h"
#include "storage/format/table/table_layout.h"

namespace morvex::storage::api {
namespace storage_runtime_table_damage_test {
namespace {

namespace fs = std::filesystem;
using testing::seeded_branch;

constexpr int kRows = 240;
constexpr int kFlipsPerRegion = 2;
// Reopened with a block cache smaller than the tables, so reads under an open
// runtime go back to the file and meet damage made after the open.
constexpr uint64_t kReopenBudget = 128 << 10;

StorageOpenOptions options(uint64_t budget = 64ull << 20) {
  StorageOpenOptions o = testing::valid_options(StorageOpenMode::DurableLocalAlways);
  o.memory_budget_bytes = budget;
  o.background_mode = StorageBackgroundMode::Queued;
  return o;
}

std::string key_of(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%05d", i);
  return buf;
}
std::string value_of(int i) { return std::string(40 + i % 50, static_cast<char>('a' + i % 26)); }

void commit_row(StorageRuntime& runtime, int i) {
  auto batch = commit::CommitRequest::create(
      seeded_branch(),
      {commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key_of(i)), test::bytes_of(value_of(i)), {}}},
      commit::CommitOptions{});
  ASSERT_TRUE(batch.has_value());
  auto committed = runtime.commit(*batch);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
}

// Two flushed tables of the seed branch, closed cleanly.
void build(const fs::path& dir) {
  auto opened = open_durable_local_owned_with_options(dir.string(), options());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  for (int half = 0; half < 2; ++half) {
    for (int i = half; i < kRows; i += 2) {
      commit_row(runtime, i);
      if (::testing::Test::HasFatalFailure()) return;
    }
    auto flushed = runtime.maintenance({seeded_branch(), StorageMaintenanceKind::Flush});
    ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
  }
  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
}

std::vector<fs::path> table_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path.find("/tables/") != std::string::npos &&
        path.find("/manifest") == std::string::npos)
      out.push_back(fs::relative(entry.path(), dir));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Region {
  const char* name;
  uint64_t begin;
  uint64_t end;
};

std::vector<Region> regions_of(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto footer = format::table::decode_table_footer(format::ByteSpan(data, bytes.size()));
  EXPECT_TRUE(footer.has_value());
  if (!footer) return {};
  const uint64_t n = bytes.size();
  std::vector<Region> regions{
      {"header", 0, format::table::kTableHeaderLen},
      {"data", format::table::kTableHeaderLen, footer->index_block_offset},
      {"index", footer->index_block_offset, footer->index_block_offset + footer->index_block_frame_len},
      {"properties", footer->properties_block_offset,
       footer->properties_block_offset + footer->properties_block_frame_len},
      {"footer", n - format::table::kTableFooterLen, n},
  };
  if (footer->filter_block_frame_len > 0)
    regions.push_back({"filter", footer->filter_block_offset,
                       footer->filter_block_offset + footer->filter_block_frame_len});
  return regions;
}

void flip(const fs::path& file, uint64_t at, uint8_t mask) {
  std::string bytes = morvex::testing::read_file(file);
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  morvex::testing::write_file(file, bytes);
}

// What the sweep saw, for the summary and to prove it met both outcomes.
struct Tally {
  int right = 0;
  int corruption = 0;
};

// A failed read must be the corruption error and say so.
void expect_corruption(const StorageApiError& error, const std::string& where, Tally& tally) {
  ++tally.corruption;
  EXPECT_EQ(error.kind(), StorageApiError::Kind::RecoveryDegraded) << where << ": " << error.debug_string();
  EXPECT_EQ(error.code(), "failed_precondition.storage_api.recovery_degraded") << where;
  EXPECT_NE(error.to_string().find("corrupt"), std::string::npos) << where << ": " << error.to_string();
}

bool row_is(const StorageReadRow& row, int i) {
  return !row.is_tombstone && row.key == test::bytes_of(key_of(i)) && row.value == test::bytes_of(value_of(i));
}

void read_everything(const StorageRuntime& runtime, const std::string& where, Tally& tally) {
  for (int i = 0; i < kRows; i += 5) {
    auto read = runtime.read_point(
        PointReadRequest{std::nullopt, {testing::kSpace}, test::bytes_of(key_of(i)), seeded_branch()});
    if (!read) {
      expect_corruption(read.error(), where + " point " + key_of(i), tally);
    } else {
      ++tally.right;
      EXPECT_TRUE(*read && row_is(**read, i)) << where << " point " << key_of(i) << " answered a wrong row";
    }
  }
  for (int i = 1; i < kRows; i += 37) {
    auto range = ScanRange::create(test::bytes_of(key_of(i)), std::nullopt);
    ASSERT_TRUE(range.has_value());
    auto seek = runtime.scan_range(ScanReadRequest{4, std::nullopt, {testing::kSpace}, *range, seeded_branch()});
    if (!seek) {
      expect_corruption(seek.error(), where + " seek " + key_of(i), tally);
      continue;
    }
    ++tally.right;
    ASSERT_EQ(seek->rows.size(), 4u) << where << " seek " << key_of(i);
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(row_is(seek->rows[j], i + j)) << where << " seek " << key_of(i);
  }
  auto scan = runtime.scan_range(ScanReadRequest{std::nullopt, std::nullopt, {testing::kSpace}, ScanRange(), seeded_branch()});
  if (!scan) {
    expect_corruption(scan.error(), where + " scan", tally);
    return;
  }
  ++tally.right;
  ASSERT_EQ(scan->rows.size(), static_cast<size_t>(kRows)) << where << " scan";
  for (int i = 0; i < kRows; ++i) EXPECT_TRUE(row_is(scan->rows[i], i)) << where << " scan row " << i;
}

TEST(StorageRuntimeTableDamageTest, EveryFlipInEveryRegionReadsRightOrIsNamedCorruption) {
  morvex::testing::ScopedTempDir base;
  const fs::path closed = base.path() / "closed";
  build(closed);
  if (HasFatalFailure()) return;
  const std::vector<fs::path> tables = table_files(closed);
  ASSERT_GE(tables.size(), 2u);

  std::mt19937_64 rng(20261215);
  Tally before_open, under_open;
  int trial = 0;
  for (const fs::path& table : tables) {
    const std::string bytes = morvex::testing::read_file(closed / table);
    for (const Region& region : regions_of(bytes)) {
      ASSERT_LT(region.begin, region.end) << region.name;
      for (int k = 0; k < kFlipsPerRegion; ++k) {
        const uint64_t at = region.begin + rng() % (region.end - region.begin);
        const auto mask = static_cast<uint8_t>(1u << (rng() % 8));
        for (const bool after_open : {false, true}) {
          const std::string where = table.filename().string().substr(0, 24) + " " + region.name + " byte " +
                                    std::to_string(at) + (after_open ? " under an open runtime" : " before open");
          SCOPED_TRACE(where);
          const fs::path copy = base.path() / ("copy" + std::to_string(trial++));
          fs::copy(closed, copy, fs::copy_options::recursive);
          Tally& tally = after_open ? under_open : before_open;
          if (!after_open) flip(copy / table, at, mask);
          auto opened = open_durable_local_owned_with_options(copy.string(), options(kReopenBudget));
          if (!opened) {
            // Only the damage may stop the open, and it must be named.
            ASSERT_FALSE(after_open) << opened.error().debug_string();
            expect_corruption(opened.error(), where + " open", tally);
          } else {
            if (after_open) flip(copy / table, at, mask);
            read_everything(opened->runtime, where, tally);
          }
          if (HasFatalFailure()) return;
          fs::remove_all(copy);
        }
      }
    }
  }
  std::printf("before open: %d right, %d corruption; under an open runtime: %d right, %d corruption\n",
              before_open.right, before_open.corruption, under_open.right, under_open.corruption);
  // Both ways of meeting damage were exercised.
  EXPECT_GT(before_open.corruption, 0);
  EXPECT_GT(under_open.corruption, 0);
}

}  // namespace
}  // namespace storage_runtime_table_damage_test
}  // namespace morvex::storage::api
