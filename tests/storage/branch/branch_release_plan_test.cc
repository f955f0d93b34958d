// Aggregates of reachability snapshots and the release plans built on them.
#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/branch/branch_release_plan.h"

namespace morvex::storage::branch {
namespace {

// An inherited reference always names 0x11 as both table and source branch, whoever owns it; an
// owned one names its owner as table branch and leaves the source branch unset.
BranchTableRef ref(uint8_t owner, std::string identity, BranchTableRefSource source = BranchTableRefSource::Owned,
                   uint64_t index = 0) {
  BranchTableRef out;
  out.source = source;
  out.table_identity = std::move(identity);
  out.owner_branch_id = test::branch(owner);
  out.table_branch_id = test::branch(source == BranchTableRefSource::Inherited ? 0x11 : owner);
  if (source == BranchTableRefSource::Inherited) out.source_branch_id = test::branch(0x11);
  out.index = index;
  return out;
}

// Unwraps the result directly, so it suits only references that form a valid snapshot; the cases
// here pass references with the same owner as the snapshot.
BranchReachabilitySnapshot snapshot(uint8_t owner, std::vector<BranchTableRef> refs) {
  return BranchReachabilitySnapshot::create(test::branch(owner), std::move(refs)).value();
}

TEST(BranchReleasePlanTest, AggregateGroupsReferencesByIdentity) {
  // Branch 0x22 and its "t9" come first on purpose of order: the sorted identities and the
  // owner-first group checked below cannot simply follow the input.
  std::vector<BranchReachabilitySnapshot> snapshots = {
      snapshot(0x22, {ref(0x22, "t1", BranchTableRefSource::Inherited), ref(0x22, "t9")}),
      snapshot(0x11, {ref(0x11, "t1"), ref(0x11, "t2", BranchTableRefSource::Owned, 1)}),
  };
  auto aggregate = BranchReachabilityAggregate::from_snapshots(snapshots);
  ASSERT_TRUE(aggregate.has_value()) << aggregate.error().to_string();
  EXPECT_EQ(aggregate->snapshot_count(), 2u);
  // References are counted one by one, two from each snapshot, though "t1" appears in both and the
  // groups number only three.
  EXPECT_EQ(aggregate->reference_count(), 4u);
  std::vector<std::string> identities;
  for (const auto& p : aggregate->protections()) identities.push_back(p.table_identity);
  EXPECT_EQ(identities, (std::vector<std::string>{"t1", "t2", "t9"}));
  // Within a group the owner's own reference (rank 0) comes first.
  ASSERT_EQ(aggregate->protections()[0].references.size(), 2u);
  EXPECT_EQ(aggregate->protections()[0].references[0], ref(0x11, "t1"));
  EXPECT_EQ(aggregate->references_to("t1"), 2u);
  // "t" is a prefix of every identity here, so a count of zero shows that identities are matched
  // whole.
  EXPECT_EQ(aggregate->references_to("t"), 0u);

  // No snapshots at all is valid input and gives an empty aggregate, not an error.
  auto empty = BranchReachabilityAggregate::from_snapshots({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->snapshot_count(), 0u);
  EXPECT_TRUE(empty->protections().empty());

  // The repeated snapshot of 0x11 holds no references, so the refusal rests on the branch alone
  // and not on a clash between tables.
  snapshots.push_back(snapshot(0x11, {}));
  auto twice = BranchReachabilityAggregate::from_snapshots(snapshots);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().to_string(),
            "branch reachability facts are invalid: aggregate snapshots must contain each branch at most once");
}

TEST(BranchReleasePlanTest, RemovedTablesAreReleasableUnlessStillReferenced) {
  // Branch 0x22 still inherits "t2", which is what keeps that table from being released below.
  std::vector<BranchReachabilitySnapshot> remaining = {
      snapshot(0x22, {ref(0x22, "t2", BranchTableRefSource::Inherited)})};
  auto aggregate = BranchReachabilityAggregate::from_snapshots(remaining).value();
  auto plan = BranchReleasePlan::from_removed_refs(
      test::branch(0x11), {ref(0x11, "t3"), ref(0x11, "t2"), ref(0x11, "t1", BranchTableRefSource::Owned, 2),
                           ref(0x11, "t1")},
      aggregate);
  ASSERT_TRUE(plan.has_value()) << plan.error().to_string();
  std::vector<std::string> removed;
  for (const auto& r : plan->removed_references()) removed.push_back(r.table_identity + "/" + std::to_string(r.index));
  // Removed references are ordered by identity, then by index, so "t1/0" precedes "t1/2" although
  // it was passed last.
  EXPECT_EQ(removed, (std::vector<std::string>{"t1/0", "t1/2", "t2/0", "t3/0"}));
  // Both removed references to "t1" collapse into one releasable table.
  EXPECT_EQ(plan->releasable_tables(), (std::vector<std::string>{"t1", "t3"}));
  EXPECT_EQ(plan->protected_tables(),
            (std::vector<BranchProtectedTable>{{"t2", BranchProtectionReason::StillReferenced}}));
  EXPECT_EQ(plan->branch_id(), test::branch(0x11));

  // The reference is owned by 0x22 while the plan releases 0x11, so the whole plan is refused.
  auto foreign = BranchReleasePlan::from_removed_refs(test::branch(0x11), {ref(0x22, "t5")}, aggregate);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().to_string(),
            "branch reachability facts are invalid: release plan removed refs must match released branch");

  // Built from names alone, the plan comes back without a result to check; it sorts the names and
  // carries no removed references or protected tables.
  auto readback = BranchReleasePlan::from_releasable_tables(test::branch(0x11), {"z", "a", "m"});
  EXPECT_EQ(readback.releasable_tables(), (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_TRUE(readback.removed_references().empty());
  EXPECT_TRUE(readback.protected_tables().empty());
}

}  // namespace
}  // namespace morvex::storage::branch
