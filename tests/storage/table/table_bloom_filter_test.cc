#include "storage/table/table_bloom_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/format/key_codec.h"

namespace morvex::storage::table {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::vector<uint64_t> positions(const Bytes& key, uint32_t probes, uint64_t filter_bits) {
  std::vector<uint64_t> out;
  for (uint32_t j = 0; j < probes; ++j) out.push_back(TableBloomFilter::probe_position(key, j, filter_bits));
  return out;
}

PhysicalKey physical_key(std::string_view user_key) {
  core::BranchId::Bytes branch{};
  branch[0] = 0x42;
  auto key = PhysicalKey::create(core::BranchId(branch), SpaceName::from_static(SpaceName::kDefault),
                                 StorageSpaceId(0x20), text(user_key));
  EXPECT_TRUE(key.has_value());
  return *key;
}

TableRow row(std::string_view user_key, uint64_t version) {
  StorageRow stored{physical_key(user_key), text("value"), core::CommitVersion(version),
                    core::Timestamp(version * 10), core::Timestamp(0), false};
  return TableRow(std::move(stored));
}

// The encoded physical key a lookup probes with, for a key no row holds.
Bytes query_key(std::string_view user_key) { return format::encode_physical_key(physical_key(user_key)); }

// Physical keys of many users in one branch and space, as a table holds them.
std::vector<TableRow> user_rows(size_t count, std::string_view prefix) {
  std::vector<TableRow> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) rows.push_back(row(std::string(prefix) + std::to_string(i), 1 + i % 5));
  return rows;
}

Bytes physical(const TableRow& r) {
  auto span = r.internal_key().span();
  return Bytes(span.begin(), span.end() - 8);
}

TEST(TableBloomFilterTest, ProbePositionsFollowFnv1a) {
  EXPECT_EQ(fnv1a64(text("abc")), 0xe71fa2190541574bULL);
  EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ULL);
  EXPECT_EQ(positions(text("abc"), 7, 80), (std::vector<uint64_t>{11, 65, 51, 49, 67, 41, 43}));
  EXPECT_EQ(positions({}, 7, 80), (std::vector<uint64_t>{37, 25, 17, 21, 5, 9, 1}));
}

// All probes of a key come from one pass over it, in passes of several
// lanes: on random keys of every length up to past a long key, for every
// probe count and first probe, each hash lands where the probe taken on its
// own lands.
TEST(TableBloomFilterTest, ProbeHashesOfOnePassMatchSingleProbes) {
  std::mt19937_64 rng(20261217);
  const uint64_t bit_counts[] = {8, 80, 1'000'003, (uint64_t{1} << 61) - 1, UINT64_MAX};
  uint64_t hashes[TableBloomFilter::kMaxProbes];
  for (int round = 0; round < 400; ++round) {
    Bytes key(rng() % 97);
    for (uint8_t& b : key) b = static_cast<uint8_t>(rng());
    const uint32_t count = 1 + static_cast<uint32_t>(rng() % TableBloomFilter::kMaxProbes);
    const uint32_t first = static_cast<uint32_t>(rng() % (TableBloomFilter::kMaxProbes - count + 1));
    TableBloomFilter::probe_hashes(key, first, std::span<uint64_t>(hashes, count));
    for (uint64_t bits : bit_counts) {
      for (uint32_t j = 0; j < count; ++j) {
        ASSERT_EQ(hashes[j] % bits, TableBloomFilter::probe_position(key, first + j, bits))
            << "key length " << key.size() << " probe " << first + j << " of " << count;
      }
    }
  }
}

// Probe j's hash by the rule itself: FNV-1a 64 from the offset basis XOR j, plus j times the spread.
uint64_t probe_hash_by_rule(const Bytes& key, uint32_t j) {
  return fnv1a64(key, kFnv1a64OffsetBasis ^ j) + uint64_t{j} * 0x9e3779b97f4a7c15ULL;
}

