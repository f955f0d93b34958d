// Fork row collection (own rows, lower-precedence rows) and the strict
// internal-key order check of handed-over row lists.
#include "storage/branch/branch_snapshot_rows.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::branch {
namespace branch_snapshot_rows_test {
namespace {

using test::pkey;
using test::row;
using test::tombstone;

constexpr uint8_t kParent = 0x11;
constexpr uint8_t kChild = 0x44;

// The branch byte goes into the physical key, so these rows belong to the parent; the insert
// helpers refuse a row whose key names a branch other than the source they are given.
StorageRow parent_row(std::string_view key, uint64_t version, std::string_view value = "v", uint64_t ts = 1000,
                      uint64_t expiry = 0) {
  return row(pkey(key, "default", 0x20, kParent), version, value, ts, expiry);
}
// Gives the form a parent row should have after the fork: only the key changes, while version,
// value, timestamp and expiry stay. The key is rebuilt with the fixed "default" and 0x20, so this
// fits only rows built with those same two arguments.
StorageRow as_child(StorageRow r) {
  r.physical_key = pkey(r.physical_key.user_key(), "default", 0x20, kChild);
  return r;
}

TEST(BranchSnapshotRowsTest, OwnRowsAreCappedRekeyedAndSortedByInternalKey) {
  ForkRowMap map;
  const auto parent = test::branch(kParent), child = test::branch(kChild);
  // Deliberately out of order, with several versions of "a", so the sorted result must come from
  // the map and not from the insertion order. The tombstone has to survive as an ordinary row.
  const std::vector<StorageRow> rows = {parent_row("b", 3), parent_row("a", 2), parent_row("a", 7),
                                        parent_row("a", 5, "x", 1000, 1300), tombstone(pkey("c", "default", 0x20, kParent), 4)};
  for (const auto& r : rows) {
    // A row above the cap is skipped, not refused: "a"@7 against cap 5 still returns success and
    // just never shows up in the result.
    ASSERT_TRUE(insert_own_fork_snapshot_row(map, parent, child, core::CommitVersion(5), r).has_value());
  }
  // "a"@7 is past the fork; per key the newest version comes first.
  const std::vector<StorageRow> want = {as_child(rows[3]), as_child(rows[1]), as_child(rows[0]), as_child(rows[4])};
  auto got = fork_row_map_values(std::move(map));
  EXPECT_EQ(got, want);
  // The collected rows must pass the same order check that handed-over lists go through, which
  // ties the map's ordering to the validator's.
  EXPECT_TRUE(validate_checkpoint_rows(got).has_value());
}

TEST(BranchSnapshotRowsTest, OwnDuplicatesMustBeIdentical) {
  const auto parent = test::branch(kParent), child = test::branch(kChild);
  const StorageRow base = parent_row("k", 4, "v", 1000, 2000);
  // Each variant differs from the base in one field while key and version stay the same, so both
  // rows land on one internal key and a refusal can be traced to that field.
  auto with = [&](auto change) {
    StorageRow r = base;
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    StorageRow second;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"identical", base, true},
      {"value", with([](StorageRow& r) { r.value = test::bytes_of("w"); }), false},
      {"timestamp", with([](StorageRow& r) { r.timestamp = core::Timestamp(1001); }), false},
      {"expiry", with([](StorageRow& r) { r.expiry = core::Timestamp(0); }), false},
      {"tombstone", tombstone(base.physical_key, 4, 1000), false},
  };
  for (const auto& c : cases) {
    // A fresh map for each case keeps an earlier row from affecting the next one.
    ForkRowMap map;
    ASSERT_TRUE(insert_own_fork_snapshot_row(map, parent, child, core::CommitVersion(9), base).has_value());
    auto second = insert_own_fork_snapshot_row(map, parent, child, core::CommitVersion(9), c.second);
    if (c.accepted) {
      EXPECT_TRUE(second.has_value()) << c.what;
    } else {
      ASSERT_FALSE(second.has_value()) << c.what;
      EXPECT_EQ(second.error().to_string(),
                "branch state is invalid: fork snapshot own rows must not contain divergent duplicate internal keys")
          << c.what;
    }
    // Holds for refused rows too: a failed insert must leave the first row in place, neither
    // overwritten nor removed.
    ASSERT_EQ(map.size(), 1u) << c.what;
    EXPECT_EQ(map.begin()->second, as_child(base)) << c.what;
  }
}

// Own rows go in first, then rows from a lower source fill the gaps. With cap 5, "k"@3 collides
// with the own "k"@3 and is dropped, "k"@2 is a new internal key and is added, and "k"@6 is past
// the cap. The result is own "k"@3 followed by "k"@2.
TEST(BranchSnapshotRowsTest, LowerPrecedenceRowsNeverReplaceAndRespectTheirBound) {
  const auto parent = test::branch(kParent), child = test::branch(kChild), grand = test::branch(0x22);
  ForkRowMap map;
  const StorageRow own = parent_row("k", 3, "own");
  ASSERT_TRUE(insert_own_fork_snapshot_row(map, parent, child, core::CommitVersion(9), own).has_value());
  // Once rekeyed to the child this has the same internal key as the own row but another value.
  // Between own rows that would be an error; here the lower row gives way and the call still
  // succeeds.
  const StorageRow same_key = row(pkey("k", "default", 0x20, 0x22), 3, "inherited");
  const StorageRow older = row(pkey("k", "default", 0x20, 0x22), 2, "older");
  const StorageRow too_new = row(pkey("k", "default", 0x20, 0x22), 6, "new");
  for (const auto& r : {same_key, older, too_new}) {
    ASSERT_TRUE(insert_lower_precedence_fork_snapshot_row(map, grand, child, core::CommitVersion(5), r).has_value());
  }
  StorageRow older_child = older;
  older_child.physical_key = pkey("k", "default", 0x20, kChild);
  EXPECT_EQ(fork_row_map_values(std::move(map)), (std::vector<StorageRow>{as_child(own), older_child}));
}

TEST(BranchSnapshotRowsTest, RowsOfAnotherBranchThanTheSourceAreRefused) {
  const auto parent = test::branch(kParent), child = test::branch(kChild);
  // The key carries 0x22 while both calls below name the parent, 0x11, as source. Version 1 is
  // under the cap of 5, so the row can't be passed over for its version before the branch check
  // matters.
  const StorageRow foreign = row(pkey("k", "default", 0x20, 0x22), 1);
  ForkRowMap map;
  auto own = insert_own_fork_snapshot_row(map, parent, child, core::CommitVersion(5), foreign);
  auto lower = insert_lower_precedence_fork_snapshot_row(map, parent, child, core::CommitVersion(5), foreign);
  for (const auto* result : {&own, &lower}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().to_string(), "branch row is invalid: physical key branch id does not match branch");
  }
  // The branch check must fail before anything is stored, so a refused row leaves no trace in the
  // map.
  EXPECT_TRUE(map.empty());
}

