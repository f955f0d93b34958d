// Rows lent by table cursors (views into the decoded block, valid until the
// cursor moves) against the rows the same walk builds whole: seeded tables
// with deletion markers, versions of one key spread over blocks, user keys
// holding escaped 0x00 bytes, bounded scans and seeks at every row's key
// (block boundaries included), single tables and merges of several. Each lent
// row is read only while the cursor stands on it.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fixtures/table_build.h"
#include "fixtures/table_model.h"
#include "fixtures/table_sources.h"
#include "storage/table/bounded_table_cursor.h"
#include "storage/table/immutable_table_reader.h"
#include "storage/table/merge_table_cursor.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::table {
namespace lent_row_walk_test {
namespace {

namespace ft = format::table;

struct Shape {
  uint32_t seed;
  size_t rows_per_block;
  bool zstd;
};

ImmutableTableReader lazy_reader(const morvex::test::TableModel& model, const Shape& s, const char* name) {
  morvex::test::TestTableOptions options;
  options.rows_per_block = s.rows_per_block;
  options.codec = s.zstd ? ft::TableBlockCodec::Zstd : ft::TableBlockCodec::None;
  auto table = morvex::test::build_test_table(TableIdentity::create(name).value(),
                                              morvex::test::table_rows_of(model.rows), options);
  auto source = std::make_shared<morvex::test::BytesTableSource>(std::move(table.bytes));
  return ImmutableTableReader::with_block_cache(
             ImmutableTableReader::open_source(TableIdentity::create(name).value(), std::move(source), false, true)
                 .value(),
             TableBlockCache::create(64 << 20).value())
      .value();
}

// Reads up to `limit` rows through the lent form; `owned_every` > 0 also asks
// for the owned row at every such step first, so both forms interleave.
std::vector<StorageRow> lent_rows(TableCursor& cursor, size_t limit, size_t owned_every) {
  std::vector<StorageRow> out;
  std::vector<uint8_t> scratch;
  while (cursor.is_valid() && out.size() < limit) {
    if (owned_every > 0 && out.size() % owned_every == 0) {
      EXPECT_NE(cursor.current(), nullptr);
    }
    const TableRowRef* ref = cursor.current_ref();
    if (!ref) {
      ADD_FAILURE() << "a valid cursor lends no row";
      break;
    }
    StorageRow row = owned_storage_row(*ref);
    EXPECT_EQ(ref->internal_key.size(), cursor.current_key()->size());
    EXPECT_TRUE(std::ranges::equal(ref->internal_key, cursor.current_key()->span()));
    EXPECT_TRUE(std::ranges::equal(ref->internal_key, TableInternalKeyBytes::from_row(row).span()));
    EXPECT_TRUE(
        std::ranges::equal(user_key_of_physical_key(ref->physical_key(), scratch), row.physical_key.user_key()));
    EXPECT_EQ(storage_space_of_physical_key(ref->physical_key()), row.physical_key.storage_space());
    out.push_back(std::move(row));
    if (!cursor.advance().has_value()) {
      ADD_FAILURE() << "advance failed";
      break;
    }
  }
  return out;
}

std::vector<StorageRow> owned_rows(TableCursor& cursor, size_t limit) {
  std::vector<StorageRow> out;
  while (cursor.is_valid() && out.size() < limit) {
    out.push_back(cursor.current()->row());
    if (!cursor.advance().has_value()) {
      ADD_FAILURE() << "advance failed";
      break;
    }
  }
  return out;
}

class LentRowWalkTest : public ::testing::TestWithParam<Shape> {};

TEST_P(LentRowWalkTest, LentRowsMatchTheOwnedWalkOverOneTableAndAMerge) {
  const Shape s = GetParam();
  const morvex::test::TableModel model = morvex::test::random_table_model(s.seed, 60);
  const ImmutableTableReader reader = lazy_reader(model, s, "a");
  // A second table of other seeded keys, so a merge interleaves the two.
  morvex::test::TableModel other = morvex::test::random_table_model(s.seed + 100, 30);
  const ImmutableTableReader other_reader = lazy_reader(other, s, "b");

  std::mt19937_64 rng(s.seed * 17 + 3);
  auto bound = [&]() { return morvex::test::random_model_bound(model, rng); };
  for (int i = 0; i < 25; ++i) {
    auto lower = bound();
    auto upper = bound();
    if (lower.kind != TablePhysicalKeyBound::Kind::Unbounded && upper.kind != TablePhysicalKeyBound::Kind::Unbounded &&
        lower.key > upper.key)
      std::swap(lower, upper);
    const auto bounds = TableKeyBounds::physical_range({}, lower, upper).value();
    const size_t owned_every = static_cast<size_t>(i % 3);

    auto lent = reader.bounded_cursor(bounds);
    ASSERT_TRUE(lent->seek_to_first().has_value());
    EXPECT_EQ(lent_rows(*lent, SIZE_MAX, owned_every), model.scan(bounds)) << "scan " << i;

    auto merged = [&]() {
      std::vector<TableCursorPtr> inputs;
      inputs.push_back(reader.bounded_cursor(bounds));
      inputs.push_back(other_reader.bounded_cursor(bounds));
      return std::make_unique<MergeTableCursor>(std::move(inputs));
    };
    auto lent_merge = merged();
    auto owned_merge = merged();
    ASSERT_TRUE(lent_merge->seek_to_first().has_value());
    ASSERT_TRUE(owned_merge->seek_to_first().has_value());
    EXPECT_EQ(lent_rows(*lent_merge, SIZE_MAX, owned_every), owned_rows(*owned_merge, SIZE_MAX)) << "merge " << i;
  }
  // Seeks at every row's own key and at its bare physical key, reading on across the next blocks.
  for (size_t i = 0; i < model.rows.size(); ++i) {
    const format::Bytes targets[] = {TableInternalKeyBytes::from_row(model.rows[i]).to_vector(),
                                     format::encode_physical_key(model.rows[i].physical_key)};
    for (const format::Bytes& target : targets) {
      ImmutableTableCursor lent = reader.table_rows().cursor(std::nullopt, true);
      ImmutableTableCursor owned = reader.table_rows().cursor(std::nullopt, true);
      ASSERT_TRUE(lent.seek(target).has_value());
      ASSERT_TRUE(owned.seek(target).has_value());
      const size_t n = 2 * s.rows_per_block + 1;
      EXPECT_EQ(lent_rows(lent, n, i % 2), owned_rows(owned, n)) << "seek at row " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LentRowWalkTest,
                         ::testing::Values(Shape{51, 1, false}, Shape{52, 3, false}, Shape{53, 4, true},
                                           Shape{54, 7, false}));

}  // namespace
}  // namespace lent_row_walk_test
}  // namespace morvex::storage::table
