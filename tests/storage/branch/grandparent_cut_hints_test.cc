/*
 * Checks the cut hints a compaction gets from the tables one level below its output. Each of those
 * tables gives one boundary, made of its first physical key and its byte count, and the overlap
 * limit is carried along unchanged. One function takes the facts of a level directly; the other
 * takes all levels and an output level and picks the level below itself. Results have two layers:
 * an error for a bad limit, and inside a success an optional that is empty when there is nothing
 * to hint.
 */
#include "storage/branch/grandparent_cut_hints.h"

#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {
namespace {

using table::TableRow;
using table::TableRuntimeFacts;

// Makes the facts without encoding a table, so a test can pick any byte count. The first key has
// version 9 and the last version 1, the same numbers passed on as the version bounds after the key
// range.
TableRuntimeFacts facts_of(std::string_view name, std::string_view first, std::string_view last, uint64_t bytes) {
  auto first_key = TableRow(test::row(test::pkey(first), 9)).internal_key().to_vector();
  auto last_key = TableRow(test::row(test::pkey(last), 1)).internal_key().to_vector();
  return TableRuntimeFacts::create(table::TableIdentity::create(std::string(name)).value(), 2, 1,
                                   table::TableKeyRange::create(first_key, last_key).value(), 1, 9, bytes)
      .value();
}

TEST(GrandparentCutHintsTest, OneBoundaryPerTableOfTheLevelBelow) {
  // The tables are given out of key order, mmm before ccc. The boundaries come back sorted, so
  // index 0 is ccc with the 300 bytes of t1.
  const std::vector<TableRuntimeFacts> level = {facts_of("t2", "mmm", "ppp", 700), facts_of("t1", "ccc", "fff", 300)};
  auto hints = grandparent_cut_hints_for_level(std::span<const TableRuntimeFacts>(level), 1000);
  ASSERT_TRUE(hints.has_value());
  ASSERT_TRUE(hints->has_value());
  const auto& boundaries = (*hints)->boundaries();
  ASSERT_EQ(boundaries.size(), 2u);
  EXPECT_EQ(boundaries[0].key, table::TablePhysicalKeyBytes::from_physical_key(test::pkey("ccc")));
  EXPECT_EQ(boundaries[0].bytes, 300u);
  EXPECT_EQ(boundaries[1].key, table::TablePhysicalKeyBytes::from_physical_key(test::pkey("mmm")));
  EXPECT_EQ((*hints)->max_overlap_bytes(), 1000u);
}

TEST(GrandparentCutHintsTest, NoHintsWithoutLimitOrLevelAndZeroLimitIsRefused) {
  const std::vector<TableRuntimeFacts> level = {facts_of("t1", "ccc", "fff", 300)};
  const std::span<const TableRuntimeFacts> span(level);
  // A missing limit, a missing level and an empty level are all successes with an empty optional;
  // value() here would fail on an error.
  EXPECT_FALSE(grandparent_cut_hints_for_level(span, std::nullopt).value().has_value());
  EXPECT_FALSE(grandparent_cut_hints_for_level(std::nullopt, 10).value().has_value());
  EXPECT_FALSE(grandparent_cut_hints_for_level(std::span<const TableRuntimeFacts>(), 10).value().has_value());
  // A limit of zero is an error, unlike a missing limit, which just turns the hints off.
  auto zero = grandparent_cut_hints_for_level(span, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "table configuration field max_overlap_bytes is invalid: must be nonzero");
}

}  // namespace
}  // namespace morvex::storage::branch

namespace morvex::storage::branch {
namespace {

TEST(GrandparentCutHintsTest, BranchLevelsGiveTheTablesOfTheLevelBelowTheOutput) {
  BranchLevels levels(3);
  // Level 1 has one table and level 2 has two, so the number of boundaries tells which level was
  // read.
  levels[1].push_back(test::owned_table(test::branch(0x11), "l1", test::key_rows(0x11, 1, 2, 1, 1), 1));
  levels[2].push_back(test::owned_table(test::branch(0x11), "a", test::key_rows(0x11, 1, 3, 1, 1), 2));
  levels[2].push_back(test::owned_table(test::branch(0x11), "b", test::key_rows(0x11, 7, 9, 1, 1), 2));

  auto hints = grandparent_cut_hints(levels, 1, 4096).value();
  ASSERT_TRUE(hints.has_value());
  ASSERT_EQ(hints->boundaries().size(), 2u);
  EXPECT_EQ(hints->boundaries()[0].bytes, levels[2][0].facts().byte_count());
  // The facts store an encoded internal key with a version, while a boundary holds the physical
  // key alone, so the expected value is decoded first.
  EXPECT_EQ(hints->boundaries()[1].key,
            table::TablePhysicalKeyBytes::from_encoded_internal_key(levels[2][1].facts().key_range().first_key()));
  EXPECT_EQ(hints->max_overlap_bytes(), 4096u);

  EXPECT_FALSE(grandparent_cut_hints(levels, 2, 4096).value().has_value());  // no level below the last
  EXPECT_FALSE(grandparent_cut_hints(levels, 1, std::nullopt).value().has_value());
  // With output level 0 the level below is 1, and its single table l1 gives the single boundary.
  auto from_level_one = grandparent_cut_hints(levels, 0, 4096).value();
  ASSERT_TRUE(from_level_one.has_value());
  EXPECT_EQ(from_level_one->boundaries().size(), 1u);
}

}  // namespace
}  // namespace morvex::storage::branch
