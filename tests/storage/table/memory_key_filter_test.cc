// The memtable key filter must never hide a row (every key inserted, through
// any number of growths, views and rollbacks, is still found) and must spare
// most point reads of absent keys the map descent.
#include "storage/table/memory_key_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/rows.h"
#include "storage/table/mutable_table.h"

namespace morvex::storage::table {
namespace memory_key_filter_test {
namespace {

using test::pkey;

std::string user_key(uint64_t i) { return "key-" + std::to_string(i * 7919 % 100'003); }

TableRow trow(uint64_t i, uint64_t version) { return TableRow(test::row(pkey(user_key(i)), version, "v", 1000)); }

bool filter_admits(const MutableTable& table, const std::string& key) {
  TablePreparedPointLookup lookup(pkey(key), std::nullopt, std::nullopt);
  std::shared_lock guard(table.state()->lock);
  return table.state()->data.key_filter.might_contain(lookup);
}

bool found(const MutableTable& table, uint64_t i) {
  TablePreparedPointLookup lookup(pkey(user_key(i)), std::nullopt, std::nullopt);
  return table.seek_prepared_point(lookup).row != nullptr;
}

TEST(MemoryKeyFilterTest, FindsEveryKeyThroughGrowthAndExcludesMostAbsentKeys) {
  MutableTable table;
  EXPECT_FALSE(filter_admits(table, user_key(0)));  // empty: nothing to find
  constexpr uint64_t kKeys = 5000;                  // past several doublings of the initial capacity
  for (uint64_t i = 0; i < kKeys; ++i) ASSERT_TRUE(table.insert_table_row(trow(i, i + 1)));
  {
    std::shared_lock guard(table.state()->lock);
    EXPECT_GE(table.state()->data.key_filter.key_capacity(), kKeys);
    EXPECT_EQ(table.state()->data.key_filter.key_count(), kKeys);
  }
  for (uint64_t i = 0; i < kKeys; ++i) ASSERT_TRUE(found(table, i)) << i;

  uint64_t false_positives = 0;
  for (uint64_t i = 0; i < 10'000; ++i) false_positives += filter_admits(table, "absent-" + std::to_string(i));
  EXPECT_LT(false_positives, 300u);  // about 1% by design

  // A frozen table and an older view see through the same filter.
  const MutableTable view = table.capture_view();
  const FrozenTable frozen = FrozenTable::freeze(table);
  for (uint64_t i = 0; i < kKeys; i += 97) {
    TablePreparedPointLookup a(pkey(user_key(i)), std::nullopt, std::nullopt);
    TablePreparedPointLookup b(pkey(user_key(i)), std::nullopt, std::nullopt);
    EXPECT_NE(frozen.seek_prepared_point(a).row, nullptr);
    EXPECT_NE(view.seek_prepared_point(b).row, nullptr);
  }
}

// Growing from the kept hashes, with keys arriving between building the grown
// bits and adopting them, must give exactly the answers of a filter built
// afresh at the final size from the same keys.
TEST(MemoryKeyFilterTest, GrowthGivesTheAnswersOfAFilterBuiltFromTheSameKeys) {
  struct Case {
    uint64_t keys;
    uint64_t added_while_growing;  // keys added between build_grown and adopt_grown
    uint64_t seed;
  };
  for (const Case& c :
       {Case{0, 0, 1}, Case{1, 0, 2}, Case{1023, 1, 3}, Case{1024, 0, 4}, Case{4096, 7, 5}, Case{9000, 300, 6}}) {
    SCOPED_TRACE(::testing::Message() << "keys " << c.keys << " added while growing " << c.added_while_growing);
    std::mt19937_64 rng(c.seed);
    std::vector<std::vector<uint8_t>> keys;
    MemoryKeyFilter grown;
    std::optional<MemoryKeyFilterBits> pending;
    for (uint64_t i = 0; i < c.keys; ++i) {
      // Lengths around the hash's 8-byte word, repeated keys included.
      std::vector<uint8_t> key(rng() % 20);
      for (uint8_t& b : key) b = static_cast<uint8_t>(rng() % 4);
      if (pending && pending->keys_covered + c.added_while_growing <= i) {
        grown.adopt_grown(std::move(*pending));
        pending.reset();
      }
      if (!pending && grown.needs_growth()) {
        pending = grown.build_grown();
        if (c.added_while_growing == 0) {
          grown.adopt_grown(std::move(*pending));
          pending.reset();
        }
      }
      grown.add(key);
      keys.push_back(std::move(key));
    }
    if (pending) grown.adopt_grown(std::move(*pending));

    MemoryKeyFilter fresh(grown.key_capacity());
    for (const auto& key : keys) fresh.add(key);
    ASSERT_EQ(fresh.key_capacity(), grown.key_capacity());
    ASSERT_EQ(fresh.key_count(), grown.key_count());
    for (const auto& key : keys) ASSERT_TRUE(grown.might_contain_hash(MemoryKeyFilter::hash(key)));
    for (int probe = 0; probe < 20'000; ++probe) {
      const uint64_t h = rng();
      ASSERT_EQ(grown.might_contain_hash(h), fresh.might_contain_hash(h)) << h;
    }
  }
}

// The hash reads a key a word at a time, its last word overlapping the one
// before it. A byte left out (the last few of an odd length, a word the
// overlap skips) or a difference lost shows as two keys one byte apart
// hashing alike; a weak mix of keys that share long prefixes and differ only
// in a big-endian number, the shape every engine key has, shows as absent
// keys passing the filter far beyond its design rate.
TEST(MemoryKeyFilterTest, HashSeesEveryByteAndKeepsTheRateOnEngineShapedKeys) {
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(::testing::Message() << "length " << length);
    for (const uint8_t fill : {uint8_t{0x00}, uint8_t{0x5a}}) {
      const std::vector<uint8_t> key(length, fill);
      const uint64_t h = MemoryKeyFilter::hash(key);
      for (size_t at = 0; at < length; ++at) {
        std::vector<uint8_t> other = key;
        other[at] ^= 0x01;
        EXPECT_NE(MemoryKeyFilter::hash(other), h) << "byte " << at;
      }
      // A key and the same key one zero byte longer or shorter.
      std::vector<uint8_t> longer = key;
      longer.push_back(0);
      EXPECT_NE(MemoryKeyFilter::hash(longer), h);
    }
  }

  struct Case {
    const char* label;
    size_t prefix_bytes;  // shared by every key, as branch and space are
    size_t number_bytes;  // the big-endian number that tells keys apart
    size_t suffix_bytes;  // shared bytes after it (a key end, a second id)
  };
  for (const Case& c : {Case{"number at the end", 24, 8, 0}, Case{"number then a shared end", 24, 8, 2},
                        Case{"two-word number mid key", 17, 16, 9}, Case{"short number, odd length", 21, 3, 0}}) {
    SCOPED_TRACE(c.label);
    const auto key_of = [&](uint64_t n) {
      std::vector<uint8_t> key(c.prefix_bytes, 0x42);
      for (size_t i = c.number_bytes; i-- > 0;) key.push_back(i < 8 ? static_cast<uint8_t>(n >> (8 * i)) : 0);
      key.insert(key.end(), c.suffix_bytes, 0x00);
      return key;
    };
    constexpr uint64_t kKeys = 4000;
    MemoryKeyFilter filter(kKeys);
    // Held keys are the even numbers; the odd ones between them are absent.
    for (uint64_t i = 0; i < kKeys; ++i) filter.add(key_of(2 * i));
    uint64_t false_positives = 0;
    for (uint64_t i = 0; i < kKeys; ++i) {
      ASSERT_TRUE(filter.might_contain_hash(MemoryKeyFilter::hash(key_of(2 * i))));
      false_positives += filter.might_contain_hash(MemoryKeyFilter::hash(key_of(2 * i + 1)));
    }
    EXPECT_LT(false_positives, kKeys * 3 / 100);  // about 1% by design
  }
}

TEST(MemoryKeyFilterTest, RolledBackKeysLeaveOnlyFalsePositivesAndLaterKeysAreFound) {
  MutableTable table;
  for (uint64_t i = 0; i < 1000; ++i) ASSERT_TRUE(table.insert_table_row(trow(i, 1)));
  const TableMemoryMark mark = table.rollback_mark();
  std::vector<TableInternalKeyBytes> appended;
  for (uint64_t i = 1000; i < 1100; ++i) {  // crosses the first growth, then is undone
    TableRow row = trow(i, 2);
    appended.push_back(row.internal_key());
    ASSERT_TRUE(table.insert_table_row(std::move(row)));
  }
  table.rollback_appended_rows(mark, appended);
  for (uint64_t i = 1000; i < 1100; ++i) EXPECT_FALSE(found(table, i));
  for (uint64_t i = 1000; i < 3000; ++i) ASSERT_TRUE(table.insert_table_row(trow(i, 3)));
  for (uint64_t i = 0; i < 3000; ++i) ASSERT_TRUE(found(table, i)) << i;
}

// A row inserted just before an older version of its key (the row a commit
// rewrites, as a log's metadata) adds nothing to the filter: that version set
// the key's bits, which stay. Whatever is erased or rolled back afterwards,
// older versions arriving late included, and through the growths rebuilt from
// the kept hashes, every key a row still holds must pass the filter.
TEST(MemoryKeyFilterTest, RewrittenRowsAddTheirKeyOnceAndNeverHideIt) {
  struct Case {
    const char* label;
    bool older_versions_late;  // after the commits, an older version of each key
    bool erase_first_versions;  // then the versions whose inserts set the bits, erased
  };
  constexpr uint64_t kCommits = 3000;  // past several growths
  constexpr uint64_t kRewritten = 100'000;
  for (const Case& c : {Case{"rewritten by every commit", false, false},
                        Case{"older versions arriving late", true, false},
                        Case{"first versions erased", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.label);
    MutableTable table;
    std::vector<TableInternalKeyBytes> first_versions;
    for (uint64_t i = 0; i < kCommits; ++i) {
      // Each commit writes a fresh key and rewrites one of three shared keys.
      const uint64_t version = 1000 + i;
      TableRow rewritten = trow(kRewritten + i % 3, version);
      if (i < 3) first_versions.push_back(rewritten.internal_key());
      ASSERT_TRUE(table.insert_table_row(trow(i, version)));
      ASSERT_TRUE(table.insert_table_row(std::move(rewritten)));
    }
    {
      std::shared_lock guard(table.state()->lock);
      EXPECT_EQ(table.state()->data.key_filter.key_count(), kCommits + 3);
    }
    if (c.older_versions_late) {
      for (uint64_t i = 0; i < kCommits; ++i) ASSERT_TRUE(table.insert_table_row(trow(i, 1 + i)));
    }
    if (c.erase_first_versions) table.rollback_appended_rows(table.rollback_mark(), first_versions);
    // Growth after all that sets the bits again from the kept hashes alone.
    for (uint64_t i = kCommits; i < 3 * kCommits; ++i) ASSERT_TRUE(table.insert_table_row(trow(i, 10'000 + i)));
    for (uint64_t i = 0; i < 3 * kCommits; ++i) ASSERT_TRUE(found(table, i)) << i;
    for (uint64_t k = 0; k < 3; ++k) ASSERT_TRUE(found(table, kRewritten + k)) << k;
  }
}

TEST(MemoryKeyFilterTest, ReadersNeverMissAKeyWhileTheWriterGrowsTheFilter) {
  MutableTable table;
  std::atomic<uint64_t> inserted{0};
  std::atomic<bool> missed{false};
  std::jthread reader([&](std::stop_token stop) {
    uint64_t probe = 0;
    while (!stop.stop_requested()) {
      const uint64_t known = inserted.load(std::memory_order_acquire);
      if (known == 0) continue;
      if (!found(table, probe++ % known)) missed = true;
    }
  });
  for (uint64_t i = 0; i < 20'000; ++i) {
    ASSERT_TRUE(table.insert_table_row(trow(i, 1)));
    inserted.store(i + 1, std::memory_order_release);
  }
  reader.request_stop();
  reader.join();
  EXPECT_FALSE(missed);
}

}  // namespace
}  // namespace memory_key_filter_test
}  // namespace morvex::storage::table
