// What a settle (an explicit flush, then a compaction to a fixed point) leaves
// behind on a durable directory whose background only queues work, so every
// flush and compaction is the explicit one and the outcome is deterministic:
// a flush taken over a backlog of frozen memtables leaves none in memory, and
// the tables the compactions rewrite and move between levels read as a seeded
// model says, with the same table layout after a reopen.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/api_commit_batch.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace settle_tables_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kKeys = 400;

using Model = std::map<uint64_t, std::vector<uint8_t>>;
// Table identities per level, the shape a published manifest must give back.
using Layout = std::vector<std::vector<std::string>>;

const core::BranchId& seeded() {
  static const core::BranchId id = lifecycle::StorageSeededBranch::default_branch_id();
  return id;
}

std::vector<uint8_t> key_bytes(uint64_t key) {
  const std::string text = "k" + std::to_string(key);
  return {text.begin(), text.end()};
}

// Background tasks are queued and never run: nothing flushes or compacts
// behind the test's back, and a small budget rotates memtables often.
StorageOpenOptions queued_only() {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalStandard;
  options.memory_budget_bytes = uint64_t{2} << 20;
  options.background_mode = StorageBackgroundMode::Queued;
  options.background_worker_count = 1;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

// One seeded commit of one to four rows (about one in six a delete); false
// when the runtime refused it, which leaves the model as it was.
bool commit_seeded(StorageRuntime& runtime, std::mt19937_64& random, Model& model) {
  std::vector<commit::CommitMutation> mutations;
  Model next = model;
  std::map<uint64_t, bool> touched;
  const uint64_t rows = 1 + random() % 4;
  for (uint64_t r = 0; r < rows; ++r) touched[random() % kKeys] = random() % 6 == 0;
  for (const auto& [key, remove] : touched) {
    if (remove) {
      mutations.push_back(commit::CommitDelete{StorageSpaceId(kSpace), key_bytes(key)});
      next.erase(key);
    } else {
      std::vector<uint8_t> value(60 + random() % 300, static_cast<uint8_t>('a' + random() % 26));
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), key_bytes(key), value, std::nullopt});
      next[key] = std::move(value);
    }
  }
  auto batch = commit::CommitBatch::create(seeded(), std::move(mutations), commit::CommitOptions{});
  if (!batch.has_value() || !runtime.commit(*batch).has_value()) return false;
  model = std::move(next);
  return true;
}

MaintenanceSummary maintain(const StorageRuntime& runtime, StorageMaintenanceKind kind) {
  auto summary = runtime.maintenance(StorageMaintenanceRequest{seeded(), kind});
  EXPECT_TRUE(summary.has_value()) << summary.error().to_string();
  if (!summary.has_value()) return {};
  EXPECT_FALSE(summary->recovery_health_state.has_value()) << debug_string(*summary);
  return *summary;
}

void expect_model(const StorageRuntime& runtime, const Model& model, std::string_view when) {
  for (uint64_t key = 0; key < kKeys; ++key) {
    auto found = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, key_bytes(key), seeded()});
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    const auto it = model.find(key);
    const bool present = found->has_value() && (*found)->value.has_value();
    ASSERT_EQ(present, it != model.end()) << when << ": key " << key;
    if (present) ASSERT_EQ(*(*found)->value, it->second) << when << ": key " << key;
  }
}

branch::BranchReadView view_of(const StorageRuntime& runtime) {
  auto view = runtime.read_view_for_branch(seeded());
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
  Model model;
  auto opened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  // Commits until a memtable waits frozen (the budget holds no second one),
  // then a few rows into the active one: the flush's rotation makes two.
  for (int c = 0; c < 20'000 && view_of(runtime).frozen().empty(); ++c) commit_seeded(runtime, random, model);
  ASSERT_EQ(view_of(runtime).frozen().size(), 1u);
  for (int c = 0; c < 10; ++c) ASSERT_TRUE(commit_seeded(runtime, random, model));

  const MaintenanceSummary flushed = maintain(runtime, StorageMaintenanceKind::Flush);
  EXPECT_EQ(flushed.status, lifecycle::MaintenanceOutcomeStatus::Completed);
  const branch::BranchReadView after = view_of(runtime);
  EXPECT_TRUE(after.frozen().empty());
  EXPECT_EQ(after.active().len(), 0u);
  expect_model(runtime, model, "flushed");

  // Nothing left to flush is a deferral, as before.
  EXPECT_EQ(maintain(runtime, StorageMaintenanceKind::Flush).status, lifecycle::MaintenanceOutcomeStatus::Deferred);
  ASSERT_TRUE(runtime.close().has_value());
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  expect_model(reopened->runtime, model, "reopened");
}

TEST(SettleTablesTest, RewritesAndLevelMovesMatchTheModelAndSurviveAReopen) {
  morvex::testing::ScopedTempDir dir;
  std::mt19937_64 random(43);
  Model model;
  Layout settled;
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    // Each round adds level-0 tables over what earlier rounds compacted, so
    // later drains both rewrite overlapping tables and move the rest down.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (int c = 0; c < 600; ++c) commit_seeded(runtime, random, model);
      maintain(runtime, StorageMaintenanceKind::Flush);
      const MaintenanceSummary compacted = maintain(runtime, StorageMaintenanceKind::Compaction);
      EXPECT_EQ(compacted.status, lifecycle::MaintenanceOutcomeStatus::Completed) << debug_string(compacted);
      EXPECT_GT(compacted.unit_count, 1u);
      // A drain to the fixed point leaves tables in the last level only.
      const Layout layout = layout_of(runtime);
      ASSERT_FALSE(layout.empty());
      for (size_t level = 0; level + 1 < layout.size(); ++level) EXPECT_TRUE(layout[level].empty()) << level;
      ASSERT_NO_FATAL_FAILURE(expect_model(runtime, model, "settled"));
    }
    settled = layout_of(runtime);
    ASSERT_TRUE(runtime.close().has_value());
  }
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), queued_only());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  EXPECT_EQ(layout_of(reopened->runtime), settled);
  expect_model(reopened->runtime, model, "reopened");
}

}  // namespace
}  // namespace settle_tables_test
}  // namespace morvex::storage::api
