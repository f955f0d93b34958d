// The point-read index of a table answers like the decoded index entries it is
// built from: every block's keys and frame place, and the block a search lands
// on, compared with a plain bisection over the entries' last keys. The tables
// are seeded random row runs (tombstones among them) cut into blocks of random
// row counts, so the versions of one key often straddle blocks and probes fall
// right on block boundaries.
#include "storage/table/table_index_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fixtures/table_model.h"
#include "storage/format/key_codec.h"
#include "storage/format/table/index_block.h"
#include "storage/table/table_key.h"

namespace morvex::storage::table {
namespace table_index_lookup_test {
namespace {

using format::Bytes;
namespace ft = format::table;

struct Shape {
  uint32_t seed;
  size_t keys;
  size_t max_rows_per_block;
};

// The model's rows cut into blocks of 1 .. max_rows_per_block rows each.
std::vector<ft::TableIndexEntry> random_index(const test::TableModel& model, const Shape& shape) {
  std::mt19937 random(shape.seed);
  std::vector<ft::TableIndexEntry> entries;
  uint64_t offset = 64;
  for (size_t at = 0; at < model.rows.size();) {
    const size_t n =
        std::min(model.rows.size() - at, std::uniform_int_distribution<size_t>(1, shape.max_rows_per_block)(random));
    const StorageRow& first = model.rows[at];
    const StorageRow& last = model.rows[at + n - 1];
    const auto frame_len = std::uniform_int_distribution<uint32_t>(40, 5000)(random);
    auto entry = ft::TableIndexEntry::from_parts(format::encode_internal_key(first.physical_key, first.commit_version),
                                                 format::encode_internal_key(last.physical_key, last.commit_version),
                                                 offset, frame_len, static_cast<uint32_t>(n));
    EXPECT_TRUE(entry.has_value());
    entries.push_back(std::move(*entry));
    offset += frame_len;
    at += n;
  }
  EXPECT_TRUE(ft::TableIndexBlock::create(entries).has_value());
  return entries;
}

size_t plain_blocks_before(const std::vector<ft::TableIndexEntry>& entries, format::ByteSpan key) {
  size_t lo = 0, hi = entries.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (key_bytes_order(entries[mid].last_key_bytes(), key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Every row key, and around every present and absent key: its physical bytes
// alone, its newest and oldest possible versions, and one byte past it.
std::vector<Bytes> probes_of(const test::TableModel& model) {
  std::vector<Bytes> probes{Bytes{}, Bytes(48, 0xff)};
  for (const StorageRow& r : model.rows)
    probes.push_back(format::encode_internal_key(r.physical_key, r.commit_version));
  std::vector<PhysicalKey> keys = model.keys;
  keys.insert(keys.end(), model.absent_keys.begin(), model.absent_keys.end());
  for (const PhysicalKey& key : keys) {
    const Bytes p = format::encode_physical_key(key);
    probes.push_back(p);
    for (const uint8_t fill : {uint8_t{0}, uint8_t{0xff}}) {
      Bytes versioned = p;
      versioned.insert(versioned.end(), 8, fill);
      probes.push_back(versioned);
    }
    Bytes past = p;
    past.push_back(0);
    probes.push_back(past);
  }
  return probes;
}

TEST(TableIndexLookupTest, AnswersLikeAPlainSearchOverTheEntries) {
  const Shape shapes[] = {
      {1, 40, 1},    // one row per block: every key's versions are spread over blocks
      {2, 200, 3},   // short blocks, versions of one key often straddle a boundary
      {3, 600, 16},  // longer blocks
      {4, 3, 2},     // a handful of blocks
      {5, 1, 100},   // a single block
      {6, 900, 5},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.seed);
    const test::TableModel model = test::random_table_model(shape.seed, shape.keys);
    const std::vector<ft::TableIndexEntry> entries = random_index(model, shape);
    const TableIndexLookup index = TableIndexLookup::over(entries);
    ASSERT_EQ(index.size(), entries.size());
    for (size_t b = 0; b < entries.size(); ++b) {
      EXPECT_TRUE(std::ranges::equal(index.first_key(b), entries[b].first_key_bytes()));
      EXPECT_TRUE(std::ranges::equal(index.last_key(b), entries[b].last_key_bytes()));
      EXPECT_EQ(index.block_offset(b), entries[b].block_offset());
      EXPECT_EQ(index.block_frame_len(b), entries[b].block_frame_len());
    }
    for (const Bytes& probe : probes_of(model)) {
      ASSERT_EQ(index.blocks_before(probe), plain_blocks_before(entries, probe));
    }
  }
}

}  // namespace
}  // namespace table_index_lookup_test
}  // namespace morvex::storage::table
