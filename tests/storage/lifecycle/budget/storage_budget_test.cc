/*
 * Pins down the numbers and rules of the storage budget: the default split, the split derived from
 * a total by storage mode, validation with its error texts, and the arithmetic of a pool check.
 * validate, from_parts and the ledger's create are run over the same table of budgets and must
 * agree, so a rule changed in only one of them shows up. The pool check is called directly with
 * hand-made usage figures, which allows values near the end of the range that reservations could
 * not reach.
 */
#include "storage/lifecycle/budget/storage_budget.h"

#include <string>

#include <gtest/gtest.h>

#include "storage/lifecycle/budget/storage_budget_ledger.h"

namespace morvex::storage::lifecycle {
namespace storage_budget_test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string outcome(const LifecycleResult<void>& result) { return result.has_value() ? "ok" : result.error().to_string(); }

// A budget whose pools sum exactly to its total.
StorageRuntimeBudget exact_budget() {
  // Seven pools of 100 bytes leave no slack, so raising one pool by a single byte breaks the
  // total; lowering a pool to zero cannot, which keeps those cases free of a second error.
  return StorageRuntimeBudget{.total_bytes = 700,
                              .block_cache_bytes = 100,
                              .table_reader_bytes = 100,
                              .active_mutable_bytes = 100,
                              .frozen_mutable_bytes = 100,
                              .maintenance_queue_bytes = 100,
                              .generated_artifact_bytes = 100,
                              .manifest_catalog_bytes = 100,
                              .max_open_readers = 2,
                              .max_frozen_tables = 2,
                              .max_pending_maintenance_tasks = 2};
}

TEST(StorageRuntimeBudgetTest, DefaultIsTheDurableSplitOf512MiB) {
  const StorageRuntimeBudget d = StorageRuntimeBudget::default_budget();
  // The pools add up to 497 of the 512 MiB, so a sum below the total is valid. The shares are
  // block cache 15/32, readers 1/16, active 1/8, frozen 5/32, queue 1/512, artifacts 1/8 and
  // manifest 1/32.
  EXPECT_EQ(d.total_bytes, 536'870'912u);
  EXPECT_EQ(d.block_cache_bytes, 251'658'240u);
  EXPECT_EQ(d.table_reader_bytes, 33'554'432u);
  EXPECT_EQ(d.active_mutable_bytes, 67'108'864u);
  EXPECT_EQ(d.frozen_mutable_bytes, 83'886'080u);
  EXPECT_EQ(d.maintenance_queue_bytes, 1'048'576u);
  EXPECT_EQ(d.generated_artifact_bytes, 64 * kMiB);
  EXPECT_EQ(d.manifest_catalog_bytes, 16'777'216u);
  EXPECT_EQ(d.max_open_readers, 65'536u);
  EXPECT_EQ(d.max_frozen_tables, 1'024u);
  EXPECT_EQ(d.max_pending_maintenance_tasks, 1'024u);
  EXPECT_EQ(outcome(d.validate()), "ok");
  EXPECT_EQ(StorageRuntimeBudget::derived_from_total(512 * kMiB, StorageMode::DurableLocalAlways).value(), d);
}

TEST(StorageRuntimeBudgetTest, DerivedFromATotalByMode) {
  auto cache = StorageRuntimeBudget::derived_from_total(100 * kMiB, StorageMode::Cache).value();
  // Of 100 MiB, which is 104857600 bytes, cache mode gives 2% to the block cache and 40% to the
  // active pool; durable mode gives 15/32 and 1/8.
  EXPECT_EQ(cache.block_cache_bytes, 2'097'152u);
  EXPECT_EQ(cache.active_mutable_bytes, 41'943'040u);
  auto durable = StorageRuntimeBudget::derived_from_total(100 * kMiB, StorageMode::DurableLocalStandard).value();
  EXPECT_EQ(durable.block_cache_bytes, 49'152'000u);
  EXPECT_EQ(durable.active_mutable_bytes, 13'107'200u);
  // Products are formed wide: the largest total still splits exactly.
  auto huge = StorageRuntimeBudget::derived_from_total(UINT64_MAX, StorageMode::DurableLocalStandard).value();
  // A 64-bit product would wrap, since UINT64_MAX * 15 needs four more bits; multiplying in 128
  // bits and dividing afterwards gives the exact quotient, rounded down.
  EXPECT_EQ(huge.block_cache_bytes, static_cast<uint64_t>((static_cast<unsigned __int128>(UINT64_MAX) * 15) / 32));

  // 512 is the smallest durable total that works: the queue gets 1/512 of it, which is one byte.
  // At 511 the share rounds down to zero and the budget is refused.
  EXPECT_TRUE(StorageRuntimeBudget::derived_from_total(512, StorageMode::DurableLocalStandard).has_value());
  auto tiny = StorageRuntimeBudget::derived_from_total(511, StorageMode::DurableLocalStandard);
  ASSERT_FALSE(tiny.has_value());
  EXPECT_EQ(tiny.error().to_string(), "invalid lifecycle config storage_budget.maintenance_queue_bytes: must be nonzero");
  // 2% of 49 rounds to zero for the block cache, which is legal, so the error names the queue pool
  // instead.
  auto tiny_cache = StorageRuntimeBudget::derived_from_total(49, StorageMode::Cache);
  ASSERT_FALSE(tiny_cache.has_value());
  EXPECT_EQ(tiny_cache.error().field(), "storage_budget.maintenance_queue_bytes");
}

TEST(StorageRuntimeBudgetTest, ValidationNamesTheFirstBadField) {
  auto with = [](auto change) {
    StorageRuntimeBudget b = exact_budget();
    change(b);
    return b;
  };
  using B = StorageRuntimeBudget;
  // The order of checks shows in the cases. A zero total is named before the sum of 700 is
  // compared with it, and zeros are reported in field order, frozen before manifest, whatever
  // order the lambda sets them in. The sum itself is guarded: UINT64_MAX - 50 plus the next 100
  // already wraps and is reported as an overflow, not as exceeding the total.
  struct Case {
    const char* label;
    StorageRuntimeBudget budget;
    std::string message;
  } cases[] = {
      {"pools sum to the total", exact_budget(), "ok"},
      {"no block cache", with([](B& b) { b.block_cache_bytes = 0; }), "ok"},
      {"one byte over", with([](B& b) { b.manifest_catalog_bytes = 101; }),
       "invalid lifecycle config storage_budget.total_bytes: pool byte sum exceeds total"},
      {"sum overflows", with([](B& b) { b.total_bytes = UINT64_MAX; b.block_cache_bytes = UINT64_MAX - 50; }),
       "invalid lifecycle config storage_budget.total_bytes: pool byte sum overflowed"},
      {"zero total", with([](B& b) { b.total_bytes = 0; }),
       "invalid lifecycle config storage_budget.total_bytes: must be nonzero"},
      {"zero reader pool", with([](B& b) { b.table_reader_bytes = 0; }),
       "invalid lifecycle config storage_budget.table_reader_bytes: must be nonzero"},
      {"two zeros name the first", with([](B& b) { b.manifest_catalog_bytes = 0; b.frozen_mutable_bytes = 0; }),
       "invalid lifecycle config storage_budget.frozen_mutable_bytes: must be nonzero"},
      {"zero active pool", with([](B& b) { b.active_mutable_bytes = 0; }),
       "invalid lifecycle config storage_budget.active_mutable_bytes: must be nonzero"},
      {"zero queue pool", with([](B& b) { b.maintenance_queue_bytes = 0; }),
       "invalid lifecycle config storage_budget.maintenance_queue_bytes: must be nonzero"},
      {"zero manifest pool", with([](B& b) { b.manifest_catalog_bytes = 0; }),
       "invalid lifecycle config storage_budget.manifest_catalog_bytes: must be nonzero"},
      {"zero generated", with([](B& b) { b.generated_artifact_bytes = 0; }),
       "invalid lifecycle config storage_budget.generated_artifact_bytes: must be nonzero"},
      {"zero readers", with([](B& b) { b.max_open_readers = 0; }),
       "invalid lifecycle config storage_budget.max_open_readers: must be nonzero"},
      {"zero frozen count", with([](B& b) { b.max_frozen_tables = 0; }),
       "invalid lifecycle config storage_budget.max_frozen_tables: must be nonzero"},
      {"zero pending", with([](B& b) { b.max_pending_maintenance_tasks = 0; }),
       "invalid lifecycle config storage_budget.max_pending_maintenance_tasks: must be nonzero"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.budget.validate()), c.message) << c.label;
    const B& b = c.budget;
    auto built = B::from_parts(b.total_bytes, b.block_cache_bytes, b.table_reader_bytes, b.active_mutable_bytes,
                               b.frozen_mutable_bytes, b.maintenance_queue_bytes, b.generated_artifact_bytes,
                               b.manifest_catalog_bytes, b.max_open_readers, b.max_frozen_tables,
                               b.max_pending_maintenance_tasks);
    EXPECT_EQ(built.has_value() ? "ok" : built.error().to_string(), c.message) << c.label;
    if (built.has_value()) {
      EXPECT_EQ(*built, b);
    }
    // Creation fails for each budget in the table that validate refuses, so no ledger is made with
    // limits that break these rules.
    auto ledger = StorageBudgetLedger::create(b);
    EXPECT_EQ(ledger.has_value(), c.message == "ok") << c.label;
  }
}

TEST(StorageBudgetCheckTest, RefusalsCarryTheFigures) {
  const StorageRuntimeBudget d = StorageRuntimeBudget::default_budget();
  StorageBudgetUsage usage;
  // The figures put the cases next to an edge. Readers stand at 65535 of 65536, so a count of 1
  // passes and 2 does not; 32 MiB - 9 on top of the 10 used is one byte too many. For the manifest
  // pool UINT64_MAX - 1 plus 2 wraps, and the overflow text replaces the caller's reason.
  usage.used_bytes[pool_index(StorageBudgetPool::TableReader)] = 10;
  usage.used_count[pool_index(StorageBudgetPool::TableReader)] = 65'535;
  usage.used_bytes[pool_index(StorageBudgetPool::ManifestCatalog)] = UINT64_MAX - 1;
  usage.used_count[pool_index(StorageBudgetPool::GeneratedArtifact)] = UINT64_MAX;
  struct Case {
    StorageBudgetPool pool;
    uint64_t bytes;
    uint64_t count;
    std::string message;
  } cases[] = {
      {StorageBudgetPool::GeneratedArtifact, 64 * kMiB, 0, "ok"},
      {StorageBudgetPool::TableReader, 100, 1, "ok"},
      {StorageBudgetPool::TableReader, 100, 2,
       "storage budget exceeded for table_reader: requested 100 bytes/2 count, used 10 bytes/65535 count, "
       "limit 33554432 bytes/65536 count: caller reason"},
      {StorageBudgetPool::TableReader, 32 * kMiB - 9, 1,
       "storage budget exceeded for table_reader: requested 33554423 bytes/1 count, used 10 bytes/65535 count, "
       "limit 33554432 bytes/65536 count: caller reason"},
      {StorageBudgetPool::ManifestCatalog, 2, 1,
       "storage budget exceeded for manifest_catalog: requested 2 bytes/1 count, used 18446744073709551614 "
       "bytes/0 count, limit 16777216 bytes: budget byte accounting overflow"},
      // The count sum is guarded for every pool, counted or not.
      {StorageBudgetPool::GeneratedArtifact, 0, 1,
       "storage budget exceeded for generated_artifact: requested 0 bytes/1 count, used 0 bytes/"
       "18446744073709551615 count, limit 67108864 bytes: budget count accounting overflow"},
  };
  for (const auto& c : cases) {
    // A granted check charges nothing: after the 100 reader bytes pass, the next refusal still
    // shows 10 used, so the cases do not affect one another.
    auto result = budget::check_available(d, usage, c.pool, c.bytes, c.count, "caller reason");
    EXPECT_EQ(outcome(result), c.message);
    if (!result.has_value()) {
      EXPECT_EQ(result.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
      EXPECT_EQ(result.error().code(), "resource_exhausted.lifecycle.storage_budget");
      EXPECT_EQ(result.error().pool(), c.pool);
      EXPECT_EQ(result.error().requested_bytes(), c.bytes);
    }
  }
}

}  // namespace
}  // namespace storage_budget_test
}  // namespace morvex::storage::lifecycle
