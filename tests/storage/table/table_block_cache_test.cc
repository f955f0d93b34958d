#include "storage/table/table_block_cache.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace morvex::storage::table {
namespace table_block_cache_test {
namespace {

using Kind = TableBlockCacheInsertKind;

TableBlockCacheKey key(const std::string& table, uint64_t offset, uint32_t length = 16,
                       TableBlockCacheKind kind = TableBlockCacheKind::DataBlockFrame,
                       std::optional<uint32_t> index = 0) {
  return TableBlockCacheKey{TableCacheTableId(table), kind, offset, length, index};
}

TableBlockCacheValue block(size_t size, uint8_t fill = 0xab) {
  return std::make_shared<const backend::BlockBytes>(std::vector<uint8_t>(size, fill));
}

std::shared_ptr<TableBlockCache> one_shard_cache(uint64_t capacity) {
  auto cache = TableBlockCache::create_for_processors(capacity, 8);
  EXPECT_TRUE(cache.has_value());
  EXPECT_EQ((*cache)->shard_count(), 1u);
  return *cache;
}

Kind insert_kind(TableBlockCache& cache, const TableBlockCacheKey& k, TableBlockCacheValue v) {
  auto outcome = cache.insert(k, std::move(v));
  EXPECT_TRUE(outcome.has_value());
  return outcome ? outcome->kind : Kind::Rejected;
}

TEST(TableBlockCacheTest, ShardLayoutFollowsCapacityAndProcessors) {
  struct Case {
    uint64_t capacity;
    unsigned processors;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {65'535, 16, {65'535}},
      {1 << 20, 2, {262'144, 262'144, 262'144, 262'144}},  // processors clamp up to 4
      {10, 8, {10}},
      {262'147, 4, {65'537, 65'537, 65'537, 65'536}},
      {262'147, 64, {65'537, 65'537, 65'537, 65'536}},  // no shard under 64 KiB
      {1 << 20, 0, {262'144, 262'144, 262'144, 262'144}},  // unknown count counts as 4
      {65'536 * 6, 6, {65'536, 65'536, 65'536, 65'536, 65'536, 65'536}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(table_block_cache_shard_capacities(c.capacity, c.processors), c.expected);
  }
  const uint64_t hundred_gib = 100ull << 30;
  auto big = table_block_cache_shard_capacities(hundred_gib, 128);
  ASSERT_EQ(big.size(), 64u);
  uint64_t total = 0;
  for (uint64_t c : big) total += c;
  EXPECT_EQ(total, hundred_gib);

  auto cache = TableBlockCache::create_for_processors(1 << 20, 2);
  ASSERT_TRUE(cache);
  EXPECT_EQ((*cache)->shard_count(), 4u);
  EXPECT_EQ((*cache)->shard_stats(3).capacity, 262'144u);
  EXPECT_TRUE((*cache)->enabled());
}

TEST(TableBlockCacheTest, ZeroCapacityIsRefused) {
  auto cache = TableBlockCache::create(0);
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().to_string(), "table configuration field capacity is invalid: must be nonzero");
}

// The shard hash over the documented byte feed, checked against an
// independent SipHash-1-3 computation of the same bytes.
TEST(TableBlockCacheTest, ShardHashIsFixedAcrossProcesses) {
  EXPECT_EQ(table_block_cache_key_hash(key("t1", 64, 4096, TableBlockCacheKind::DataBlockFrame, 0)),
            0xf71949dabcc66a4bULL);
  EXPECT_EQ(table_block_cache_key_hash(
                key("table-9", 123456789, 77, TableBlockCacheKind::DataBlockEntryOffsets, std::nullopt)),
            0xc5c93ef45270d91aULL);
}

TEST(TableBlockCacheTest, EveryOperationOnAKeyStaysOnItsShard) {
  auto created = TableBlockCache::create_for_processors(64 * 65'536, 64);
  ASSERT_TRUE(created);
  TableBlockCache& cache = **created;
  ASSERT_EQ(cache.shard_count(), 64u);
  std::vector<size_t> expected(cache.shard_count(), 0);
  for (uint64_t i = 0; i < 200; ++i) {
    auto k = key("t", i * 100);
    const uint64_t hash = table_block_cache_key_hash(k);
    // Every other key goes in under the hash its caller kept.
    if (i % 2 == 0) {
      ASSERT_EQ(insert_kind(cache, k, block(10)), Kind::Inserted);
    } else {
      auto inserted = cache.insert_hashed(k, hash, block(10));
      ASSERT_TRUE(inserted.has_value());
      ASSERT_EQ(inserted->kind, Kind::Inserted);
    }
    expected[hash % 64]++;
  }
  size_t used_shards = 0;
  for (size_t s = 0; s < cache.shard_count(); ++s) {
    EXPECT_EQ(cache.shard_stats(s).entries, expected[s]) << s;
    EXPECT_TRUE(cache.shard_stats(s).invariants_hold) << s;
    used_shards += expected[s] > 0;
  }
  for (uint64_t i = 0; i < 200; ++i) EXPECT_NE(cache.get(key("t", i * 100)), nullptr) << i;
  EXPECT_GT(used_shards, 32u);  // keys spread
}

TEST(TableBlockCacheTest, ExactFitInsertsAndOneByteMoreIsRejected) {
  auto cache = one_shard_cache(100);
  EXPECT_EQ(insert_kind(*cache, key("t", 0), block(100)), Kind::Inserted);
  EXPECT_EQ(cache->resident_bytes(), 100u);

  auto other = one_shard_cache(100);
  auto big = block(101);
  auto outcome = other->insert(key("t", 0), big);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::Rejected);
  EXPECT_EQ(outcome->value, big);
  EXPECT_EQ(other->resident_bytes(), 0u);
  auto if_free = other->insert_if_free(key("t", 0), big);
  ASSERT_TRUE(if_free);
  EXPECT_EQ(if_free->kind, Kind::Rejected);
}

TEST(TableBlockCacheTest, EvictsLeastRecentlyUsed) {
  auto cache = one_shard_cache(100);
  const auto a = key("t", 0), b = key("t", 100), c = key("t", 200);
  ASSERT_EQ(insert_kind(*cache, a, block(40)), Kind::Inserted);
  ASSERT_EQ(insert_kind(*cache, b, block(40)), Kind::Inserted);
  ASSERT_NE(cache->get(a), nullptr);  // A becomes most recent
  ASSERT_EQ(insert_kind(*cache, c, block(40)), Kind::Inserted);
  EXPECT_TRUE(cache->contains_quiet(a));
  EXPECT_FALSE(cache->contains_quiet(b));
  EXPECT_TRUE(cache->contains_quiet(c));
  EXPECT_EQ(cache->resident_bytes(), 80u);

  // A block larger than what is free evicts as many entries as it needs.
  ASSERT_EQ(insert_kind(*cache, key("t", 300), block(90)), Kind::Inserted);
  EXPECT_EQ(cache->shard_stats(0).entries, 1u);
  EXPECT_EQ(cache->resident_bytes(), 90u);
}

TEST(TableBlockCacheTest, ContainsQuietDoesNotTouchRecency) {
  auto cache = one_shard_cache(100);
  const auto a = key("t", 0), b = key("t", 100);
  ASSERT_EQ(insert_kind(*cache, a, block(40)), Kind::Inserted);
  ASSERT_EQ(insert_kind(*cache, b, block(40)), Kind::Inserted);
  EXPECT_TRUE(cache->contains_quiet(a));
  ASSERT_EQ(insert_kind(*cache, key("t", 200), block(40)), Kind::Inserted);
  EXPECT_FALSE(cache->contains_quiet(a));
  EXPECT_TRUE(cache->contains_quiet(b));

  // get_quiet, like get, does make the entry most recent.
  ASSERT_NE(cache->get_quiet(b), nullptr);
  ASSERT_EQ(insert_kind(*cache, key("t", 300), block(40)), Kind::Inserted);
  EXPECT_TRUE(cache->contains_quiet(b));
}

TEST(TableBlockCacheTest, AlreadyPresentHandsBackTheCachedValue) {
  auto cache = one_shard_cache(100);
  const auto a = key("t", 0), b = key("t", 100);
  auto first = block(40, 1);
  ASSERT_EQ(insert_kind(*cache, a, first), Kind::Inserted);
  ASSERT_EQ(insert_kind(*cache, b, block(40)), Kind::Inserted);
  auto again = cache->insert(a, block(50, 2));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, Kind::AlreadyPresent);
  EXPECT_EQ(again->value, first);
  EXPECT_EQ(cache->resident_bytes(), 80u);
  // The re-inserted key became the most recent: B goes first.
  ASSERT_EQ(insert_kind(*cache, key("t", 200), block(40)), Kind::Inserted);
  EXPECT_TRUE(cache->contains_quiet(a));
  EXPECT_FALSE(cache->contains_quiet(b));
}

TEST(TableBlockCacheTest, InsertIfFreeNeverEvicts) {
  auto cache = one_shard_cache(100);
  ASSERT_EQ(insert_kind(*cache, key("t", 0), block(40)), Kind::Inserted);
  ASSERT_EQ(insert_kind(*cache, key("t", 100), block(40)), Kind::Inserted);
  // The room query answers as insert_if_free decides, and changes nothing.
  EXPECT_FALSE(cache->has_free_room(key("t", 200), 21));
  EXPECT_TRUE(cache->has_free_room(key("t", 200), 20));
  auto refused = cache->insert_if_free(key("t", 200), block(21));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, Kind::NoFreeRoom);
  EXPECT_EQ(cache->shard_stats(0).entries, 2u);
  auto fits = cache->insert_if_free(key("t", 200), block(20));  // exactly the free room
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->kind, Kind::Inserted);
  EXPECT_EQ(cache->resident_bytes(), 100u);
  EXPECT_FALSE(cache->has_free_room(key("t", 300), 1));
  EXPECT_TRUE(cache->has_free_room(key("t", 300), 0));
  auto present = cache->insert_if_free(key("t", 0), block(1));
  ASSERT_TRUE(present);
  EXPECT_EQ(present->kind, Kind::AlreadyPresent);
}

TEST(TableBlockCacheTest, EmptyValueIsRefused) {
  auto cache = one_shard_cache(100);
  for (TableBlockCacheValue value : {block(0), TableBlockCacheValue()}) {
    auto evicting = cache->insert(key("t", 0), value);
    ASSERT_FALSE(evicting);
    EXPECT_EQ(evicting.error().to_string(), "table range field cache_charge is invalid");
    auto free_only = cache->insert_if_free(key("t", 0), value);
    ASSERT_FALSE(free_only);
    EXPECT_EQ(free_only.error().to_string(), "table range field cache_charge is invalid");
  }
  EXPECT_EQ(cache->shard_stats(0).entries, 0u);
}

TEST(TableBlockCacheTest, RemoveAndRetainTables) {
  auto created = TableBlockCache::create_for_processors(16 * 65'536, 16);
  ASSERT_TRUE(created);
  TableBlockCache& cache = **created;
  for (uint64_t i = 0; i < 50; ++i) {
    for (const char* table : {"alpha", "beta", "gamma"}) {
      ASSERT_EQ(insert_kind(cache, key(table, i * 64), block(8)), Kind::Inserted);
    }
  }
  EXPECT_EQ(cache.remove_table(TableCacheTableId("delta")), 0u);
  EXPECT_EQ(cache.remove_table(TableCacheTableId("beta")), 50u);
  EXPECT_EQ(cache.resident_bytes(), 100u * 8);
  EXPECT_FALSE(cache.contains_quiet(key("beta", 0)));
  EXPECT_TRUE(cache.contains_quiet(key("alpha", 0)));

  EXPECT_EQ(cache.retain_tables({TableCacheTableId("gamma"), TableCacheTableId("zeta")}), 50u);
  EXPECT_TRUE(cache.contains_quiet(key("gamma", 49 * 64)));
  EXPECT_EQ(cache.retain_tables({}), 50u);
  EXPECT_EQ(cache.resident_bytes(), 0u);
  for (size_t s = 0; s < cache.shard_count(); ++s) EXPECT_TRUE(cache.shard_stats(s).invariants_hold);
}

// A seeded walk of inserts (evicting on full shards), hits, single-table
// removals and purges of dropped tables over a sharded cache. Every purge is
// checked against the straightforward full purge: each key ever cached is
// asked for, and exactly those of dropped tables must go. After every step the
// lock-free resident total equals the shards' used bytes counted one by one.
TEST(TableBlockCacheTest, PurgeOfDroppedTablesAndResidentTotalAgreeWithFullCounts) {
  std::mt19937_64 rng(23);
  auto created = TableBlockCache::create_for_processors(4 * 65'536, 4);
  ASSERT_TRUE(created);
  TableBlockCache& cache = **created;
  ASSERT_EQ(cache.shard_count(), 4u);
  const auto table_name = [](uint64_t t) { return "table-" + std::to_string(t); };
  std::set<std::pair<uint64_t, uint64_t>> ever;  // (table, offset)
  uint64_t next_table = 12;                      // tables below are live at first
  std::set<uint64_t> live;
  for (uint64_t t = 0; t < next_table; ++t) live.insert(t);
  const auto counted_resident = [&] {
    uint64_t total = 0;
    for (size_t s = 0; s < cache.shard_count(); ++s) total += cache.shard_stats(s).used_bytes;
    return total;
  };
  for (int step = 0; step < 4000; ++step) {
    const uint64_t roll = rng() % 100;
    if (roll < 70) {
      // Now and then a block of a table already dropped, as a late reader would.
      const uint64_t t = rng() % 10 == 0 ? rng() % next_table : *std::next(live.begin(), rng() % live.size());
      const uint64_t offset = (rng() % 200) * 4096;
      auto outcome = cache.insert(key(table_name(t), offset), block(1 + rng() % 6000));
      ASSERT_TRUE(outcome);
      ever.emplace(t, offset);
    } else if (roll < 85 && !ever.empty()) {
      const auto [t, offset] = *std::next(ever.begin(), rng() % ever.size());
      (void)cache.get(key(table_name(t), offset));
    } else if (roll < 90) {
      const uint64_t t = rng() % next_table;
      uint64_t expected = 0;
      for (const auto& [et, offset] : ever) expected += et == t && cache.contains_quiet(key(table_name(et), offset));
      ASSERT_EQ(cache.remove_table(TableCacheTableId(table_name(t))), expected) << step;
      for (const auto& [et, offset] : ever) {
        if (et == t) {
          ASSERT_FALSE(cache.contains_quiet(key(table_name(et), offset))) << step;
        }
      }
    } else {
      // Drop a few tables, add new ones, then purge what is no longer live.
      for (uint64_t drops = rng() % 3; drops > 0 && live.size() > 2; --drops) {
        live.erase(std::next(live.begin(), rng() % live.size()));
      }
      for (uint64_t adds = rng() % 3; adds > 0; --adds) live.insert(next_table++);
      std::set<std::pair<uint64_t, uint64_t>> before;
      for (const auto& entry : ever) {
        if (cache.contains_quiet(key(table_name(entry.first), entry.second))) before.insert(entry);
      }
      uint64_t expected = 0;
      for (const auto& entry : before) expected += !live.contains(entry.first);
      std::set<TableCacheTableId> live_ids;
      for (uint64_t t : live) live_ids.insert(TableCacheTableId(table_name(t)));
      ASSERT_EQ(cache.retain_tables(live_ids), expected) << step;
      for (const auto& entry : ever) {
        const bool cached = cache.contains_quiet(key(table_name(entry.first), entry.second));
        ASSERT_EQ(cached, before.contains(entry) && live.contains(entry.first)) << step;
      }
    }
    ASSERT_EQ(cache.resident_bytes(), counted_resident()) << step;
  }
  for (size_t s = 0; s < cache.shard_count(); ++s) EXPECT_TRUE(cache.shard_stats(s).invariants_hold);
  EXPECT_GT(cache.resident_bytes(), 0u);
  EXPECT_EQ(cache.retain_tables({}), [&] {
    uint64_t cached = 0;
    for (const auto& [t, offset] : ever) cached += cache.contains_quiet(key(table_name(t), offset));
    return cached;
  }());
  EXPECT_EQ(cache.resident_bytes(), 0u);
}

// A companion rides on its entry: charged with it, found by the entry's one
// lookup, dropped with it, and never given room at the cost of its own entry.
TEST(TableBlockCacheTest, CompanionIsChargedAndDroppedWithItsEntry) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, size_t>> frames;  // inserted in order: offset, size
    uint64_t target;
    size_t companion;
    bool if_free;
    Kind expected;
    uint64_t used_after;
    std::vector<uint64_t> cached_after;
  };
  const std::vector<Case> cases = {
      {"absent entry", {{1, 40}}, 2, 30, false, Kind::Rejected, 40, {1}},
      {"fits beside it", {{1, 40}}, 1, 30, false, Kind::Inserted, 70, {1}},
      {"evicts the least recently used other", {{1, 40}, {2, 40}}, 1, 30, false, Kind::Inserted, 70, {1}},
      {"free room only", {{1, 40}, {2, 40}}, 1, 30, true, Kind::NoFreeRoom, 80, {1, 2}},
      {"room would cost the entry itself", {{1, 60}}, 1, 50, false, Kind::Rejected, 60, {1}},
      {"larger than the shard", {{1, 10}}, 1, 101, false, Kind::Rejected, 10, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cache = one_shard_cache(100);
    for (auto [offset, size] : c.frames) ASSERT_EQ(insert_kind(*cache, key("t", offset), block(size)), Kind::Inserted);
    const TableBlockCacheKey target = key("t", c.target);
    const uint64_t hash = table_block_cache_key_hash(target);
    auto outcome = c.if_free ? cache->attach_companion_if_free(target, block(c.companion, 0x11))
                             : cache->attach_companion_hashed(target, hash, block(c.companion, 0x11));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, c.expected);
    EXPECT_EQ(cache->shard_stats(0).used_bytes, c.used_after);
    EXPECT_EQ(cache->resident_bytes(), c.used_after);
    EXPECT_TRUE(cache->shard_stats(0).invariants_hold);
    for (auto [offset, size] : c.frames) {
      const bool kept = std::ranges::find(c.cached_after, offset) != c.cached_after.end();
      EXPECT_EQ(cache->contains_quiet(key("t", offset)), kept) << offset;
    }
    const TableBlockCacheHit hit = cache->get_with_companion_hashed(target, hash);
    EXPECT_EQ(hit.companion != nullptr, c.expected == Kind::Inserted);
    if (c.expected == Kind::Inserted) {
      EXPECT_EQ(hit.value->size(), c.frames.front().second);
      EXPECT_EQ(hit.companion, outcome->value);
      // A second companion is refused in favour of the first.
      auto again = cache->attach_companion_hashed(target, hash, block(5));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->kind, Kind::AlreadyPresent);
      EXPECT_EQ(again->value, hit.companion);
      EXPECT_EQ(cache->resident_bytes(), c.used_after);
    }
  }

