#include "storage/branch/grandparent_cut_hints.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {
namespace {

using table::TableRow;
using table::TableRuntimeFacts;

TableRuntimeFacts facts_of(std::string_view name, std::string_view first, std::string_view last, uint64_t bytes) {
  auto first_key = TableRow(test::row(test::pkey(first), 9)).internal_key().bytes();
  auto last_key = TableRow(test::row(test::pkey(last), 1)).internal_key().bytes();
  return TableRuntimeFacts::create(table::TableIdentity::create(std::string(name)).value(), 2, 1,
                                   table::TableKeyRange::create(first_key, last_key).value(), 1, 9, bytes)
      .value();
}

TEST(GrandparentCutHintsTest, OneBoundaryPerTableOfTheLevelBelow) {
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
  EXPECT_FALSE(grandparent_cut_hints_for_level(span, std::nullopt).value().has_value());
  EXPECT_FALSE(grandparent_cut_hints_for_level(std::nullopt, 10).value().has_value());
  EXPECT_FALSE(grandparent_cut_hints_for_level(std::span<const TableRuntimeFacts>(), 10).value().has_value());
  auto zero = grandparent_cut_hints_for_level(span, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().to_string(), "table configuration field max_overlap_bytes is invalid: must be nonzero");
}

}  // namespace
}  // namespace morvex::storage::branch
