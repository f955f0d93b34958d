// The own-table layout of a branch: its blocks are copy-on-write (a holder of
// the old block keeps reading it), and the counters it moves by increments
// always equal a recount over the tables.
#include "storage/branch/branch_table_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"

namespace morvex::storage::branch {
namespace branch_table_layout_test {
namespace {

// One byte feeds both the branch id and the row helper, so a table's owner and its rows are built
// from the same value.
constexpr uint8_t kFill = 0x11;

// The two key bounds are first_key and first_key + 2. Callers within a test start their tables at
// least nine keys apart (1, 10, 20, 30, 40), so the key ranges never meet, for example 1 to 3 and
// 10 to 12.
BranchOwnedTable table_at(const std::string& identity, int first_key, uint8_t level = 0) {
  return test::owned_table(test::branch(kFill), identity, test::key_rows(kFill, first_key, first_key + 2, 1, 100),
                           level);
}

// Keeps the order of the tables, so a comparison checks their positions as well as which tables
// are there.
std::vector<std::string> identities(const std::vector<BranchOwnedTable>& tables) {
  std::vector<std::string> out;
  for (const auto& table : tables) out.push_back(table.identity());
  return out;
}

// The counters a fresh recount gives for the same tables.
void expect_counters_recounted(const BranchTableLayout& layout) {
  // The recount starts from a layout with the same number of levels and gets all tables in one
  // replace_levels call, so it shares no running totals with the layout under test.
  BranchTableLayout fresh(layout.levels().size());
  fresh.replace_levels(layout.levels());
  EXPECT_EQ(layout.level_bytes(), fresh.level_bytes());
  EXPECT_EQ(layout.reader_bytes(), fresh.reader_bytes());
  EXPECT_EQ(layout.table_count(), fresh.table_count());
}

// Each step takes shared() before a change and reads that holder after it. The holder has to be
// taken first, because a block fetched after the change would show the new tables.
TEST(BranchTableLayoutTest, EveryChangeLeavesASharedBlockAsItWas) {
  BranchTableLayout layout(3);
  EXPECT_EQ(layout.levels().size(), 3u);
  EXPECT_EQ(layout.compact_pointers().size(), 3u);
  layout.insert(0, 0, table_at("a", 1));
  const auto held = layout.shared();

  layout.insert(0, 0, table_at("b", 10));
  EXPECT_EQ(identities(held->levels[0]), std::vector<std::string>{"a"});
  EXPECT_EQ(identities(layout.levels()[0]), (std::vector<std::string>{"b", "a"}));

  const auto before_remove = layout.shared();
  // The arguments are level and position. Level 0 holds b, a at this point, so position 1 is a,
  // and the removed table is handed back to the caller.
  EXPECT_EQ(layout.remove(0, 1).identity(), "a");
  EXPECT_EQ(identities(before_remove->levels[0]), (std::vector<std::string>{"b", "a"}));

  const auto before_flush = layout.shared();
  std::vector<BranchOwnedTable> flushed;
  flushed.push_back(table_at("c", 20));
  flushed.push_back(table_at("d", 30));
  // The batch goes in front of the tables already there and keeps its own order: c, d pushed onto
  // b gives c, d, b, not d, c, b.
  layout.push_level_zero_newest(std::move(flushed));
  EXPECT_EQ(identities(before_flush->levels[0]), std::vector<std::string>{"b"});
  EXPECT_EQ(identities(layout.levels()[0]), (std::vector<std::string>{"c", "d", "b"}));

  const auto before_replace = layout.shared();
  // Level 0 is left empty in the new set, so the replacement must drop c, d and b from the layout
  // while the earlier holder still counts three.
  BranchLevels levels(3);
  levels[2].push_back(table_at("e", 40, 2));
  layout.replace_levels(std::move(levels));
  EXPECT_EQ(before_replace->levels[0].size(), 3u);
  EXPECT_TRUE(layout.levels()[0].empty());
  EXPECT_EQ(identities(layout.levels()[2]), std::vector<std::string>{"e"});
}

TEST(BranchTableLayoutTest, CountersFollowEveryChange) {
  BranchTableLayout layout(3);
  expect_counters_recounted(layout);
  EXPECT_EQ(layout.table_count(), 0u);
  EXPECT_EQ(layout.level_bytes(), (std::vector<uint64_t>{0, 0, 0}));

  layout.insert(1, 0, table_at("a", 1, 1));
  layout.insert(1, 1, table_at("b", 10, 1));
  EXPECT_EQ(layout.table_count(), 2u);
  // The encoded size is not fixed by the test, so it only has to be nonzero here; the recount
  // below checks the exact figure.
  EXPECT_GT(layout.level_bytes()[1], 0u);
  EXPECT_GT(layout.reader_bytes(), 0u);
  expect_counters_recounted(layout);

  std::vector<BranchOwnedTable> flushed;
  flushed.push_back(table_at("c", 20));
  layout.push_level_zero_newest(std::move(flushed));  // moved by increments
  EXPECT_EQ(layout.table_count(), 3u);
  EXPECT_GT(layout.level_bytes()[0], 0u);
  expect_counters_recounted(layout);

  // Drops a, which leaves b in level 1 and c in level 0, so the count goes from 3 to 2.
  layout.remove(1, 0);
  EXPECT_EQ(layout.table_count(), 2u);
  expect_counters_recounted(layout);
}

TEST(BranchTableLayoutTest, CompactPointersAreSetAndAdvancedPerLevel) {
  BranchTableLayout layout(3);
  const auto key = table_at("a", 1, 1).last_physical_key();
  layout.set_compact_pointer(1, key);
  EXPECT_EQ(layout.compact_pointers()[1], key);
  EXPECT_FALSE(layout.compact_pointers()[0].has_value());

  const auto next = table_at("b", 10, 2).last_physical_key();
  // The update names its own level. Level 7 does not exist in a layout of three, and an absent
  // update names none, so after the next two calls the pointers are still those set for levels 1
  // and 2.
  layout.advance_compact_pointer(BranchCompactPointerUpdate{2, next});
  EXPECT_EQ(layout.compact_pointers()[2], next);
  layout.advance_compact_pointer(BranchCompactPointerUpdate{7, key});  // past the levels: dropped
  layout.advance_compact_pointer(std::nullopt);
  EXPECT_EQ(layout.compact_pointers(), (BranchCompactPointers{std::nullopt, key, next}));

  // Setting an absent key clears the pointer of that level.
  layout.set_compact_pointer(1, std::nullopt);
  EXPECT_FALSE(layout.compact_pointers()[1].has_value());
}

}  // namespace
}  // namespace branch_table_layout_test
}  // namespace morvex::storage::branch
