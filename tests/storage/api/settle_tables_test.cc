// What a settle (an explicit flush, then a compaction to a fixed point) leaves
// behind on a durable directory whose background only queues work, so every
// flush and compaction is the explicit one and the outcome is deterministic:
// a flush taken over a backlog of frozen memtables leaves none in memory, and
// the tables the compactions rewrite and move between levels read as a seeded
// model says, with the same table layout after a reopen.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/seeded_key_model.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace settle_tables_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kKeys = 400;

using morvex::storage::api::testing::SeededCommitShape;
using morvex::storage::api::testing::SeededKeyModel;
using morvex::storage::api::testing::small_budget_options;

constexpr SeededCommitShape kShape{.max_rows = 4, .delete_one_in = 6, .min_value_bytes = 60, .value_spread = 300};

// Table identities per level, the shape a published manifest must give back.
using Layout = std::vector<std::vector<std::string>>;

// Background tasks are queued and never run: nothing flushes or compacts
// behind the test's back, and a small budget rotates memtables often.
StorageOpenOptions queued_only() {
  StorageOpenOptions options = small_budget_options(StorageBackgroundMode::Queued);
  options.background_worker_count = 1;
  return options;
}

MaintenanceSummary maintain(const StorageRuntime& runtime, StorageMaintenanceKind kind) {
  auto summary = runtime.maintenance(StorageMaintenanceRequest{SeededKeyModel::branch(), kind});
  EXPECT_TRUE(summary.has_value()) << summary.error().to_string();
  if (!summary.has_value()) return {};
  EXPECT_FALSE(summary->recovery_health_state.has_value()) << debug_string(*summary);
  return *summary;
}

branch::BranchReadView view_of(const StorageRuntime& runtime) {
  auto view = runtime.read_view_for_branch(SeededKeyModel::branch());
  EXPECT_TRUE(view.has_value()) << view.error().to_string();
  return std::move(view).value();
}

Layout layout_of(const StorageRuntime& runtime) {
  Layout layout;
  const branch::BranchReadView view = view_of(runtime);
  for (const auto& level : view.levels()) {
    layout.emplace_back();
    for (const auto& table : level) layout.back().push_back(table.facts().identity().str());
  }
  while (!layout.empty() && layout.back().empty()) layout.pop_back();
  return layout;
}

TEST(SettleTablesTest, OneFlushOverAFrozenBacklogLeavesEveryRowInTables) {
  morvex::testing::ScopedTempDir dir;
  std::mt19937_64 random(41);
  SeededKeyModel model(kSpace, kKeys, kShape);
  auto opened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  // Commits until a memtable waits frozen (the budget holds no second one),
  // then a few rows into the active one: the flush's rotation makes two.
  for (int c = 0; c < 20'000 && view_of(runtime).frozen().empty(); ++c) model.commit(runtime, random);
  ASSERT_EQ(view_of(runtime).frozen().size(), 1u);
  for (int c = 0; c < 10; ++c) ASSERT_TRUE(model.commit(runtime, random));

  const MaintenanceSummary flushed = maintain(runtime, StorageMaintenanceKind::Flush);
  EXPECT_EQ(flushed.status, lifecycle::MaintenanceOutcomeStatus::Completed);
  const branch::BranchReadView after = view_of(runtime);
  EXPECT_TRUE(after.frozen().empty());
  EXPECT_EQ(after.active().len(), 0u);
  model.expect_matches(runtime, "flushed");

  // Nothing left to flush is a deferral, as before.
  EXPECT_EQ(maintain(runtime, StorageMaintenanceKind::Flush).status, lifecycle::MaintenanceOutcomeStatus::Deferred);
  ASSERT_TRUE(runtime.close().has_value());
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  model.expect_matches(reopened->runtime, "reopened");
}

TEST(SettleTablesTest, RewritesAndLevelMovesMatchTheModelAndSurviveAReopen) {
  morvex::testing::ScopedTempDir dir;
  std::mt19937_64 random(43);
  SeededKeyModel model(kSpace, kKeys, kShape);
  Layout settled;
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    // Each round adds level-0 tables over what earlier rounds compacted, so
    // later drains both rewrite overlapping tables and move the rest down.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (int c = 0; c < 600; ++c) model.commit(runtime, random);
      maintain(runtime, StorageMaintenanceKind::Flush);
      const MaintenanceSummary compacted = maintain(runtime, StorageMaintenanceKind::Compaction);
      EXPECT_EQ(compacted.status, lifecycle::MaintenanceOutcomeStatus::Completed) << debug_string(compacted);
      EXPECT_GT(compacted.unit_count, 1u);
      // A drain to the fixed point leaves tables in the last level only.
      const Layout layout = layout_of(runtime);
      ASSERT_FALSE(layout.empty());
      for (size_t level = 0; level + 1 < layout.size(); ++level) EXPECT_TRUE(layout[level].empty()) << level;
      ASSERT_NO_FATAL_FAILURE(model.expect_matches(runtime, "settled"));
    }
    settled = layout_of(runtime);
    ASSERT_TRUE(runtime.close().has_value());
  }
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  EXPECT_EQ(layout_of(reopened->runtime), settled);
  model.expect_matches(reopened->runtime, "reopened");
}

}  // namespace
}  // namespace settle_tables_test
}  // namespace morvex::storage::api