  auto cache = one_shard_cache(100);
  EXPECT_FALSE(cache->attach_companion_hashed(key("t", 1), table_block_cache_key_hash(key("t", 1)), block(0)));
  ASSERT_EQ(insert_kind(*cache, key("t", 1), block(40)), Kind::Inserted);
  ASSERT_EQ(cache->attach_companion_if_free(key("t", 1), block(30))->kind, Kind::Inserted);
  // Evicting the entry frees its companion's charge too.
  ASSERT_EQ(insert_kind(*cache, key("t", 2), block(50)), Kind::Inserted);
  EXPECT_FALSE(cache->contains_quiet(key("t", 1)));
  EXPECT_EQ(cache->resident_bytes(), 50u);
  ASSERT_EQ(cache->attach_companion_if_free(key("t", 2), block(20))->kind, Kind::Inserted);
  EXPECT_EQ(cache->resident_bytes(), 70u);
  // So does removing its table.
  EXPECT_EQ(cache->remove_table(TableCacheTableId("t")), 1u);
  EXPECT_EQ(cache->resident_bytes(), 0u);
  EXPECT_TRUE(cache->shard_stats(0).invariants_hold);
}

// Caching a value with its companion in one call leaves a shard exactly as an
// insert followed by an attach does: the same entries, companions, evictions
// and charge, on seeded random sizes, repeats and companions too large to fit.
TEST(TableBlockCacheTest, InsertWithCompanionMatchesInsertThenAttach) {
  for (uint64_t seed : {3u, 11u, 29u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    auto together = one_shard_cache(1000);
    auto apart = one_shard_cache(1000);
    for (int step = 0; step < 3000; ++step) {
      const TableBlockCacheKey k = key("t" + std::to_string(rng() % 3), rng() % 40);
      const uint64_t hash = table_block_cache_key_hash(k);
      const int action = static_cast<int>(rng() % 4);
      if (action == 0) {
        const TableBlockCacheHit a = together->get_with_companion_hashed(k, hash);
        const TableBlockCacheHit b = apart->get_with_companion_hashed(k, hash);
        ASSERT_EQ(a.value == nullptr, b.value == nullptr) << step;
        ASSERT_EQ(a.companion == nullptr, b.companion == nullptr) << step;
        if (a.value) {
          ASSERT_EQ(*a.value->begin(), *b.value->begin()) << step;
        }
        continue;
      }
      const uint8_t fill = static_cast<uint8_t>(rng());
      const TableBlockCacheValue value = block(1 + rng() % 300, fill);
      // Now and then none, or one larger than the shard.
      const size_t companion_size = rng() % 8 == 0 ? 0 : (rng() % 10 == 0 ? 1001 : 1 + rng() % 120);
      const TableBlockCacheValue companion = companion_size == 0 ? nullptr : block(companion_size, fill);
      auto one = together->insert_with_companion_hashed(k, hash, value, companion);
      auto first = apart->insert_hashed(k, hash, value);
      ASSERT_TRUE(one && first);
      ASSERT_EQ(one->kind, first->kind) << step;
      ASSERT_EQ(*one->value->begin(), *first->value->begin()) << step;
      if (companion && first->kind != Kind::Rejected) {
        ASSERT_TRUE(apart->attach_companion_hashed(k, hash, companion));
      }
      const TableBlockCacheShardStats a = together->shard_stats(0);
      const TableBlockCacheShardStats b = apart->shard_stats(0);
      ASSERT_EQ(a.entries, b.entries) << step;
      ASSERT_EQ(a.used_bytes, b.used_bytes) << step;
      ASSERT_EQ(together->resident_bytes(), a.used_bytes) << step;
      ASSERT_TRUE(a.invariants_hold) << step;
    }
  }

  // An empty companion charges nothing: the value goes in alone.
  auto cache = one_shard_cache(100);
  const TableBlockCacheKey k = key("t", 1);
  auto alone = cache->insert_with_companion_hashed(k, table_block_cache_key_hash(k), block(40), block(0));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->kind, Kind::Inserted);
  EXPECT_EQ(cache->get_with_companion_hashed(k, table_block_cache_key_hash(k)).companion, nullptr);
  EXPECT_EQ(cache->resident_bytes(), 40u);
  EXPECT_FALSE(
      cache->insert_with_companion_hashed(key("t", 2), table_block_cache_key_hash(key("t", 2)), block(0), block(5)));
}

