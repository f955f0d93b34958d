/*
 * Feeds rows to a pruning policy and compares its keep or drop decisions one by one. The policy is
 * stateful: it remembers what it has already seen of the current key, so rows must arrive key by
 * key and newest first, and each walk needs a new policy object. The proof supplies the floors and
 * options, and the row policy picks the rule applied below them. The last test covers the separate
 * policy that keeps each row without looking at it.
 */
#include "storage/branch/branch_compaction_pruning_policy.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/rows.h"
#include "storage/branch/keep_all_policy.h"

namespace morvex::storage::branch {
namespace {

using table::TableCompactionDecision;
using table::TableRow;

constexpr uint8_t kOwnBranch = 0x11;
constexpr uint8_t kOtherBranch = 0x22;

// Leaves epochs and fingerprint alone, since the decisions tested here do not need them. Rows made
// without a timestamp must fall below the 1'000'000 set here, or the timestamp floor would keep
// them and no version would be dropped.
BranchCompactionPruningProof proof_with_floor(uint64_t version_floor) {
  BranchCompactionPruningProof proof;
  proof.branch_id = test::branch(kOwnBranch);
  proof.retained_version_floor = version_floor;
  proof.retained_timestamp_floor = 1'000'000;
  return proof;
}

// Decisions for rows given newest first, as a walk hands them over.
std::vector<TableCompactionDecision> decide_all(BranchCompactionPruningPolicy& policy,
                                                const std::vector<StorageRow>& rows) {
  // The policy comes in by reference, so what it learns from one row affects the next. Calling
  // this twice on one policy would continue the same walk.
  std::vector<TableCompactionDecision> decisions;
  for (const auto& row : rows) decisions.push_back(policy.decide_row(TableRow(row)));
  return decisions;
}

const TableCompactionDecision kKeep = TableCompactionDecision::keep();

TEST(BranchCompactionPruningPolicyTest, PruneVersionsKeepsNewestBelowFloorAndDropsOlder) {
  const auto key = test::pkey("k");
  const std::vector<StorageRow> rows = {test::row(key, 9), test::row(key, 7), test::row(key, 5),
                                        test::row(key, 3)};
  // Versions 9 and 7 are above floor 6. Version 5 is what a read at 6 sees, so it has to stay, and
  // version 3 is hidden behind it.
  BranchCompactionPruningPolicy plain(proof_with_floor(6), BranchCompactionRowPolicy::PruneVersions);
  EXPECT_EQ(decide_all(plain, rows),
            (std::vector{kKeep, kKeep, kKeep, TableCompactionDecision::drop(kDropSupersededVersion)}));

  // Version 3 is the fourth of four, so it is needed to reach the minimum and survives although it
  // is superseded.
  auto proof = proof_with_floor(6);
  proof.min_versions_per_key = 4;
  BranchCompactionPruningPolicy with_minimum(proof, BranchCompactionRowPolicy::PruneVersions);
  EXPECT_EQ(decide_all(with_minimum, rows), (std::vector{kKeep, kKeep, kKeep, kKeep}));

  proof.min_versions_per_key = 0;  // 0 imposes no minimum
  BranchCompactionPruningPolicy zero_minimum(proof, BranchCompactionRowPolicy::PruneVersions);
  EXPECT_EQ(decide_all(zero_minimum, rows).back(), TableCompactionDecision::drop(kDropSupersededVersion));
}

TEST(BranchCompactionPruningPolicyTest, PruneVersionsKeepsTombstonesAndRestartsPerKey) {
  const auto a = test::pkey("a");
  const auto b = test::pkey("b");
  // With floor 10 all rows are below it. For key a, version 4 is the first value and stays, and 3
  // goes. Key b starts afresh, so its version 2 is kept; state carried over from a would have
  // dropped it.
  BranchCompactionPruningPolicy policy(proof_with_floor(10), BranchCompactionRowPolicy::PruneVersions);
  // A tombstone neither counts as a kept value nor is dropped.
  EXPECT_EQ(decide_all(policy, {test::tombstone(a, 5), test::row(a, 4), test::row(a, 3), test::tombstone(a, 2),
                                test::row(b, 2), test::row(b, 1)}),
            (std::vector{kKeep, kKeep, TableCompactionDecision::drop(kDropSupersededVersion), kKeep, kKeep,
                         TableCompactionDecision::drop(kDropSupersededVersion)}));
}

TEST(BranchCompactionPruningPolicyTest, ZeroFloorOtherBranchesAndTimestampFloorProtectRows) {
  const auto own = test::pkey("k");
  const auto other = test::pkey("k", "default", 0x20, kOtherBranch);
  // No version is below 0, so a floor of 0 turns pruning off.
  BranchCompactionPruningPolicy zero_floor(proof_with_floor(0), BranchCompactionRowPolicy::PruneVersions);
  EXPECT_EQ(decide_all(zero_floor, {test::row(own, 3), test::row(own, 2), test::row(own, 1)}),
            (std::vector{kKeep, kKeep, kKeep}));

  // The proof speaks for branch 0x11, and these keys carry 0x22. Without the branch test, version
  // 2 would be dropped as superseded.
  BranchCompactionPruningPolicy other_branch(proof_with_floor(10), BranchCompactionRowPolicy::PruneVersions);
  EXPECT_EQ(decide_all(other_branch, {test::row(other, 3), test::row(other, 2)}), (std::vector{kKeep, kKeep}));

  // Rows at or after the timestamp floor stay even below the version floor.
  BranchCompactionPruningPolicy timestamp(proof_with_floor(10), BranchCompactionRowPolicy::PruneVersions);
  // Versions 4 and 3 are protected by time, the latter exactly at the floor. They do not count as
  // the newest version below the floors, so version 2 still takes that place and only version 1
  // goes.
  EXPECT_EQ(decide_all(timestamp, {test::row(own, 4, "v", 5'000'000), test::row(own, 3, "v", 1'000'000),
                                   test::row(own, 2, "v", 999'999), test::row(own, 1, "v", 999'999)}),
            (std::vector{kKeep, kKeep, kKeep, TableCompactionDecision::drop(kDropSupersededVersion)}));
}

TEST(BranchCompactionPruningPolicyTest, ElideTombstonesDropsOnlyTombstonesBelowFloors) {
  const auto key = test::pkey("k");
  BranchCompactionPruningPolicy policy(proof_with_floor(6), BranchCompactionRowPolicy::ElideTombstones);
  // The tombstone at 8 is above floor 6 and stays, the one at 4 goes. The value at 3 is kept: this
  // mode does not drop values, so checking that none reappears has to happen before the walk.
  EXPECT_EQ(decide_all(policy, {test::tombstone(key, 8), test::tombstone(key, 4), test::row(key, 3)}),
            (std::vector{kKeep, TableCompactionDecision::drop(kDropElidedTombstone), kKeep}));
}

TEST(BranchCompactionPruningPolicyTest, ExpireTtlKeepsNewestVersionEvenWhenExpired) {
  const auto key = test::pkey("k");
  auto proof = proof_with_floor(10);
  proof.ttl_cutoff = 500;
  BranchCompactionPruningPolicy policy(proof, BranchCompactionRowPolicy::ExpireTtl);
  // The last argument is the expiry, and the cutoff is inclusive: 500 is dropped and 501 stays. An
  // expiry of 0 means the row does not expire. Version 5 has expired too but is the newest, so
  // dropping it would expose the versions beneath.
  EXPECT_EQ(decide_all(policy, {test::row(key, 5, "v", 1000, 400), test::row(key, 4, "v", 1000, 500),
                                test::row(key, 3, "v", 1000, 501), test::row(key, 2, "v", 1000, 0),
                                test::tombstone(key, 1)}),
            (std::vector{kKeep, TableCompactionDecision::drop(kDropExpiredRow), kKeep, kKeep, kKeep}));

  // A newer value above the floors does not let the newest one below them go:
  // reads at the floor still see it, and it hides the older live value.
  BranchCompactionPruningPolicy above(proof, BranchCompactionRowPolicy::ExpireTtl);
  EXPECT_EQ(decide_all(above, {test::row(key, 12, "v", 2'000'000), test::row(key, 5, "v", 1000, 400),
                               test::row(key, 4, "v", 1000, 400), test::row(key, 3, "v", 1000, 0)}),
            (std::vector{kKeep, kKeep, TableCompactionDecision::drop(kDropExpiredRow), kKeep}));

  // Without a cutoff nothing expires.
  BranchCompactionPruningPolicy no_cutoff(proof_with_floor(10), BranchCompactionRowPolicy::ExpireTtl);
  EXPECT_EQ(decide_all(no_cutoff, {test::row(key, 5, "v", 1000, 400), test::row(key, 4, "v", 1000, 400)}),
            (std::vector{kKeep, kKeep}));
}

TEST(BranchCompactionPruningPolicyTest, KeepAllAndUnknownModesKeepEverything) {
  const auto key = test::pkey("k");
  // The value 9 matches none of the modes used here. An unrecognised mode has to fall back to
  // keeping rows, because a wrong drop cannot be undone.
  for (auto mode : {BranchCompactionRowPolicy::KeepAll, static_cast<BranchCompactionRowPolicy>(9)}) {
    BranchCompactionPruningPolicy policy(proof_with_floor(10), mode);
    EXPECT_EQ(decide_all(policy, {test::row(key, 3), test::row(key, 2), test::tombstone(key, 1)}),
              (std::vector{kKeep, kKeep, kKeep}));
  }
}

TEST(KeepAllPolicyTest, KeepsEveryRow) {
  auto policy = make_keep_all_policy();
  // A tombstone at a low version is a row that pruning could drop, so keeping it shows that the
  // policy ignores the kind of row.
  const TableRow row(test::tombstone(test::pkey("k"), 1));
  const auto id = table::TableIdentity::create("t").value();
  const table::TableCompactionRowContext context{id, 0, 0, 0, std::nullopt};
  auto decision = policy.decide(context, row);
  ASSERT_TRUE(decision.has_value());
  EXPECT_EQ(*decision, kKeep);
}

}  // namespace
}  // namespace morvex::storage::branch
