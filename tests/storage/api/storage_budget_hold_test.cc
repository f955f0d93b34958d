// A durable database under a tiny memory budget, over a real directory: while
// a seeded workload writes several times the block cache's capacity, flushes
// and compacts, the memory the runtime accounts for stays within the budget,
// the block cache within its pool, and every row read back after its block
// was evicted (or never cached) is the row that was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_budget_hold_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kBudgetBytes = uint64_t{4} << 20;
constexpr int kKeys = 2'400;
constexpr int kRowsPerCommit = 40;

core::BranchId seeded() { return lifecycle::StorageSeededBranch::default_branch_id(); }
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string key_name(int i) { return "key-" + std::to_string(100'000 + i); }

// What the runtime accounts for and what its block cache holds, read under the runtime lock.
struct Accounted {
  uint64_t runtime_memory = 0;
  uint64_t cache_resident = 0;
  uint64_t cache_capacity = 0;
  uint64_t total = 0;
};

Accounted accounted(const StorageRuntime& runtime) {
  const DurableRuntimeSlot* slot = runtime.state().durable_slot();
  if (slot == nullptr) return {};
  auto& guarded = *slot->runtime();
  std::lock_guard lock(guarded.mutex);
  const auto& ledger = guarded.runtime.budget_ledger();
  const auto& cache = guarded.runtime.branch_parts().table_objects.block_cache();
  return Accounted{ledger.runtime_memory_bytes(), cache ? cache->resident_bytes() : 0,
                   ledger.budget().block_cache_bytes, ledger.budget().total_bytes};
}

void maintain(StorageRuntime& runtime, StorageMaintenanceKind kind) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto done = runtime.maintenance(StorageMaintenanceRequest{seeded(), kind});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    if (done->status != lifecycle::MaintenanceOutcomeStatus::Deferred) return;
  }
  FAIL() << "maintenance stayed deferred";
}

TEST(StorageBudgetHoldTest, AccountedMemoryStaysWithinTheBudgetAndEvictedRowsReadBackRight) {
  morvex::testing::ScopedTempDir dir;
  StorageOpenOptions options = testing::inline_background_options(StorageOpenMode::DurableLocalStandard);
  options.memory_budget_bytes = kBudgetBytes;
  auto opened = open_durable_local_owned_with_options(dir.path() / "db", options);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;

  // Values of 300 to 1,500 bytes, some keys written twice and some deleted,
  // so several times the cache's capacity passes through it.
  std::mt19937 random(4040);
  std::map<std::string, std::optional<std::string>> model;
  std::vector<int> order(kKeys);
  for (int i = 0; i < kKeys; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (int round = 0; round < 2; ++round) {
    for (size_t at = 0; at < order.size(); at += kRowsPerCommit) {
      std::vector<commit::CommitMutation> mutations;
      for (size_t i = at; i < std::min(order.size(), at + kRowsPerCommit); ++i) {
        const std::string key = key_name(order[i]);
        if (round == 1 && random() % 3 != 0) continue;
        if (round == 1 && random() % 4 == 0) {
          mutations.push_back(commit::CommitDelete{StorageSpaceId(kSpace), bytes(key)});
          model[key] = std::nullopt;
          continue;
        }
        std::string value = key + ":" + std::to_string(random()) + ":";
        value.append(300 + random() % 1'200, static_cast<char>('a' + random() % 26));
        mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(key), bytes(value), std::nullopt});
        model[key] = std::move(value);
      }
      if (mutations.empty()) continue;
      auto batch = commit::CommitRequest::create(seeded(), std::move(mutations), commit::CommitOptions{});
      ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
      auto committed = runtime.commit(*batch);
      ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
      const Accounted now = accounted(runtime);
      ASSERT_LE(now.runtime_memory, now.total) << "after a commit of round " << round << " at " << at;
      ASSERT_LE(now.cache_resident, now.cache_capacity);
    }
  }
  maintain(runtime, StorageMaintenanceKind::Flush);
  maintain(runtime, StorageMaintenanceKind::Compaction);

  // Every key twice in shuffled order: the second pass meets blocks the first evicted.
  uint64_t peak_resident = 0;
  for (int pass = 0; pass < 2; ++pass) {
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) {
      const std::string key = key_name(i);
      auto row = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(key), seeded()});
      ASSERT_TRUE(row.has_value()) << key << ": " << row.error().to_string();
      const std::optional<std::string>& want = model.at(key);
      const bool live = row->has_value() && !(*row)->is_tombstone;
      ASSERT_EQ(live, want.has_value()) << key;
      if (!live) continue;
      ASSERT_TRUE((*row)->value.has_value()) << key;
      ASSERT_EQ(std::string((*row)->value->begin(), (*row)->value->end()), *want) << key;
    }
    const Accounted now = accounted(runtime);
    EXPECT_LE(now.runtime_memory, now.total) << "after read pass " << pass;
    EXPECT_LE(now.cache_resident, now.cache_capacity) << "after read pass " << pass;
    peak_resident = std::max(peak_resident, now.cache_resident);
  }
  // The reads filled the cache to the point of evicting: the checks above were not vacuous.
  EXPECT_GT(peak_resident, accounted(runtime).cache_capacity / 2);
}

}  // namespace
}  // namespace storage_budget_hold_test
}  // namespace morvex::storage::api