TEST(TableBlockCacheTest, HandedOutValueOutlivesEviction) {
  auto cache = one_shard_cache(10);
  ASSERT_EQ(insert_kind(*cache, key("t", 0), block(10, 7)), Kind::Inserted);
  TableBlockCacheValue held = cache->get(key("t", 0));
  ASSERT_EQ(insert_kind(*cache, key("t", 10), block(10)), Kind::Inserted);
  EXPECT_FALSE(cache->contains_quiet(key("t", 0)));
  EXPECT_TRUE(std::ranges::equal(*held, std::vector<uint8_t>(10, 7)));
}

// A seeded model test of one shard: a plain list in recency order predicts
// every eviction and the shard's exact contents through hits, inserts and
// whole-table removals; slots are reused, never more than the peak entry count.
TEST(TableBlockCacheTest, ShardAgreesWithRecencyListModel) {
  std::mt19937_64 rng(7);
  auto cache = one_shard_cache(1000);
  const std::vector<std::string> tables = {"t0", "t1"};
  struct Cached {
    size_t table;
    uint64_t offset;
    size_t size;
  };
  std::list<Cached> model;  // least recent first
  uint64_t model_bytes = 0;
  size_t peak = 0;
  for (int step = 0; step < 5000; ++step) {
    const size_t table = rng() % tables.size();
    const uint64_t offset = rng() % 40;
    const auto k = key(tables[table], offset);
    auto found = std::find_if(model.begin(), model.end(),
                              [&](const Cached& e) { return e.table == table && e.offset == offset; });
    const uint64_t op = rng() % 100;
    if (op < 33) {
      TableBlockCacheValue got = cache->get(k);
      ASSERT_EQ(got != nullptr, found != model.end()) << step;
      if (found != model.end()) model.splice(model.end(), model, found);
    } else if (op < 95) {
      const size_t size = 1 + rng() % 200;
      auto outcome = cache->insert(k, block(size));
      ASSERT_TRUE(outcome);
      if (found != model.end()) {
        ASSERT_EQ(outcome->kind, Kind::AlreadyPresent);
        model.splice(model.end(), model, found);
      } else {
        ASSERT_EQ(outcome->kind, Kind::Inserted);
        while (model_bytes + size > 1000) {
          model_bytes -= model.front().size;
          model.pop_front();
        }
        model.push_back({table, offset, size});
        model_bytes += size;
      }
    } else if (op < 98) {
      // One key dropped, with hits still pending before it: the rest keep their order.
      ASSERT_EQ(cache->remove_hashed(k, table_block_cache_key_hash(k)), found != model.end()) << step;
      if (found != model.end()) {
        model_bytes -= found->size;
        model.erase(found);
      }
    } else {
      const auto removed = std::erase_if(model, [&](const Cached& e) { return e.table == table; });
      model_bytes = 0;
      for (const Cached& e : model) model_bytes += e.size;
      ASSERT_EQ(cache->remove_table(TableCacheTableId(tables[table])), removed) << step;
    }
    peak = std::max(peak, model.size());
    auto stats = cache->shard_stats(0);
    ASSERT_EQ(stats.entries, model.size()) << step;
    ASSERT_EQ(stats.used_bytes, model_bytes) << step;
    ASSERT_LE(stats.slots, peak) << step;
    if (step % 250 == 0) {
      ASSERT_TRUE(stats.invariants_hold) << step;
      // Every key the model holds is cached and no other: the evictions so
      // far took exactly the least recently used entries.
      for (size_t t = 0; t < tables.size(); ++t) {
        for (uint64_t o = 0; o < 40; ++o) {
          const bool held = std::ranges::any_of(model, [&](const Cached& e) { return e.table == t && e.offset == o; });
          ASSERT_EQ(cache->contains_quiet(key(tables[t], o)), held) << step << " " << t << " " << o;
        }
      }
    }
  }
  EXPECT_TRUE(cache->shard_stats(0).invariants_hold);
}