// The order is user key ascending, then version descending, with no equal neighbours. "a"@7 comes
// before "a"@2, and both come before "ab"@9 because a key sorts ahead of any longer key it
// prefixes.
TEST(BranchSnapshotRowsTest, CheckpointRowOrder) {
  const StorageRow a7 = parent_row("a", 7), a2 = parent_row("a", 2), ab = parent_row("ab", 9), b = parent_row("b", 1);
  struct Case {
    const char* what;
    std::vector<StorageRow> rows;
    bool ok;
  };
  // The last case is sorted up to its final pair, so a check that stopped early would accept it.
  const std::vector<Case> cases = {
      {"empty", {}, true},
      {"single", {b}, true},
      {"newest version first, prefix key first", {a7, a2, ab, b}, true},
      {"repeated key", {a7, a7}, false},
      {"older version first", {a2, a7}, false},
      {"longer key first", {ab, a7}, false},
      {"late violation", {a7, a2, b, ab}, false},
  };
  for (const auto& c : cases) {
    auto result = validate_checkpoint_rows(c.rows);
    ASSERT_EQ(result.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(result.error().to_string(),
                "branch state is invalid: checkpoint rows must be strictly sorted by internal key")
          << c.what;
    }
  }
}

}  // namespace
}  // namespace branch_snapshot_rows_test
}  // namespace morvex::storage::branch
