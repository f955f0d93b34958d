/*
 * Exercises the ledger that charges bytes and counts to budget pools: asking, reserving, releasing
 * and reading usage back. A granted reserve returns a reservation object that holds the charge
 * until release or its destructor gives it back, and copies of a ledger work on the same state.
 * The first two tests therefore alternate between original and copy, and the last one reserves and
 * releases from eight threads.
 */
#include "storage/lifecycle/budget/storage_budget_ledger.h"

#include <atomic>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace storage_budget_ledger_test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(StorageBudgetLedgerTest, ChecksRecordNothingAndCopiesShareState) {
  auto ledger = StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value();
  const StorageBudgetLedger copy = ledger;  // NOLINT: copies share one state
  // One byte above the 64 MiB pool, 67108865, is refused, and the exact size passes below. This
  // pool has no count limit, so the message prints none for the limit.
  auto over = ledger.check_available(StorageBudgetPool::GeneratedArtifact, 64 * kMiB + 1, 0,
                                     "flush artifact exceeds generated artifact budget");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(),
            "storage budget exceeded for generated_artifact: requested 67108865 bytes/0 count, used 0 bytes/0 count, "
            "limit 67108864 bytes: flush artifact exceeds generated artifact budget");
  EXPECT_TRUE(ledger.check_available(StorageBudgetPool::GeneratedArtifact, 64 * kMiB, 0, "r").has_value());
  // A check is a question, not a charge: asking again and again always fits.
  for (int i = 0; i < 100'000; i += 1000) {
    EXPECT_TRUE(copy.check_available(StorageBudgetPool::TableReader, 32 * kMiB, 1, "r").has_value());
  }
  EXPECT_EQ(ledger.usage(), StorageBudgetUsage{});

  auto held = copy.reserve(StorageBudgetPool::TableReader, 30 * kMiB, 1, "reader").value();
  // 30 MiB held plus 3 MiB asked is 33, over the 32 MiB pool; the count of 2 would fit easily, so
  // the bytes cause the refusal.
  auto refused = ledger.check_available(StorageBudgetPool::TableReader, 3 * kMiB, 1, "table manifest recovery reader exceeds storage budget");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().used_bytes(), 30 * kMiB);
  EXPECT_EQ(refused.error().used_count(), 1u);
  EXPECT_EQ(refused.error().limit_count(), 65'536u);

  // Runtime memory enters the total but belongs to no pool: usage is empty again after the release
  // below although 5 is still set.
  ledger.set_runtime_memory_bytes(5);
  EXPECT_EQ(copy.total_used_bytes(), 30 * kMiB + 5);
  StorageBudgetSnapshot snap = copy.snapshot();
  EXPECT_EQ(snap.budget, StorageRuntimeBudget::default_budget());
  EXPECT_EQ(snap.pools[1], (StorageBudgetPoolUsage{StorageBudgetPool::TableReader, 30 * kMiB, 32 * kMiB, 1, 65'536}));
  EXPECT_EQ(snap.pools[5], (StorageBudgetPoolUsage{StorageBudgetPool::GeneratedArtifact, 0, 64 * kMiB, 0, std::nullopt}));
  EXPECT_EQ(snap.pools[3].limit_count, 1'024u);
  EXPECT_EQ(snap.pools[4].limit_count, 1'024u);
  for (size_t i = 0; i < snap.pools.size(); ++i) EXPECT_EQ(snap.pools[i].pool, kStorageBudgetPools[i]);

  held.release();
  held.release();  // a second release gives nothing back twice
  EXPECT_EQ(ledger.usage(), StorageBudgetUsage{});
  ledger.set_runtime_memory_bytes(UINT64_MAX);
  // The reservation is granted with runtime memory at the maximum, since pool checks ignore it. It
  // must stay in a named variable: its one byte is what pushes the sum past UINT64_MAX.
  auto reserved = ledger.reserve(StorageBudgetPool::ManifestCatalog, 1, 1, "m").value();
  EXPECT_EQ(ledger.total_used_bytes(), UINT64_MAX) << "saturates";
}

// The total follows every reservation and release in every pool, the
// runtime memory added on top, as a copy of the ledger sees it too.
TEST(StorageBudgetLedgerTest, TotalUsedFollowsReservationsAndReleases) {
  auto ledger = StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value();
  const StorageBudgetLedger copy = ledger;  // NOLINT: copies share one state
  EXPECT_EQ(copy.total_used_bytes(), 0u);
  ledger.set_runtime_memory_bytes(7);
  auto reader = ledger.reserve(StorageBudgetPool::TableReader, 3 * kMiB, 1, "reader").value();
  auto artifact = copy.reserve(StorageBudgetPool::GeneratedArtifact, 5 * kMiB, 0, "artifact").value();
  EXPECT_EQ(copy.total_used_bytes(), 8 * kMiB + 7);
  reader.release();
  EXPECT_EQ(copy.total_used_bytes(), 5 * kMiB + 7);
  {
    // The move hands the 5 MiB over without charging it twice, and the emptied source must not
    // release it again later. With 7 of runtime memory and 11 for the manifest the total is 5 MiB
    // + 18.
    auto moved = std::move(artifact);
    auto manifest = ledger.reserve(StorageBudgetPool::ManifestCatalog, 11, 1, "manifest").value();
    EXPECT_EQ(ledger.total_used_bytes(), 5 * kMiB + 18);
  }  // both given back by their destructors
  EXPECT_EQ(copy.total_used_bytes(), 7u);
  ledger.set_runtime_memory_bytes(0);
  EXPECT_EQ(ledger.total_used_bytes(), 0u);
}

// Many threads reserving and releasing at once: the pool's usage stays within
// its byte and count limits at every moment, and returns to zero at the end.
TEST(StorageBudgetLedgerTest, ConcurrentReservationsNeverExceedTheLimits) {
  StorageRuntimeBudget b = StorageRuntimeBudget::default_budget();
  // Requests run from 1 to 3000 bytes with one table each, so four large ones can overrun 10000
  // bytes and a seventh small one overruns the count: either limit can refuse.
  b.frozen_mutable_bytes = 10'000;
  b.max_frozen_tables = 6;
  auto ledger = StorageBudgetLedger::create(b).value();

  constexpr int kThreads = 8;
  constexpr int kRounds = 3'000;
  std::atomic<uint64_t> granted{0}, refused{0}, violations{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(1234 + t);
      // Start together so the reservations really overlap.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      std::vector<StorageBudgetReservation> held;
      for (int round = 0; round < kRounds; ++round) {
        if (!held.empty() && (rng() % 3 == 0 || held.size() > 7)) {
          held.erase(held.begin() + static_cast<long>(rng() % held.size()));  // releases it
          continue;
        }
        auto reservation = ledger.reserve(StorageBudgetPool::FrozenMutable, 1 + rng() % 3'000, 1, "frozen");
        if (!reservation.has_value()) {
          ++refused;
          EXPECT_EQ(reservation.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
          continue;
        }
        ++granted;
        held.push_back(std::move(*reservation));
        StorageBudgetUsage now = ledger.usage();
        const size_t i = pool_index(StorageBudgetPool::FrozenMutable);
        // This thread still holds the reservation it was just granted, so whatever the others do
        // the count must lie between 1 and 6.
        if (now.used_bytes[i] > 10'000 || now.used_count[i] > 6 || now.used_count[i] == 0) ++violations;
      }
    });
  }
  // Each thread's vector of held reservations is destroyed when its lambda returns, so after the
  // joins the usage has to be zero.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0u);
  EXPECT_GT(granted.load(), 1'000u);
  EXPECT_GT(refused.load(), 0u) << "the pool was contended";
  EXPECT_EQ(ledger.usage(), StorageBudgetUsage{}) << "every reservation gave back exactly what it took";
}

}  // namespace
}  // namespace storage_budget_ledger_test
}  // namespace morvex::storage::lifecycle