// A hit's move to the most recent end waits among a shard's pending hits.
// Whatever the run of hits before the next insert (longer than a batch, one
// key again and again, the most recent entry itself), evictions then take the
// entries in exactly least-recently-used order, as a plain list predicts.
TEST(TableBlockCacheTest, PendingHitsKeepExactRecencyOrder) {
  std::mt19937_64 rng(23);
  for (int round = 0; round < 60; ++round) {
    auto cache = one_shard_cache(100);
    std::list<uint64_t> model;  // least recent first
    for (uint64_t k = 0; k < 10; ++k) {
      ASSERT_EQ(insert_kind(*cache, key("t", k * 100), block(10)), Kind::Inserted);
      model.push_back(k);
    }
    const int hits = 1 + static_cast<int>(rng() % 120);
    for (int h = 0; h < hits; ++h) {
      const uint64_t pick = rng() % 4;
      const uint64_t k = pick == 0 ? model.back() : pick == 1 ? model.front() : rng() % 10;
      ASSERT_NE(cache->get(key("t", k * 100)), nullptr);
      model.splice(model.end(), model, std::find(model.begin(), model.end(), k));
    }
    ASSERT_TRUE(cache->shard_stats(0).invariants_hold) << round;
    for (uint64_t i = 0; i < 10; ++i) {
      ASSERT_EQ(insert_kind(*cache, key("u", i * 100), block(10)), Kind::Inserted);
      const uint64_t evicted = model.front();
      model.pop_front();
      ASSERT_FALSE(cache->contains_quiet(key("t", evicted * 100))) << round << " " << i;
      for (uint64_t k : model) ASSERT_TRUE(cache->contains_quiet(key("t", k * 100))) << round << " " << i;
    }
    EXPECT_TRUE(cache->shard_stats(0).invariants_hold);
    EXPECT_EQ(cache->resident_bytes(), 100u);
  }
}

