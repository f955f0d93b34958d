/*
 * Reads tables of a source branch as compaction input and checks that their rows come out under
 * the child branch, without the rows committed after the fork. A source is created from a table,
 * shared counters and a rewrite, which names the two branches and the fork version. Its cursor
 * must be positioned by a seek before it is read, and it skips newer rows as it moves. The
 * counters are held through a shared pointer, so the tests read them after the walk, and several
 * sources can add to the same ones.
 */
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/materialization_table_source.h"
#include "storage/table/compaction_merge_cursor.h"

namespace morvex::storage::branch {
namespace materialization_table_source_test {
namespace {

// The source byte is lower than the child byte, so source keys sort before child keys; the seek
// test depends on this.
constexpr uint8_t kSource = 0xAA;
constexpr uint8_t kChild = 0xBB;

// Value and timestamp follow from the version: version 3 gives the value v3 and the timestamp
// 1003, which lets a passed row be traced back to its origin.
StorageRow source_row(std::string_view key, uint64_t version, uint64_t expiry = 0) {
  return test::row(test::pkey(key, "default", 0x20, kSource), version, "v" + std::to_string(version), 1000 + version,
                   expiry);
}

MaterializationRewrite rewrite_at(uint64_t fork) {
  return {test::branch(kSource), test::branch(kChild), core::CommitVersion(fork)};
}

TEST(MaterializationTableSourceTest, RewritesRowsAtOrBeforeTheForkIntoTheChild) {
  // A deletion is treated like any other row: version 2 is within the fork at 3, so it must come
  // out as a tombstone of the child.
  auto tomb = test::tombstone(test::pkey("b", "default", 0x20, kSource), 2);
  auto table = test::owned_table(test::branch(kSource), "t0",
                                 {source_row("a", 1, 5000), source_row("a", 4), tomb, source_row("c", 3),
                                  source_row("d", 9)});
  auto counters = std::make_shared<MaterializationCounters>();
  // With the fork at 3, versions 1, 2 and 3 pass, so the bound itself is included. Versions 4 and
  // 9 are skipped, although key a still appears through its version 1.
  auto source = MaterializationTableSource::create(0, table, counters, rewrite_at(3)).value();
  EXPECT_EQ(source.id().str(), "materialization-source-0");
  EXPECT_FALSE(source.requires_source_order_validation());

  auto cursor = source.open_cursor().value();
  ASSERT_TRUE(cursor->seek_to_first());
  std::vector<StorageRow> seen;
  while (cursor->is_valid()) {
    seen.push_back(cursor->current()->row());
    EXPECT_EQ(cursor->current_key()->span().size(), cursor->current()->internal_key().size());
    // The step after c runs over d at version 9 and leaves the cursor invalid without an error.
    // The skip count of 2 is complete only once the walk has reached this end.
    ASSERT_TRUE(cursor->advance());
  }
  std::vector<StorageRow> expected = {
      test::row(test::pkey("a", "default", 0x20, kChild), 1, "v1", 1001, 5000),
      test::tombstone(test::pkey("b", "default", 0x20, kChild), 2),
      test::row(test::pkey("c", "default", 0x20, kChild), 3, "v3", 1003),
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(counters->cursors_opened, 1u);
  EXPECT_EQ(counters->rows_passed, 3u);
  EXPECT_EQ(counters->rows_skipped_after_fork, 2u);
}

TEST(MaterializationTableSourceTest, SeekWalksTheRewrittenKeySpace) {
  auto table = test::owned_table(test::branch(kSource), "t0",
                                 {source_row("a", 1), source_row("b", 1), source_row("c", 1)});
  auto source = MaterializationTableSource::create(2, table, std::make_shared<MaterializationCounters>(),
                                                   rewrite_at(5))
                    .value();
  auto cursor = source.open_cursor().value();
  // For one key, newer versions sort first, so the highest possible version lies before every real
  // version of b and the seek lands on b at version 1.
  auto target = table::TableInternalKeyBytes::from_parts(test::pkey("b", "default", 0x20, kChild),
                                                         core::CommitVersion(UINT64_MAX));
  ASSERT_TRUE(cursor->seek(target.span()));
  ASSERT_TRUE(cursor->is_valid());
  EXPECT_EQ(cursor->current()->row().physical_key, test::pkey("b", "default", 0x20, kChild));
  // A key in the source's key space sorts before every child key, so the walk stays at the first row.
  auto source_key = table::TableInternalKeyBytes::from_parts(test::pkey("c", "default", 0x20, kSource),
                                                             core::CommitVersion(1));
  ASSERT_TRUE(cursor->seek(source_key.span()));
  EXPECT_EQ(cursor->current()->row().physical_key, test::pkey("a", "default", 0x20, kChild));
}

// Versions 7 and 8 are both past the fork at 6. The seek still succeeds; having no rows shows as
// an invalid cursor, not as an error.
TEST(MaterializationTableSourceTest, LayerOfOnlyNewerRowsYieldsNothing) {
  auto table = test::owned_table(test::branch(kSource), "t0", {source_row("a", 7), source_row("b", 8)});
  auto counters = std::make_shared<MaterializationCounters>();
  auto source = MaterializationTableSource::create(0, table, counters, rewrite_at(6)).value();
  auto cursor = source.open_cursor().value();
  ASSERT_TRUE(cursor->seek_to_first());
  EXPECT_FALSE(cursor->is_valid());
  EXPECT_EQ(counters->rows_skipped_after_fork, 2u);
  EXPECT_EQ(counters->rows_passed, 0u);
}

TEST(MaterializationTableSourceTest, RowsOfAnotherBranchAreRefused) {
  auto table = test::owned_table(test::branch(kSource), "t0", {source_row("a", 1)});
  MaterializationRewrite wrong{test::branch(0x01), test::branch(kChild), core::CommitVersion(5)};
  // Creating the source and opening its cursor both succeed. The rows name kSource while the
  // rewrite expects 0x01, and this is found when the first row is rewritten.
  auto source = MaterializationTableSource::create(0, table, std::make_shared<MaterializationCounters>(), wrong)
                    .value();
  auto cursor = source.open_cursor().value();
  // The mismatch is returned as an error, so such a row is neither skipped nor passed on under the
  // wrong branch.
  auto result = cursor->seek_to_first();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "table configuration field materialization_row_branch is invalid: rewrite failed");
}

TEST(MaterializationTableSourceTest, MergesSeveralTablesOfALayerInChildKeyOrder) {
  auto counters = std::make_shared<MaterializationCounters>();
  // The keys alternate between the tables, b and d here, a and c in the next, so the merge has to
  // switch inputs at each step to give abcd.
  auto t0 = test::owned_table(test::branch(kSource), "t0", {source_row("b", 2), source_row("d", 1)});
  auto t1 = test::owned_table(test::branch(kSource), "t1", {source_row("a", 1), source_row("c", 3)}, 1);
  auto s0 = MaterializationTableSource::create(0, t0, counters, rewrite_at(3)).value();
  auto s1 = MaterializationTableSource::create(1, t1, counters, rewrite_at(3)).value();
  // The merge is given plain pointers, so s0 and s1 have to stay alive while it is in use.
  const table::TableCompactionInput* inputs[] = {&s0, &s1};
  auto merge = table::TableCompactionMergeCursor::create(inputs).value();
  std::string order;
  // A null row marks the end of the merge. The row is read before the advance, which selects the
  // next one.
  while (const table::TableRow* r = merge.selected_row()) {
    EXPECT_EQ(r->row().physical_key.branch_id(), test::branch(kChild));
    order += static_cast<char>(r->row().physical_key.user_key()[0]);
    ASSERT_TRUE(merge.advance());
  }
  EXPECT_EQ(order, "abcd");
  // Both sources add to one counters object, so these are totals: two cursors, and four rows whose
  // versions are all within the fork at 3.
  EXPECT_EQ(counters->cursors_opened, 2u);
  EXPECT_EQ(counters->rows_passed, 4u);
}

}  // namespace
}  // namespace materialization_table_source_test
}  // namespace morvex::storage::branch
