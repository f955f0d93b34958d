// Reachability snapshots of branch states: how each table is referenced, the
// order of references, and the states and reference lists that are refused.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::branch {
namespace branch_reachability_test {
namespace {

using test::key_rows;
using test::owned_table;
using S = BranchInheritedLayerStatus;

constexpr uint8_t kB = 0x11;

// Builds a layer whose single table sits at level 0 and belongs to `source`, the branch inherited
// from. value() throws if create refuses the layer, so a bad setup stops the test at once.
BranchInheritedLayer layer(uint8_t source, uint64_t fork, S status, const std::string& identity) {
  BranchLevels levels(1);
  levels[0].push_back(owned_table(test::branch(source), identity, key_rows(source, 0, 1, 1, 100)));
  return BranchInheritedLayer::create({test::branch(source), core::CommitVersion(fork), 1, status}, std::move(levels))
      .value();
}

TEST(BranchReachabilityTest, SnapshotReferencesEveryReachableTableInStableOrder) {
  auto state = BranchLocalState::create(test::branch(kB), test::branch_config()).value();
  // A state without tables gives an empty snapshot, not an error.
  EXPECT_EQ(state.reachability_snapshot().value().references().size(), 0u);

  auto tagged = owned_table(test::branch(kB), "m", key_rows(kB, 0, 1, 2, 200));
  // Rebuilds m from its own parts to attach a tag. The table stays owned by kB; the tag changes
  // the source name of its reference and supplies the source branch 0x22 and fork version 4
  // checked below.
  auto tagged_with = BranchOwnedTable::new_with_materialization_layer(
                         test::branch(kB), tagged.descriptor(), tagged.reader(), tagged.summary(),
                         BranchMaterializationLayerTag{test::branch(0x22), core::CommitVersion(4)})
                         .value();
  // z goes in before m, and b comes last at level 1, so neither insertion order nor level order
  // matches the order expected below. It also puts m at index 1 of level 0.
  BranchPlacements(state).append_own_table(0, owned_table(test::branch(kB), "z", key_rows(kB, 2, 3, 3, 300)));
  BranchPlacements(state).append_own_table(0, std::move(tagged_with));
  BranchPlacements(state).append_own_table(1, owned_table(test::branch(kB), "b", key_rows(kB, 5, 6, 1, 100), 1));
  // The layers take indexes 0, 1 and 2 in this order. The one holding x is Materialized and emits
  // no reference, yet still uses up index 1.
  for (auto& l : {layer(0x33, 9, S::Materializing, "b"), layer(0x44, 8, S::Materialized, "x"),
                  layer(0x55, 7, S::Available, "a")}) {
    BranchPlacements(state).push_farthest_inherited_layer(l);
  }
  BranchPlacements(state).refresh_observed_row_facts();

  auto snapshot = state.reachability_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
  std::vector<std::string> seen;
  for (const auto& r : snapshot->references()) seen.push_back(r.table_identity + ":" + std::string(name(r.source)));
  // References sort by table identity first. b is held both at level 1 and in the first layer, and
  // its owned reference comes before the inherited one.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:inherited", "b:owned", "b:inherited_materializing",
                                            "m:owned_materialized", "z:owned"}));
  EXPECT_EQ(snapshot->owned_reference_count(), 3u);
  EXPECT_EQ(snapshot->inherited_reference_count(), 2u);
  // Five references but four identities, since b counts once.
  EXPECT_EQ(snapshot->distinct_table_identity_count(), 4u);
  const BranchTableRef& inherited = snapshot->references()[0];
  EXPECT_EQ(inherited.layer_index, 2u);  // layers counted whatever their status
  EXPECT_EQ(inherited.table_branch_id, test::branch(0x55));
  EXPECT_EQ(inherited.owner_branch_id, test::branch(kB));
  EXPECT_EQ(inherited.fork_version, core::CommitVersion(7));
  const BranchTableRef& materialized = snapshot->references()[3];
  EXPECT_EQ(materialized.source_branch_id, test::branch(0x22));
  EXPECT_EQ(materialized.fork_version, core::CommitVersion(4));
  EXPECT_EQ(materialized.index, 1u);

  // Only the status of this layer changes. As Materialized it was left out quietly; as Unavailable
  // it fails the whole snapshot, so its tables are not silently missing from the result.
  BranchPlacements(state).replace_inherited_layer(1, layer(0x44, 8, S::Unavailable, "x"));
  auto refused = state.reachability_snapshot();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "inherited branch layer is invalid: unavailable inherited layers cannot emit reachability");
}

TEST(BranchReachabilityTest, SnapshotRefusesForeignOwnersAndExactDuplicates) {
  BranchTableRef ref;
  ref.table_identity = "t";
  ref.owner_branch_id = test::branch(kB);
  ref.table_branch_id = test::branch(kB);
  BranchTableRef other_index = ref;
  // The index is part of what makes a reference unique, so the same table identity at another
  // index is accepted beside the first.
  other_index.index = 1;
  BranchTableRef foreign = ref;
  foreign.owner_branch_id = test::branch(0x22);

  EXPECT_TRUE(BranchReachabilitySnapshot::create(test::branch(kB), {ref, other_index}).has_value());
  auto duplicate = BranchReachabilitySnapshot::create(test::branch(kB), {other_index, ref, ref});
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "branch reachability facts are invalid: snapshot table references must be unique");
  auto not_owned = BranchReachabilitySnapshot::create(test::branch(kB), {ref, foreign});
  ASSERT_FALSE(not_owned.has_value());
  EXPECT_EQ(not_owned.error().reason(), "snapshot table reference owner branch must match snapshot branch");
}

}  // namespace
}  // namespace branch_reachability_test
}  // namespace morvex::storage::branch