// An entry hit every few inserts outlives a scan of many times the cache's
// worth of cold blocks; left alone, it goes like any other.
TEST(TableBlockCacheTest, HotEntryOutlivesAScanOfColdBlocks) {
  auto cache = one_shard_cache(100);
  const auto hot = key("hot", 0);
  ASSERT_EQ(insert_kind(*cache, hot, block(10)), Kind::Inserted);
  uint64_t cold = 0;
  for (; cold < 500; ++cold) {
    ASSERT_EQ(insert_kind(*cache, key("cold", cold * 100), block(10)), Kind::Inserted);
    if (cold % 8 == 0) {
      ASSERT_NE(cache->get(hot), nullptr) << cold;
    }
  }
  EXPECT_TRUE(cache->contains_quiet(hot));
  EXPECT_EQ(cache->shard_stats(0).entries, 10u);
  EXPECT_EQ(cache->resident_bytes(), 100u);
  for (const uint64_t end = cold + 10; cold < end; ++cold)
    ASSERT_EQ(insert_kind(*cache, key("cold", cold * 100), block(10)), Kind::Inserted);
  EXPECT_FALSE(cache->contains_quiet(hot));
  EXPECT_TRUE(cache->shard_stats(0).invariants_hold);
}

// Thousands of keys of a few tables on one shard, at block-sized offset steps,
// with whole tables dropped and cached again: every key stays findable exactly
// while a plain set says it is cached, through the index's growth and removals.
TEST(TableBlockCacheTest, ShardFindsExactlyItsKeysThroughGrowthAndRemovals) {
  std::mt19937_64 rng(11);
  auto cache = one_shard_cache(65'535);
  const std::vector<std::string> tables = {"t0", "t1", "t2", "t3"};
  std::set<std::pair<size_t, uint64_t>> model;  // (table, offset)
  for (int step = 0; step < 30'000; ++step) {
    const size_t t = rng() % tables.size();
    const uint64_t offset = (rng() % 1500) * 4096;
    const auto k = key(tables[t], offset, 4096, TableBlockCacheKind::DataBlockFrame, static_cast<uint32_t>(offset / 4096));
    const bool cached = model.contains({t, offset});
    const uint64_t op = rng() % 100;
    if (op < 60) {
      ASSERT_EQ(insert_kind(*cache, k, block(1)), cached ? Kind::AlreadyPresent : Kind::Inserted) << step;
      model.emplace(t, offset);
    } else if (op < 99) {
      ASSERT_EQ(cache->get(k) != nullptr, cached) << step;
    } else {
      uint64_t expected = 0;
      for (auto it = model.begin(); it != model.end();) {
        if (it->first == t) {
          it = model.erase(it);
          ++expected;
        } else {
          ++it;
        }
      }
      ASSERT_EQ(cache->remove_table(TableCacheTableId(tables[t])), expected) << step;
    }
    if (step % 2'000 == 0) {
      ASSERT_TRUE(cache->shard_stats(0).invariants_hold) << step;
    }
  }
  EXPECT_EQ(cache->shard_stats(0).entries, model.size());
  EXPECT_EQ(cache->resident_bytes(), model.size());
  for (size_t t = 0; t < tables.size(); ++t) {
    for (uint64_t i = 0; i < 1500; ++i) {
      const auto k = key(tables[t], i * 4096, 4096, TableBlockCacheKind::DataBlockFrame, static_cast<uint32_t>(i));
      ASSERT_EQ(cache->contains_quiet(k), model.contains({t, i * 4096})) << t << " " << i;
    }
  }
  EXPECT_TRUE(cache->shard_stats(0).invariants_hold);
}

// A reader-like loader over zstd-compressed blocks: a miss decompresses and
// caches the decoded block; a hit must hand back the cached block as is.
class CompressedTable {
 public:
  CompressedTable(size_t blocks, size_t block_size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (size_t i = 0; i < blocks; ++i) {
      std::vector<uint8_t> plain(block_size + rng() % block_size);
      for (auto& b : plain) b = static_cast<uint8_t>(rng() % 7);  // compressible
      std::vector<uint8_t> packed(ZSTD_compressBound(plain.size()));
      size_t n = ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 1);
      packed.resize(n);
      sizes_.push_back(plain.size());
      compressed_.push_back(std::move(packed));
    }
  }

  size_t block_count() const { return compressed_.size(); }

  TableBlockCacheValue load(TableBlockCache& cache, const std::string& table, size_t i) {
    TableBlockCacheKey k = key(table, i * 4096, static_cast<uint32_t>(compressed_[i].size()),
                               TableBlockCacheKind::DataBlockFrame, static_cast<uint32_t>(i));
    if (TableBlockCacheValue hit = cache.get(k)) return hit;
    std::vector<uint8_t> decompressed(sizes_[i]);
    size_t n = ZSTD_decompress(decompressed.data(), decompressed.size(), compressed_[i].data(), compressed_[i].size());
    auto plain = std::make_shared<const backend::BlockBytes>(std::move(decompressed));
    decompressions.fetch_add(1);
    if (n != sizes_[i]) return nullptr;
    auto outcome = cache.insert(std::move(k), std::move(plain));
    return outcome ? outcome->value : nullptr;
  }

  std::atomic<uint64_t> decompressions{0};

 private:
  std::vector<std::vector<uint8_t>> compressed_;
  std::vector<size_t> sizes_;
};

