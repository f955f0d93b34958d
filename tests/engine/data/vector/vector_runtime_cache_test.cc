#include "engine/data/vector/vector_runtime_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace morvex::engine::data::vector {
namespace {

VectorArtifactId runtime_cache_id(std::string text) { return VectorArtifactId::create(std::move(text)).value(); }

std::vector<std::string> runtime_cache_ids(const VectorRuntimeCache<int>& cache) {
  std::vector<std::string> ids;
  for (const auto& id : cache.ids()) ids.push_back(id.as_str());
  return ids;
}

TEST(VectorRuntimeCacheTest, EvictsLeastRecentlyUsedFirst) {
  VectorRuntimeCache<int> cache(100);
  cache.insert(runtime_cache_id("a"), 1, std::make_shared<const int>(1), 40);
  cache.insert(runtime_cache_id("b"), 2, std::make_shared<const int>(2), 40);
  ASSERT_NE(cache.lookup(runtime_cache_id("a"), 1), nullptr);
  EXPECT_EQ(runtime_cache_ids(cache), (std::vector<std::string>{"b", "a"}));
  // Another checksum misses and leaves the recency alone.
  EXPECT_EQ(cache.lookup(runtime_cache_id("b"), 9), nullptr);
  EXPECT_EQ(cache.lookup(runtime_cache_id("zz"), 1), nullptr);
  EXPECT_EQ(runtime_cache_ids(cache), (std::vector<std::string>{"b", "a"}));
  cache.insert(runtime_cache_id("c"), 3, std::make_shared<const int>(3), 40);
  EXPECT_EQ(runtime_cache_ids(cache), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(cache.used_bytes(), 80u);
  EXPECT_EQ(cache.lookup(runtime_cache_id("b"), 2), nullptr);
  // A value fills the budget exactly: nothing more goes.
  cache.insert(runtime_cache_id("d"), 4, std::make_shared<const int>(4), 20);
  EXPECT_EQ(runtime_cache_ids(cache), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(cache.used_bytes(), 100u);
}

TEST(VectorRuntimeCacheTest, ReplacingAndOversizedEntries) {
  VectorRuntimeCache<int> cache(268'435'456);
  cache.insert(runtime_cache_id("a"), 1, std::make_shared<const int>(1), 1'000);
  cache.insert(runtime_cache_id("b"), 1, std::make_shared<const int>(2), 2'000);
  // The same id again: one entry, once in the recency, counted once.
  cache.insert(runtime_cache_id("a"), 5, std::make_shared<const int>(3), 500);
  EXPECT_EQ(runtime_cache_ids(cache), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(cache.used_bytes(), 2'500u);
  EXPECT_EQ(cache.lookup(runtime_cache_id("a"), 1), nullptr);
  ASSERT_NE(cache.lookup(runtime_cache_id("a"), 5), nullptr);
  EXPECT_EQ(*cache.lookup(runtime_cache_id("a"), 5), 3);
  // 2,000,000 rows of dimension 32: every older entry goes, then itself,
  // and the caller still gets the value.
  const auto big = cache.insert(runtime_cache_id("big"), 7, std::make_shared<const int>(9), 384'000'000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(*big, 9);
  EXPECT_TRUE(cache.ids().empty());
  EXPECT_EQ(cache.used_bytes(), 0u);
  // Sums stop at 2^64 - 1 instead of wrapping to a small total.
  VectorRuntimeCache<int> unbounded(UINT64_MAX);
  unbounded.insert(runtime_cache_id("x"), 1, std::make_shared<const int>(1), UINT64_MAX - 1);
  unbounded.insert(runtime_cache_id("y"), 1, std::make_shared<const int>(1), 10);
  EXPECT_EQ(unbounded.used_bytes(), UINT64_MAX);
  EXPECT_EQ(unbounded.ids().size(), 2u);
}

}  // namespace
}  // namespace morvex::engine::data::vector
