// A build that keeps no copy of its rows (what durable flushes and compactions
// run) against the build that keeps them: on seeded random rows with deletion
// markers, versions of one key spread over blocks and keys at block edges, the
// encoded bytes, the facts and the filter agree, the summary gathered row by
// row equals the one computed over the stored rows, and the rows are held only
// when asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "fixtures/rows.h"
#include "storage/table/immutable_table_builder.h"
#include "storage/table/mutable_table.h"

namespace morvex::storage::table {
namespace lean_table_build_test {
namespace {

// Rows in table order: per key one to five versions, newest first, some of
// them tombstones, timestamps not in key order.
std::vector<TableRow> seeded_rows(uint64_t seed, size_t keys) {
  std::mt19937_64 random(seed);
  std::vector<StorageRow> rows;
  for (size_t k = 0; k < keys; ++k) {
    const std::string key = "key-" + std::to_string(random() % 100'000) + "-" + std::to_string(k);
    const uint64_t versions = 1 + random() % 5;
    for (uint64_t v = 0; v < versions; ++v) {
      const uint64_t version = 1 + random() % 1'000'000;
      const uint64_t timestamp = 1 + random() % 1'000'000;
      if (random() % 4 == 0) {
        rows.push_back(test::tombstone(test::pkey(key), version, timestamp));
      } else {
        rows.push_back(test::row(test::pkey(key), version, std::string(random() % 300, 'v'), timestamp));
      }
    }
  }
  std::vector<TableRow> table_rows = table_rows_from_storage_rows(rows);
  std::sort(table_rows.begin(), table_rows.end(), [](const TableRow& a, const TableRow& b) {
    return compare_key_bytes(a.internal_key().span(), b.internal_key().span()) < 0;
  });
  table_rows.erase(std::unique(table_rows.begin(), table_rows.end(),
                               [](const TableRow& a, const TableRow& b) {
                                 return compare_key_bytes(a.internal_key().span(), b.internal_key().span()) == 0;
                               }),
                   table_rows.end());
  return table_rows;
}

TEST(LeanTableBuildTest, BuildWithoutRowCopiesMatchesTheKeepingBuild) {
  struct Case {
    uint64_t seed;
    size_t keys;
    size_t rows_per_block;
    std::optional<size_t> filter_bits;
  };
  const Case cases[] = {
      {1, 1, 1, 10},     // one key, one row a block
      {2, 40, 3, 10},    // versions of one key cut across blocks
      {3, 500, 16, std::nullopt},
      {4, 2'000, 256, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const std::vector<TableRow> rows = seeded_rows(c.seed, c.keys);
    ImmutableTableBuilder keeping;
    keeping.rows_per_block = c.rows_per_block;
    keeping.target_data_block_size = 4'096;
    keeping.filter_bits_per_key = c.filter_bits;
    ImmutableTableBuilder lean = keeping;
    lean.keep_rows = false;

    auto kept = keeping.build_from_rows(TableIdentity::create("kept").value(), rows);
    auto built = lean.build_from_rows(TableIdentity::create("kept").value(), rows);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->bytes, kept->bytes);
    EXPECT_EQ(built->facts, kept->facts);
    EXPECT_EQ(built->metadata_resident_bytes, kept->metadata_resident_bytes);

    std::vector<StorageRow> stored;
    for (const TableRow& row : rows) stored.push_back(row.row());
    auto expected = TableSummaryExtras::from_rows(stored);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(built->summary, *expected);
    EXPECT_EQ(kept->summary, *expected);

    EXPECT_TRUE(built->rows.empty());
    ASSERT_EQ(kept->rows.size(), rows.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), kept->rows.begin(), [](const TableRow& a, const TableRow& b) {
      return a.internal_key().span().size() == b.internal_key().span().size() && a.row() == b.row();
    }));
  }
}

}  // namespace
}  // namespace lean_table_build_test
}  // namespace morvex::storage::table
