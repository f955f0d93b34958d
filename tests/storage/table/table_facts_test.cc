/*
 * Checks the validated values that describe one table: its identity, its key range, its runtime
 * facts, and the extras summed up from rows. Identity and range are checked when they are created,
 * and the facts are built from those finished values plus counts. Many inputs break several rules
 * at once, so the error returned also fixes the order in which the checks run.
 * table_facts_from_decoded starts from decoded properties instead and takes the byte count from
 * the length of the encoded table.
 */
#include "storage/table/table_facts.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/format/key_codec.h"

namespace morvex::storage::table {
namespace {

using test::pkey;

// Calls value() without a check, so it is meant for texts that create() accepts.
TableIdentity id(std::string text = "t-1") { return TableIdentity::create(std::move(text)).value(); }
TableKeyRange range(std::vector<uint8_t> a = {1}, std::vector<uint8_t> b = {2}) {
  return TableKeyRange::create(std::move(a), std::move(b)).value();
}

TEST(TableIdentityTest, OpaqueSingleComponent) {
  EXPECT_EQ(id("a.b c").str(), "a.b c");
  EXPECT_EQ(TableIdentity::create("").error().to_string(),
            "table configuration field table_identity is invalid: must not be empty");
  // A slash is refused wherever it stands. The last string needs its explicit length of 3, because
  // a plain literal would end at the zero byte and become the valid identity "a".
  for (std::string bad : {std::string("a/b"), std::string("/"), std::string("ab/"), std::string("a\0b", 3)}) {
    auto e = TableIdentity::create(bad).error();
    EXPECT_EQ(e, TableRuntimeError::invalid_config("table_identity", "must be an opaque single component"));
  }
}

TEST(TableKeyRangeTest, ChecksInOrder) {
  EXPECT_EQ(TableKeyRange::create({}, {}).error(), TableRuntimeError::invalid_range("first_key"));
  EXPECT_EQ(TableKeyRange::create({1}, {}).error(), TableRuntimeError::invalid_range("last_key"));
  // Keys compare byte by byte from the left, so 2 against 1 decides and the longer last key does
  // not help. In the next case {1} is a prefix of {1, 0} and sorts before it, which makes the
  // range inverted.
  EXPECT_EQ(TableKeyRange::create({2}, {1, 9}).error().to_string(), "table range field key_range is invalid");
  EXPECT_EQ(TableKeyRange::create({1, 0}, {1}).error(), TableRuntimeError::invalid_range("key_range"));
  EXPECT_TRUE(TableKeyRange::create({1}, {1}));
  EXPECT_TRUE(TableKeyRange::create({1}, {1, 0}));
}

TEST(TableRuntimeFactsTest, ChecksCountsInOrder) {
  auto make = [](uint64_t rows, uint32_t blocks, uint64_t bytes) {
    return TableRuntimeFacts::create(id(), rows, blocks, range(), 9, 3, bytes);  // versions are not compared
  };
  EXPECT_EQ(make(0, 0, 0).error(), TableRuntimeError::invalid_range("row_count"));
  // Two rows cannot fill three blocks, and rows without a block are refused as well. Two blocks
  // for two rows is the upper limit that passes.
  EXPECT_EQ(make(2, 3, 1).error(), TableRuntimeError::invalid_range("data_block_count"));
  EXPECT_EQ(make(2, 0, 1).error(), TableRuntimeError::invalid_range("data_block_count"));
  EXPECT_EQ(make(2, 2, 0).error(), TableRuntimeError::invalid_range("byte_count"));
  auto ok = make(2, 2, 100).value();
  EXPECT_EQ(ok.row_count(), 2u);
  EXPECT_EQ(ok.commit_min(), 9u);
  EXPECT_EQ(ok.key_range(), range());
}

TEST(TableRuntimeFactsTest, FromDecodedChecksKeysThenCommitsThenCounts) {
  // The zero bytes are never decoded here; the 321 only has to come back as byte_count.
  std::vector<uint8_t> encoded(321, 0), a{1}, b{2};
  auto decoded = [&](std::vector<uint8_t>& first, std::vector<uint8_t>& last, uint64_t cmin, uint64_t cmax,
                     uint64_t rows = 4, uint32_t blocks = 2) {
    return DecodedTableProperties{first, last, rows, cmin, cmax, blocks};
  };
  std::vector<uint8_t> empty;
  // Commit versions 7 to 5 are inverted in this and the next three calls, yet the key errors come
  // first. Only once the keys are valid does commit_range surface.
  EXPECT_EQ(table_facts_from_decoded(id(), encoded, decoded(empty, empty, 7, 5)).error(),
            TableRuntimeError::invalid_range("first_key"));
  EXPECT_EQ(table_facts_from_decoded(id(), encoded, decoded(a, empty, 7, 5)).error(),
            TableRuntimeError::invalid_range("last_key"));
  EXPECT_EQ(table_facts_from_decoded(id(), encoded, decoded(b, a, 7, 5)).error(),
            TableRuntimeError::invalid_range("key_range"));
  EXPECT_EQ(table_facts_from_decoded(id(), encoded, decoded(a, b, 7, 5)).error(),
            TableRuntimeError::invalid_range("commit_range"));
  // With no rows the two blocks are too many as well, but row_count is reported first.
  EXPECT_EQ(table_facts_from_decoded(id(), encoded, decoded(a, b, 5, 5, 0)).error(),
            TableRuntimeError::invalid_range("row_count"));
  EXPECT_EQ(table_facts_from_decoded(id(), {}, decoded(a, b, 5, 5)).error(),
            TableRuntimeError::invalid_range("byte_count"));
  auto facts = table_facts_from_decoded(id("x"), encoded, decoded(a, b, 5, 5)).value();
  EXPECT_EQ(facts.byte_count(), 321u);
  EXPECT_EQ(facts.key_range().first_key(), a);
  EXPECT_EQ(facts.key_range().last_key(), b);
  EXPECT_EQ(facts.identity().str(), "x");
  EXPECT_EQ(facts.data_block_count(), 2u);
}

TEST(TableSummaryExtrasTest, SummarisesUnsortedRows) {
  EXPECT_EQ(TableSummaryExtras::from_rows({}).error(), TableRuntimeError::invalid_range("rows"));

  std::vector<StorageRow> one = {test::tombstone(pkey("k"), 3, 50)};
  auto single = TableSummaryExtras::from_rows(one).value();
  EXPECT_EQ(single.first_physical_key, single.last_physical_key);
  EXPECT_EQ(single.first_physical_key, format::encode_physical_key(pkey("k")));
  EXPECT_EQ(single.min_timestamp, 50u);
  EXPECT_EQ(single.max_timestamp, 50u);
  EXPECT_EQ(single.live_row_count, 0u);
  EXPECT_EQ(single.tombstone_row_count, 1u);

  // The smallest key and the largest timestamp both sit on the tombstone in third place, so
  // deleted rows must count towards the ranges. Both versions of "m" count as live rows.
  std::vector<StorageRow> rows = {test::row(pkey("m"), 1, "v", 30), test::row(pkey("z"), 1, "v", 10),
                                  test::tombstone(pkey("a"), 2, 90), test::row(pkey("m"), 2, "v", 20)};
  auto extras = TableSummaryExtras::from_rows(rows).value();
  EXPECT_EQ(extras.first_physical_key, format::encode_physical_key(pkey("a")));
  EXPECT_EQ(extras.last_physical_key, format::encode_physical_key(pkey("z")));
  EXPECT_EQ(extras.min_timestamp, 10u);
  EXPECT_EQ(extras.max_timestamp, 90u);
  EXPECT_EQ(extras.live_row_count, 3u);
  EXPECT_EQ(extras.tombstone_row_count, 1u);
}

}  // namespace
}  // namespace morvex::storage::table
