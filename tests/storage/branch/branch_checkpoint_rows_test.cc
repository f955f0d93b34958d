/*
 * Checks which rows of a branch go into a checkpoint: those still in memtables, at or below a
 * version bound, in key order. The helpers build a branch from a level-0 table installed as a
 * snapshot plus committed appends, and the tests then call checkpoint_rows on it. The last test
 * drives push_checkpoint_row directly, with an output vector shared across its calls.
 */
#include "storage/branch/branch_checkpoint_rows.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_snapshot_install.h"

namespace morvex::storage::branch {
namespace {

using test::branch;
using test::pkey;
using test::row;
using test::tombstone;

const BranchRuntimeConfig kConfig{4, 2, 8, uint64_t{1} << 30};

BranchLocalState empty_state(uint8_t fill) { return BranchLocalState::create(branch(fill), kConfig).value(); }

// A branch whose level 0 holds `table_rows` (through a snapshot install).
BranchLocalState state_with_table(uint8_t fill, std::vector<StorageRow> table_rows) {
  std::vector<BranchLocalState> set;
  // The install works on a set of branches, so the state is moved into a one-element vector and
  // moved back out afterwards.
  set.push_back(empty_state(fill));
  auto request = BranchSnapshotInstallRequest::from_rows("base", std::move(table_rows)).value();
  MORVEX_CHECK(install_snapshot_rows_into_branches(set, request).has_value(), "test install failed");
  return std::move(set[0]);
}

void append(BranchLocalState& state, std::vector<StorageRow> rows) {
  auto appended = state.append_committed_rows_atomically(std::span<const StorageRow>(rows));
  // A fatal assertion in a helper returns from the helper only; the calling test is marked failed
  // but keeps running.
  ASSERT_TRUE(appended.has_value()) << appended.error().to_string();
}

TEST(BranchCheckpointRowsTest, MemtableRowsUpToTheBoundInKeyOrder) {
  // Version 1 sits in a level-0 table, 3 in a frozen memtable, 5 and 8 in the
  // active one; "b" has versions in both memtables.
  BranchLocalState state = state_with_table(0x11, {row(pkey("a"), 1, "t")});
  append(state, {row(pkey("b"), 3, "b3"), tombstone(pkey("c"), 3)});
  ASSERT_EQ(state.rotate_active().kind(), ActiveRotationOutcome::Kind::Rotated);
  append(state, {row(pkey("b"), 5, "b5", 1000, 9000)});
  append(state, {row(pkey("a"), 8, "a8")});
  ASSERT_EQ(state.frozen().size(), 1u);

  struct Case {
    uint64_t bound;
    std::vector<StorageRow> expected;
  };
  // Bound 2 yields nothing although "a"@1 lies below it, because that row is already in a table.
  // At bound 5 "b"@5 comes before "b"@3: within one key the newest version is first. Tombstones
  // are kept like values.
  const Case cases[] = {
      {0, {}},
      {2, {}},
      {3, {row(pkey("b"), 3, "b3"), tombstone(pkey("c"), 3)}},
      {5, {row(pkey("b"), 5, "b5", 1000, 9000), row(pkey("b"), 3, "b3"), tombstone(pkey("c"), 3)}},
      {100,
       {row(pkey("a"), 8, "a8"), row(pkey("b"), 5, "b5", 1000, 9000), row(pkey("b"), 3, "b3"),
        tombstone(pkey("c"), 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    auto rows = checkpoint_rows(state, core::CommitVersion(c.bound));
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    EXPECT_EQ(*rows, c.expected);
    EXPECT_TRUE(validate_checkpoint_rows(*rows).has_value());
  }
}

TEST(BranchCheckpointRowsTest, InheritedLayersMustBeMaterializedFirst) {
  BranchLocalState source = state_with_table(0x22, {row(pkey("k", "default", 0x20, 0x22), 2)});
  BranchLocalState child = empty_state(0x11);
  auto layer = BranchInheritedLayer::create(
      BranchInheritedLayerDescriptor{branch(0x22), core::CommitVersion(4), 1, BranchInheritedLayerStatus::Available},
      source.levels());
  ASSERT_TRUE(layer.has_value()) << layer.error().to_string();
  BranchPlacements(child).push_farthest_inherited_layer(std::move(*layer));
  BranchPlacements(child).refresh_observed_row_facts();
  // This row gives bound 6 something of the child's own to return, so the refusal below is due to
  // the layer and not to an empty memtable.
  append(child, {row(pkey("own"), 6)});

  // A bound of 0 asks for nothing and is answered before the layers are looked at.
  EXPECT_EQ(checkpoint_rows(child, core::CommitVersion(0)).value(), std::vector<StorageRow>{});
  auto refused = checkpoint_rows(child, core::CommitVersion(6));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "branch state is invalid: checkpoint requires inherited layers to be materialized first");
}

TEST(BranchCheckpointRowsTest, PushKeepsRowsWithinTheBoundAndRefusesOtherBranches) {
  std::vector<StorageRow> rows;
  ASSERT_TRUE(push_checkpoint_row(branch(0x11), core::CommitVersion(5), row(pkey("a"), 5), rows).has_value());
  // The bound is inclusive: version 5 is stored, while version 6 is skipped and still reported as
  // success.
  ASSERT_TRUE(push_checkpoint_row(branch(0x11), core::CommitVersion(5), row(pkey("a"), 6), rows).has_value());
  EXPECT_EQ(rows, std::vector<StorageRow>{row(pkey("a"), 5)});
  // Another branch's row is refused whatever its version.
  for (uint64_t version : {1, 9}) {
    // Version 9 is above the bound of 5 and would be skipped quietly for the right branch. The
    // error shows that the branch is checked before the version.
    auto refused =
        push_checkpoint_row(branch(0x11), core::CommitVersion(5), row(pkey("a", "default", 0x20, 0x33), version), rows);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "branch row is invalid: physical key branch id does not match branch");
  }
  EXPECT_EQ(rows.size(), 1u);
}

}  // namespace
}  // namespace morvex::storage::branch
