// Shared tables across real branch states: a fork shares its parent's tables
// until its layer is materialized, and a parent's delete plans release only
// what no remaining branch still reads.
#include <gtest/gtest.h>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"
#include "storage/branch/branch_release_plan.h"
#include "storage/branch/branch_table_sharing.h"

namespace morvex::storage::branch {
namespace branch_table_sharing_test {
namespace {

using test::key_rows;
using test::owned_table;

constexpr uint8_t kParent = 0x11;
constexpr uint8_t kChild = 0x44;
constexpr uint8_t kOther = 0x22;

// Each pair gives a table identity and its first key; all tables go to level 0. Identities are
// chosen by the caller, so two states can be given tables of the same name, which the release plan
// below relies on.
BranchLocalState state_with_tables(uint8_t fill, std::vector<std::pair<std::string, int>> tables) {
  auto state = BranchLocalState::create(test::branch(fill), test::branch_config()).value();
  for (const auto& [identity, first_key] : tables) {
    BranchPlacements(state).append_own_table(0,
                           owned_table(test::branch(fill), identity, key_rows(fill, first_key, first_key + 1, 3, 100)));
  }
  // Runs once, after the last append, so the observed facts take in every table of the state.
  BranchPlacements(state).refresh_observed_row_facts();
  return state;
}

// Follows one pair of parent tables through a fork, the parent's deletion and the materialization
// of the child's layer. The unrelated branch kOther shows what an unshared table looks like at the
// same time.
TEST(BranchTableSharingTest, ForkSharesParentTablesUntilTheLayerIsGone) {
  BranchLocalState parent = state_with_tables(kParent, {{"p-a", 0}, {"p-b", 5}});
  BranchLocalState other = state_with_tables(kOther, {{"o-a", 0}});
  auto fork = BranchForkSource(parent).fork_into_empty_child_at_version(test::branch(kChild), core::CommitVersion(5));
  ASSERT_TRUE(fork.has_value()) << fork.error().to_string();
  BranchLocalState child = std::move(fork->child);

  // The order matters later: slots 0 and 2 together are the branches left once the parent is gone,
  // and slot 0 is overwritten when the child's layer is materialized.
  std::vector<BranchReachabilitySnapshot> snapshots = {
      child.reachability_snapshot().value(), parent.reachability_snapshot().value(),
      other.reachability_snapshot().value()};
  auto registry = SharedTableRegistry::rebuild_from_snapshots(snapshots);
  ASSERT_TRUE(registry.has_value()) << registry.error().to_string();
  // The parent owns p-a and the child inherits it, so two branches count. A name that no snapshot
  // holds counts zero and is not an error.
  EXPECT_EQ(registry->branch_count("p-a"), 2u);
  EXPECT_TRUE(registry->is_shared("p-b"));
  EXPECT_FALSE(registry->is_shared("o-a"));
  EXPECT_EQ(registry->branch_count("missing"), 0u);
  // Sharing is seen from both ends: neither the owner nor the heir has its tables to itself.
  // Branch 0x99 is in no snapshot, so it has no table that could be shared and the answer is true.
  EXPECT_FALSE(registry->branch_tables_unshared(test::branch(kParent)));
  EXPECT_FALSE(registry->branch_tables_unshared(test::branch(kChild)));
  EXPECT_TRUE(registry->branch_tables_unshared(test::branch(kOther)));
  EXPECT_TRUE(registry->branch_tables_unshared(test::branch(0x99)));
  // The child has no tables of its own, so both entries, p-a and p-b, come from the inherited
  // layer.
  ASSERT_EQ(registry->branches().at(test::branch(kChild)).size(), 2u);

  // In the aggregate the parent's own reference sorts before the child's inherited one.
  auto aggregate = BranchReachabilityAggregate::from_snapshots(snapshots).value();
  // Groups come in order of table identity, so o-a is first and p-a, the first shared table, is at
  // index 1.
  const auto& group = aggregate.protections()[0];
  ASSERT_EQ(group.table_identity, "o-a");
  const auto& shared = aggregate.protections()[1];
  ASSERT_EQ(shared.references.size(), 2u);
  EXPECT_EQ(shared.references[0].source, BranchTableRefSource::Owned);
  EXPECT_EQ(shared.references[1].source, BranchTableRefSource::Inherited);
  // An inherited reference keeps the branch the table belongs to, which is the parent and not the
  // child that reads it.
  EXPECT_EQ(shared.references[1].table_branch_id, test::branch(kParent));

  // Deleting the parent: what the child still inherits stays protected.
  auto remaining = BranchReachabilityAggregate::from_snapshots(
                       std::vector<BranchReachabilitySnapshot>{snapshots[0], snapshots[2]})
                       .value();
  // A second state of the same branch, with the same two names plus p-c. Its three references are
  // the ones removed; the child still holds p-a and p-b, so p-c alone can be released.
  BranchLocalState parent_with_extra = state_with_tables(kParent, {{"p-a", 0}, {"p-b", 5}, {"p-c", 9}});
  auto removed = parent_with_extra.reachability_snapshot().value().references();
  auto plan = BranchReleasePlan::from_removed_refs(test::branch(kParent), removed, remaining).value();
  EXPECT_EQ(plan.releasable_tables(), (std::vector<std::string>{"p-c"}));
  EXPECT_EQ(plan.protected_tables(), (std::vector<BranchProtectedTable>{
                                         {"p-a", BranchProtectionReason::StillReferenced},
                                         {"p-b", BranchProtectionReason::StillReferenced}}));

  // A materialized layer contributes nothing: the parent's tables are its own again.
  auto materialized =
      BranchInheritedLayer::create({test::branch(kParent), core::CommitVersion(5), child.inherited()[0].table_count(),
                                    BranchInheritedLayerStatus::Materialized},
                                   child.inherited()[0].owned_levels());
  // The new layer has the same levels and table count as the old one and differs in its status, so
  // the change in references below comes from the status alone.
  BranchPlacements(child).replace_inherited_layer(0, std::move(materialized).value());
  // The vector still holds the snapshot captured before the replacement, so it has to be taken
  // again for the registry to see the new status.
  snapshots[0] = child.reachability_snapshot().value();
  EXPECT_TRUE(snapshots[0].references().empty());
  auto after = SharedTableRegistry::rebuild_from_snapshots(snapshots).value();
  EXPECT_TRUE(after.branch_tables_unshared(test::branch(kParent)));
  // The count falls from 2 to 1: the parent's own reference is the one left.
  EXPECT_EQ(after.branch_count("p-a"), 1u);
}

TEST(BranchTableSharingTest, OneBranchCountsOnceAndMayRegisterOnce) {
  BranchLocalState state = state_with_tables(kParent, {{"t", 0}});
  // The same identity is placed a second time, now in level 1, so one branch holds two references
  // to t.
  BranchPlacements(state).append_own_table(1,
                                           owned_table(test::branch(kParent), "t", key_rows(kParent, 7, 8, 2, 100), 1));
  auto snapshot = state.reachability_snapshot().value();
  ASSERT_EQ(snapshot.references().size(), 2u);
  auto registry = SharedTableRegistry::rebuild_from_snapshots(std::vector{snapshot}).value();
  // branch_count counts branches, which gives 1, while the map per branch counts references, which
  // gives 2. Sharing goes by branches, so a table used twice by one branch is still unshared.
  EXPECT_EQ(registry.branch_count("t"), 1u);
  EXPECT_EQ(registry.branches().at(test::branch(kParent)).at("t"), 2u);
  EXPECT_TRUE(registry.branch_tables_unshared(test::branch(kParent)));

  // No snapshots at all is valid input and gives an empty registry.
  auto empty = SharedTableRegistry::rebuild_from_snapshots({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->tables().empty());

  // A second snapshot of a registered branch is refused as a whole instead of being added to the
  // first, which would count its references twice.
  auto twice = SharedTableRegistry::rebuild_from_snapshots(std::vector{snapshot, snapshot});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().to_string(),
            "branch reachability facts are invalid: runtime table reference snapshot is already registered");
}

}  // namespace
}  // namespace branch_table_sharing_test
}  // namespace morvex::storage::branch
