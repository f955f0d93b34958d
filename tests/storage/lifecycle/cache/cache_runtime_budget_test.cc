// An in-memory runtime fed three times its memory budget: it must refuse the
// commit that would pass the budget with the budget's own refusal, keep every
// row it accepted readable, keep the ledger within its pools, and hold the
// process's resident memory to the budget plus a stated overhead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/cache/cache_runtime_fixture.h"
#include "storage/lifecycle/storage_mode.h"

namespace morvex::test::cache_runtime {
namespace {

using storage::lifecycle::MaintenanceTaskRequest;
using storage::lifecycle::StorageBudgetPool;
using storage::lifecycle::StorageMode;

// Resident bytes of this process, from /proc/self/statm.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size_pages = 0, resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

constexpr uint64_t kValueBytes = 4000;

std::string key_for(uint64_t n) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(n * 0x9E3779B97F4A7C15ull));
  return buffer;
}

std::string value_for(uint64_t n) {
  std::string value(kValueBytes, static_cast<char>('a' + n % 26));
  value.replace(0, std::to_string(n).size(), std::to_string(n));
  return value;
}

void expect_ledger_within_pools(const LifecycleCacheRuntime& runtime) {
  const auto snapshot = runtime.ledger().snapshot();
  for (const auto& pool : snapshot.pools) {
    // Unsigned counters: a release below zero would show as a huge value.
    ASSERT_LE(pool.used_bytes, pool.limit_bytes) << name(pool.pool);
    if (pool.limit_count) {
      ASSERT_LE(pool.used_count, *pool.limit_count) << name(pool.pool);
    }
  }
  ASSERT_LE(runtime.ledger().total_used_bytes(), snapshot.budget.total_bytes);
}

TEST(CacheRuntimeBudget, AWorkloadPastTheBudgetIsRefusedAndMemoryStaysWithinIt) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kBudget = 2ull << 20;  // the sanitizer build is several times slower
#else
  constexpr uint64_t kBudget = 4ull << 20;
#endif
  // What the process may hold beyond the budget. The ledger counts a table
  // by its encoded size, while an in-memory table holds its rows decoded
  // (separate key and value allocations, the bloom filter), and a flush
  // briefly holds the encoded bytes and the decoded rows together; the
  // allocator keeps freed blocks resident. Stated overhead: one and a half
  // budgets plus 4 MiB; measured about 10.5 MiB of growth for this 4 MiB
  // budget (2.6 times the budget).
  [[maybe_unused]] constexpr uint64_t kOverhead = kBudget * 3 / 2 + (4ull << 20);
  constexpr uint64_t kRowsPerBatch = 8;
  const uint64_t workload_rows = 3 * kBudget / kValueBytes;

  const uint64_t rss_before = resident_bytes();
  LifecycleCacheRuntime runtime =
      open_runtime(storage::lifecycle::StorageRuntimeBudget::derived_from_total(kBudget, StorageMode::Cache).value());

  uint64_t accepted_rows = 0;
  uint64_t refusals = 0;
  uint64_t peak_rss = 0;
  for (uint64_t row = 0; row < workload_rows; row += kRowsPerBatch) {
    std::vector<storage::commit::CommitMutation> mutations;
    for (uint64_t n = row; n < row + kRowsPerBatch; ++n) mutations.push_back(put(seeded(), key_for(n), value_for(n)));
    auto committed = runtime.execute_cache_commit(batch(seeded(), std::move(mutations)), std::nullopt);
    if (committed) {
      ASSERT_EQ(refusals, 0u) << "a commit was accepted after the budget refused one";
      accepted_rows = row + kRowsPerBatch;
    } else {
      const LifecycleError& e = committed.error();
      ASSERT_EQ(e.kind(), LifecycleError::Kind::StorageBudgetExceeded) << e.to_string();
      EXPECT_EQ(e.pool(), StorageBudgetPool::ActiveMutable);
      EXPECT_EQ(e.reason(), "commit would exceed the database memory budget");
      ++refusals;
    }
    // The queued maintenance the commit asked for runs too, as a drain would.
    (void)runtime.schedule_post_commit_maintenance_for_branch(seeded());
    while (true) {
      auto ran = runtime.run_next_flush_maintenance();
      if (!ran || !*ran) break;
    }
    expect_ledger_within_pools(runtime);
    if (row % 256 == 0) peak_rss = std::max(peak_rss, resident_bytes());
  }
  peak_rss = std::max(peak_rss, resident_bytes());

  // The budget held the workload back well before its end...
  EXPECT_GT(refusals, 0u);
  EXPECT_GT(accepted_rows, 0u);
  EXPECT_LT(accepted_rows * kValueBytes, 2 * kBudget);
  // ...and what it accepted is all there.
  const auto view = published(runtime, seeded());
  ASSERT_NE(view, nullptr);
  const uint64_t version = runtime.published_visible_version()->load();
  for (uint64_t n = 0; n < accepted_rows; n += 7) {
    ASSERT_EQ(value_in(*view, seeded(), key_for(n), version), value_for(n)) << n;
  }
  ASSERT_EQ(value_in(*view, seeded(), key_for(accepted_rows), version), std::nullopt);

#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory and quarantine of freed blocks make the
  // process's resident size say nothing about the runtime's.
  (void)rss_before;
#else
  EXPECT_LE(peak_rss - std::min(peak_rss, rss_before), kBudget + kOverhead)
      << "resident growth " << (peak_rss - rss_before) / 1024 << " KiB";
#endif
}

}  // namespace
}  // namespace morvex::test::cache_runtime