TEST(TableBlockCacheTest, HitReturnsCachedDecodedBlockWithoutDecompressing) {
  auto cache = one_shard_cache(60'000);
  CompressedTable table(4, 1000, 1);
  TableBlockCacheValue first = table.load(*cache, "t", 2);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(table.decompressions.load(), 1u);
  for (int i = 0; i < 10; ++i) {
    TableBlockCacheValue again = table.load(*cache, "t", 2);
    EXPECT_EQ(again.get(), first.get());  // the very same decoded block, not a copy
  }
  EXPECT_EQ(table.decompressions.load(), 1u);
  // Dropping the table forces the next read back to the source.
  EXPECT_EQ(cache->remove_table(TableCacheTableId("t")), 1u);
  ASSERT_NE(table.load(*cache, "t", 2), nullptr);
  EXPECT_EQ(table.decompressions.load(), 2u);
}

// Many readers over more blocks than fit: no shard ever holds more than its
// capacity, the total never exceeds the budget, every value handed out is the
// right block, and hits save decompression.
TEST(TableBlockCacheTest, StaysWithinBudgetUnderConcurrentReaders) {
  constexpr uint64_t kCapacity = 8 * 65'536;
  auto created = TableBlockCache::create_for_processors(kCapacity, 8);
  ASSERT_TRUE(created);
  std::shared_ptr<TableBlockCache> cache = *created;
  ASSERT_EQ(cache->shard_count(), 8u);
  CompressedTable table(300, 3000, 2);  // ~1.35 MB decoded: far more than fits

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> over_budget{0};
  std::atomic<uint64_t> wrong{0};
  std::atomic<uint64_t> loads{0};
  {
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (cache->resident_bytes() > kCapacity) over_budget++;
        for (size_t s = 0; s < cache->shard_count(); ++s) {
          auto stats = cache->shard_stats(s);
          if (stats.used_bytes > stats.capacity) over_budget++;
        }
      }
    });
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937_64 rng(100 + t);
        for (int i = 0; i < 3000; ++i) {
          // Skewed: a hot set that fits and a cold tail that does not.
          size_t b = rng() % 4 ? rng() % 40 : rng() % table.block_count();
          TableBlockCacheValue v = table.load(*cache, "hot", b);
          if (!v || v->size() < 3000) wrong++;
          loads++;
          if (i % 500 == 0 && t == 0) (void)cache->remove_table(TableCacheTableId("hot"));
        }
      });
    }
    for (size_t i = 1; i < threads.size(); ++i) threads[i].join();
    stop = true;
  }
  EXPECT_EQ(over_budget.load(), 0u);
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_LE(cache->resident_bytes(), kCapacity);
  EXPECT_LT(table.decompressions.load(), loads.load() / 2);  // the hot set is served from the cache
  for (size_t s = 0; s < cache->shard_count(); ++s) EXPECT_TRUE(cache->shard_stats(s).invariants_hold) << s;
}

}  // namespace
}  // namespace table_block_cache_test
}  // namespace morvex::storage::table