// Checks probe_hashes over `rounds` keys drawn from `seed`: each key shares a
// prefix of random length (across the 8-byte save strides and past the
// longest key a thread keeps) with one of a few recent keys, or repeats one
// whole; probe counts and first probes change between keys. Returns the
// first mismatch as text, empty when every hash follows the rule.
std::string resumed_hash_mismatch(uint64_t seed, int rounds) {
  std::mt19937_64 rng(seed);
  std::vector<Bytes> recent(4);
  uint64_t hashes[TableBloomFilter::kMaxProbes];
  for (int round = 0; round < rounds; ++round) {
    const Bytes& base = recent[rng() % recent.size()];
    Bytes key;
    if (rng() % 8 == 0) {
      key = base;
    } else {
      key.assign(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(rng() % (base.size() + 1)));
      key.resize(rng() % 150);  // a key may end inside what it shares, or carry on past it
      for (size_t i = std::min(key.size(), base.size()); i < key.size(); ++i) key[i] = static_cast<uint8_t>(rng());
      if (!key.empty() && rng() % 2 == 0) key[rng() % key.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    }
    const uint32_t count = rng() % 4 == 0 ? 1 + static_cast<uint32_t>(rng() % TableBloomFilter::kMaxProbes) : 7;
    const uint32_t first =
        rng() % 5 == 0 ? static_cast<uint32_t>(rng() % (TableBloomFilter::kMaxProbes - count + 1)) : 0;
    TableBloomFilter::probe_hashes(key, first, std::span<uint64_t>(hashes, count));
    for (uint32_t j = 0; j < count; ++j) {
      if (hashes[j] != probe_hash_by_rule(key, first + j)) {
        return "round " + std::to_string(round) + ", key length " + std::to_string(key.size()) + ", probe " +
               std::to_string(first + j) + " of " + std::to_string(count);
      }
    }
    recent[rng() % recent.size()] = std::move(key);
  }
  return {};
}

// A point read's probe hashes start from the lanes its thread kept after the
// last key it hashed: whatever that key was, on this thread or beside
// another thread doing the same, every hash is the one the rule gives.
TEST(TableBloomFilterTest, ProbeHashesResumedFromTheLastKeyFollowTheRule) {
  EXPECT_EQ(resumed_hash_mismatch(20261217, 20'000), "");
  std::string other_thread;
  std::thread beside([&] { other_thread = resumed_hash_mismatch(4242, 20'000); });
  const std::string this_thread = resumed_hash_mismatch(99, 20'000);
  beside.join();
  EXPECT_EQ(this_thread, "");
  EXPECT_EQ(other_thread, "");
  // Keys of one branch and space around a key of another space.
  auto api_key = PhysicalKey::create(core::BranchId(core::BranchId::Bytes{}), SpaceName::from_static(SpaceName::kApi),
                                     StorageSpaceId(0x20), text("user-1"));
  ASSERT_TRUE(api_key);
  const Bytes keys[] = {query_key("user-1"), format::encode_physical_key(*api_key), query_key("user-10"),
                        query_key("user-1")};
  uint64_t hashes[7];
  for (const Bytes& key : keys) {
    TableBloomFilter::probe_hashes(key, 0, hashes);
    for (uint32_t j = 0; j < 7; ++j) ASSERT_EQ(hashes[j], probe_hash_by_rule(key, j));
  }
}

TEST(TableBloomFilterTest, SizingFollowsBitsPerKey) {
  struct Case {
    size_t rows;
    size_t bits_per_key;
    uint64_t filter_bits;
    size_t bytes;
    uint8_t probes;
  };
  const Case cases[] = {
      {8, 10, 80, 10, 7}, {3, 1, 8, 1, 1},       {2, 42, 84, 11, 30},
      {2, 41, 82, 11, 29}, {1, 1000, 1000, 125, 30}, {5, 3, 15, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.bits_per_key) + " bits per key");
    auto filter = TableBloomFilter::build(user_rows(c.rows, "k"), c.bits_per_key);
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->filter_bits(), c.filter_bits);
    EXPECT_EQ(filter->bits().size(), c.bytes);
    EXPECT_EQ(filter->filter_probes(), c.probes);
    EXPECT_EQ(filter->key_count(), c.rows);
  }
  EXPECT_EQ(TableBloomFilter::probes_for_bits_per_key(SIZE_MAX), 30);
}

TEST(TableBloomFilterTest, BuiltBitsAreTheProbePositions) {
  // One key in an 80-bit filter sets exactly its seven probe bits.
  std::vector<std::span<const uint8_t>> keys;
  const Bytes abc = text("abc");
  for (int i = 0; i < 8; ++i) keys.push_back(abc);
  auto filter = TableBloomFilter::build_from_physical_keys(keys, 10);
  ASSERT_TRUE(filter);
  Bytes expected(10, 0);
  for (uint64_t bit : {11, 65, 51, 49, 67, 41, 43}) expected[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  EXPECT_EQ(filter->bits(), expected);
  EXPECT_EQ(filter->key_count(), 8u);
}

// Keys sharing prefixes of every length, as sorted neighbours in a table do:
// every key length 0..64 and some long ones (past the saved stretch of a key),
// duplicates side by side, sorted and shuffled, for probe counts that take one
// pass or several. The built bits are those the probe positions of each key
// set one by one.
TEST(TableBloomFilterTest, BuiltBitsMatchTheProbePositionsOnSeededKeys) {
  std::mt19937_64 rng(20261217);
  Bytes trunk(2100);
  for (uint8_t& b : trunk) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (size_t n : {65, 127, 300, 511, 512, 513, 520, 700, 2100}) lengths.push_back(n);
  std::vector<Bytes> sorted;
  for (int copy = 0; copy < 6; ++copy) {
    for (size_t n : lengths) {
      // The trunk's first n bytes with a tail from a random point drawn from
      // a few byte values, so that neighbours share prefixes of all lengths.
      Bytes key(trunk.begin(), trunk.begin() + static_cast<ptrdiff_t>(n));
      const size_t from = n == 0 ? 0 : n - std::min<size_t>(n, rng() % (n + 1));
      for (size_t i = from; i < n; ++i)
        key[i] = static_cast<uint8_t>(std::array<uint8_t, 4>{0, 1, 0x7f, 0xff}[rng() % 4]);
      sorted.push_back(key);
      if (rng() % 5 == 0) sorted.push_back(key);
    }
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<Bytes> shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const std::vector<Bytes>* keys : {&sorted, &shuffled}) {
    const std::vector<std::span<const uint8_t>> spans(keys->begin(), keys->end());
    // The same keys as a builder gathers them: back to back, with their ends.
    Bytes packed;
    std::vector<uint64_t> ends;
    for (const Bytes& key : *keys) {
      packed.insert(packed.end(), key.begin(), key.end());
      ends.push_back(packed.size());
    }
    for (size_t bits_per_key : {1, 3, 10, 12, 17, 43}) {
      SCOPED_TRACE(std::to_string(bits_per_key) + " bits per key, " + (keys == &sorted ? "sorted" : "shuffled"));
      auto filter = TableBloomFilter::build_from_physical_keys(spans, bits_per_key);
      ASSERT_TRUE(filter);
      Bytes expected(filter->bits().size(), 0);
      for (const Bytes& key : *keys) {
        for (uint64_t bit : positions(key, filter->filter_probes(), filter->filter_bits()))
          expected[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
      ASSERT_EQ(filter->bits(), expected);
      EXPECT_EQ(filter->key_count(), keys->size());
      auto from_packed = TableBloomFilter::build_from_packed_physical_keys(packed, ends, bits_per_key);
      ASSERT_TRUE(from_packed);
      EXPECT_EQ(*from_packed, *filter);
      // Fed one key at a time, as a flush adds each while it encodes its row.
      auto fed = TableBloomFilter::SortedBuild::begin(keys->size(), bits_per_key);
      ASSERT_TRUE(fed);
      for (const Bytes& key : *keys) fed->add(key);
      EXPECT_EQ(std::move(*fed).finish(), *filter);
    }
  }
}

TEST(TableBloomFilterTest, RefusesBadSettings) {
  auto zero = TableBloomFilter::build(user_rows(3, "k"), 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().to_string(), "table configuration field bits_per_key is invalid: must be nonzero");
  // The setting is checked even without rows.
  EXPECT_FALSE(TableBloomFilter::build({}, 0));

  const Bytes k = text("k");
  std::vector<std::span<const uint8_t>> two(2, k);
  auto overflow = TableBloomFilter::build_from_physical_keys(two, SIZE_MAX);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(), "table range field bloom_bits is invalid");

  std::vector<std::span<const uint8_t>> one(1, k);
  auto too_big = TableBloomFilter::build_from_physical_keys(one, 134'217'729);  // 16,777,217 bytes
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(), "table range field bloom_bytes is invalid");
  auto largest = TableBloomFilter::build_from_physical_keys(one, 134'217'728);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->bits().size(), 16'777'216u);
}

TEST(TableBloomFilterTest, EmptyAndDegenerateFilters) {
  auto empty = TableBloomFilter::build({}, 10);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bits().empty());
  EXPECT_EQ(empty->filter_bits(), 0u);
  EXPECT_EQ(empty->key_count(), 0u);
  EXPECT_EQ(empty->filter_probes(), 1);
  EXPECT_FALSE(empty->might_contain(text("anything")));

  const Bytes zeros(10, 0);
  EXPECT_TRUE(TableBloomFilter::from_parts(zeros, 80, 5, 0).might_contain(text("x")));   // no probes
  EXPECT_FALSE(TableBloomFilter::from_parts(Bytes(10, 0xff), 80, 0, 7).might_contain(text("x")));  // no keys
  EXPECT_TRUE(TableBloomFilter::from_parts({}, 80, 5, 7).might_contain(text("x")));  // no bits
  EXPECT_TRUE(TableBloomFilter::from_parts(zeros, 0, 5, 7).might_contain(text("x")));
  // Bits shorter than their count: must not read past them, and cannot exclude.
  EXPECT_TRUE(TableBloomFilter::from_parts(Bytes(1, 0), 1'000'000, 5, 7).might_contain(text("x")));
}

TEST(TableBloomFilterTest, VersionsOfOneKeySetTheSameBits) {
  std::vector<TableRow> rows{row("same", 9), row("same", 5), row("same", 1)};
  auto three = TableBloomFilter::build(rows, 10);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->key_count(), 3u);
  EXPECT_EQ(three->filter_bits(), 30u);
  const Bytes key = physical(rows[0]);
  size_t set = 0;
  for (uint8_t byte : three->bits()) set += std::popcount(byte);
  std::set<uint64_t> distinct;
  for (uint64_t p : positions(key, three->filter_probes(), 30)) distinct.insert(p);
  EXPECT_EQ(set, distinct.size());
  EXPECT_TRUE(three->might_contain(key));
}

TEST(TableBloomFilterTest, NoFalseNegatives) {
  for (size_t bits_per_key : {1, 2, 5, 10, 20}) {
    SCOPED_TRACE(bits_per_key);
    std::vector<TableRow> rows = user_rows(2000, "user-");
    // A few extra versions of some keys.
    for (size_t i = 0; i < 50; ++i) rows.push_back(row("user-" + std::to_string(i * 7), 100 + i));
    auto filter = TableBloomFilter::build(rows, bits_per_key);
    ASSERT_TRUE(filter);
    for (const TableRow& r : rows) ASSERT_TRUE(filter->might_contain(physical(r)));
  }
  // The empty physical key is filtered like any other.
  std::vector<std::span<const uint8_t>> keys{std::span<const uint8_t>()};
  auto filter = TableBloomFilter::build_from_physical_keys(keys, 10);
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->might_contain({}));
}

double theoretical_rate(const TableBloomFilter& filter) {
  const double k = filter.filter_probes();
  return std::pow(1.0 - std::exp(-k * static_cast<double>(filter.key_count()) /
                                 static_cast<double>(filter.filter_bits())),
                  k);
}

// Allowed distance from the theoretical rate: 25% of it plus four standard
// deviations of the binomial count over `queries` probes.
double rate_tolerance(double theory, size_t queries) {
  return 0.25 * theory + 4 * std::sqrt(theory * (1 - theory) / static_cast<double>(queries));
}

std::string random_user_key(std::mt19937_64& rng) {
  std::string key(12, '\0');
  for (char& c : key) c = static_cast<char>(rng());
  return key;
}

// Over keys the filter never saw, the measured false-positive rate stays
// close to the configuration's theoretical rate (1 - e^(-k n / m))^k.
TEST(TableBloomFilterTest, FalsePositiveRateMatchesTheory) {
  struct Case {
    size_t keys;
    size_t bits_per_key;
  };
  const Case cases[] = {{5000, 4}, {10000, 10}, {8000, 6}};
  std::mt19937_64 rng(31337);
  constexpr size_t kQueries = 40'000;
  for (const Case& c : cases) {
    std::vector<TableRow> rows;
    for (size_t i = 0; i < c.keys; ++i) rows.push_back(row(random_user_key(rng), 1));
    auto filter = TableBloomFilter::build(rows, c.bits_per_key);
    ASSERT_TRUE(filter);
    size_t positives = 0;
    for (size_t i = 0; i < kQueries; ++i) {
      if (filter->might_contain(query_key(random_user_key(rng)))) ++positives;
    }
    const double measured = static_cast<double>(positives) / kQueries;
    const double theory = theoretical_rate(*filter);
    EXPECT_NEAR(measured, theory, rate_tolerance(theory, kQueries))
        << c.keys << " keys, " << c.bits_per_key << " bits per key";
  }
}

// Sequential user keys ("user-0", "user-1", ...) are common. FNV-1a mixes its
// low bits weakly, so such keys spread less evenly over the bits than random
// ones; the filter must still never answer worse than the theoretical rate.
TEST(TableBloomFilterTest, SequentialKeysAreNoWorseThanTheory) {
  constexpr size_t kQueries = 10'000;
  for (size_t keys : {1000, 3500, 5001}) {
    for (size_t bits_per_key : {4, 10}) {
      auto filter = TableBloomFilter::build(user_rows(keys, "present/"), bits_per_key);
      ASSERT_TRUE(filter);
      size_t positives = 0;
      for (size_t i = 0; i < kQueries; ++i) {
        if (filter->might_contain(query_key("absent/" + std::to_string(i)))) ++positives;
      }
      const double measured = static_cast<double>(positives) / kQueries;
      const double theory = theoretical_rate(*filter);
      EXPECT_LE(measured, theory + rate_tolerance(theory, kQueries)) << keys << " keys, " << bits_per_key;
    }
  }
}

// A lookup keeps the table-independent probe hashes of its key and reuses them
// for every filter it meets: against filters of different sizes and probe
// counts, met in any order, it answers exactly as probing with the key does.
TEST(TableBloomFilterTest, LookupProbeHashesAnswerAsTheKeyDoes) {
  std::vector<TableBloomFilter> filters;
  for (size_t bits_per_key : {1, 3, 10, 20, 44}) {
    auto filter = TableBloomFilter::build(user_rows(500 + bits_per_key * 37, "user-"), bits_per_key);
    ASSERT_TRUE(filter);
    filters.push_back(std::move(*filter));
  }
  filters.push_back(TableBloomFilter::from_parts({0xff}, 8, 1, 0));  // no probes: excludes nothing
  filters.push_back(TableBloomFilter::from_parts({}, 0, 0, 1));       // no keys: excludes everything
  // More probes than a lookup keeps hashes for: probed with the key itself.
  // One bit in 64 is clear: most keys pass all 31 probes, many do not.
  Bytes mostly_set(64, 0xff);
  for (size_t i = 3; i < mostly_set.size(); i += 8) mostly_set[i] = 0xfe;
  filters.push_back(TableBloomFilter::from_parts(mostly_set, 509, 10, TableBloomFilter::kMaxProbes + 1));
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string user_key = i % 2 == 0 ? "user-" + std::to_string(rng() % 1500) : random_user_key(rng);
    const Bytes query = query_key(user_key);
    TablePreparedPointLookup lookup(physical_key(user_key), std::nullopt, std::nullopt);
    ASSERT_EQ(Bytes(lookup.physical_key_bytes().begin(), lookup.physical_key_bytes().end()), query);
    std::vector<size_t> order(filters.size());
    for (size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t j : order) {
      ASSERT_EQ(filters[j].might_contain(lookup), filters[j].might_contain(query)) << user_key << " filter " << j;
    }
  }
}

}  // namespace
}  // namespace morvex::storage::table