namespace morvex::storage::table {
namespace table_block_cache_test {
namespace {

// Ids made apart from the same text are one id: equal, ordered as their text,
// hashed alike, and a key formed with one finds what was cached under another.
TEST(TableCacheTableIdTest, IdsOfEqualTextAreInterchangeable) {
  const std::string long_name(300, 'n');
  const TableCacheTableId a(long_name + "a"), a_again(long_name + "a"), b(long_name + "b");
  EXPECT_EQ(a, a_again);
  EXPECT_NE(a, b);
  EXPECT_LT(a, b);
  EXPECT_EQ(a <=> a_again, std::strong_ordering::equal);
  EXPECT_EQ(TableCacheTableId(), TableCacheTableId(std::string()));
  EXPECT_EQ(TableCacheTableId().size(), 0u);
  const TableBlockCacheKey k1{a, TableBlockCacheKind::DataBlockFrame, 64, 16, 2};
  const TableBlockCacheKey k2{a_again, TableBlockCacheKind::DataBlockFrame, 64, 16, 2};
  EXPECT_EQ(table_block_cache_key_hash(k1), table_block_cache_key_hash(k2));
  EXPECT_EQ(std::hash<TableBlockCacheKey>()(k1), std::hash<TableBlockCacheKey>()(k2));

  auto cache = TableBlockCache::create(1 << 20);
  ASSERT_TRUE(cache);
  auto value = std::make_shared<const backend::BlockBytes>(std::vector<uint8_t>(16, 7));
  ASSERT_TRUE((*cache)->insert(k1, value));
  EXPECT_EQ((*cache)->get(k2), value);
  EXPECT_EQ((*cache)->remove_table(TableCacheTableId(long_name + "a")), 1u);
  EXPECT_EQ((*cache)->get(k1), nullptr);
}

}  // namespace
}  // namespace table_block_cache_test
}  // namespace morvex::storage::table
