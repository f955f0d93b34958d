// Forked branches after the open's WAL replay: parent rows copied into forks
// without inherited layers, fork timelines completed from their parents, and
// the timestamp-history marker after a healthy recovery.
#include "storage/lifecycle/recovery/open_forked_branches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"

namespace morvex::storage::lifecycle::recovery {
namespace open_forked_branches_test {
namespace {

using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;
using test::catalog::visible;

// Ids sort as the catalog lists them: the grandchild before its parent, so it
// can only receive rows in a later pass.
constexpr uint8_t kGrandchild = 1, kParent = 2, kChild = 3, kOrphan = 4, kGoneParent = 5;

class OpenForkedBranchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(catalog_.create_branch(id(kParent), 1, std::nullopt).has_value());
    append(mut(kParent), {r(kParent, "a", 2), r(kParent, "b", 3, "parent"), r(kParent, "c", 6)});
    fork(kChild, kParent, 4);
    fork(kGrandchild, kChild, 5);
  }

  branch::BranchLocalState& mut(uint8_t owner) {
    const auto descriptor = catalog_.lookup(id(owner)).value();
    return *catalog_.branch_state_mut(id(owner), descriptor.generation).value();
  }
  const branch::BranchLocalState& state(uint8_t owner) { return *catalog_.branch_state(id(owner)).value(); }

  // A fork as the branch catalog manifest brings it back: empty, incomplete timeline.
  void fork(uint8_t child, uint8_t parent, uint64_t at) {
    ASSERT_TRUE(catalog_.create_branch(id(child), 1, v(at)).has_value());
    ASSERT_TRUE(catalog_.set_recorded_fork_origin(id(child), {id(parent), v(at)}).has_value());
    state(child).timeline()->mark_incomplete();
  }

  std::vector<uint64_t> timeline_versions(uint8_t owner) {
    std::vector<uint64_t> out;
    auto entries = state(owner).timeline()->snapshot_entries(v(1000));
    if (entries) {
      for (const auto& e : *entries) out.push_back(e.commit_version.get());
    }
    return out;
  }

  LifecycleBranchCatalog catalog_{test::branch_config()};
};

TEST_F(OpenForkedBranchesTest, ForkChainReceivesParentRowsPassByPass) {
  // The child's own replayed row under the parent's exact key stays the child's.
  append(mut(kChild), {r(kChild, "b", 3, "child"), r(kChild, "own", 5)});

  auto copied = rebuild_fork_snapshot_rows(catalog_);
  ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
  // Child: "a" (its "b" kept). Grandchild, one pass later: "a", "b" and "own", at or below 5.
  EXPECT_EQ(*copied, 4u);
  const auto child = visible(state(kChild), {"a", "b", "c", "own"});
  EXPECT_EQ(child.size(), 3u);
  EXPECT_EQ(child.at("b").second, "child");
  EXPECT_FALSE(child.contains("c"));
  const auto grandchild = visible(state(kGrandchild), {"a", "b", "c", "own"});
  EXPECT_EQ(grandchild.size(), 3u);
  EXPECT_EQ(grandchild.at("b").second, "child");
  EXPECT_EQ(grandchild.at("own").first, 5u);

  // Done once: a second rebuild copies nothing.
  auto again = rebuild_fork_snapshot_rows(catalog_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
}

TEST_F(OpenForkedBranchesTest, ForksThatCannotOrNeedNotBeRebuiltAreLeftAlone) {
  // A fork of a deleted parent.
  ASSERT_TRUE(catalog_.create_branch(id(kGoneParent), 1, std::nullopt).has_value());
  append(mut(kGoneParent), {r(kGoneParent, "g", 1)});
  fork(kOrphan, kGoneParent, 1);
  ASSERT_TRUE(catalog_.delete_branch(id(kGoneParent), 1, v(7)).has_value());
  // A fork whose manifest gave it its parent's tables through an inherited layer.
  test::catalog::TableMaker tables;
  ASSERT_TRUE(catalog_.create_branch(id(7), 1, std::nullopt).has_value());
  tables.add(mut(7), 0, {r(7, "t", 1)});
  auto layered = branch::BranchForkSource(state(7)).fork_into_empty_child_at_version(id(8), v(1));
  ASSERT_TRUE(layered.has_value()) << layered.error().to_string();
  ASSERT_TRUE(catalog_
                  .install_new_branch_state(LifecycleBranchDescriptor{id(8), 1, LifecycleBranchStatus::Active,
                                                                      LifecycleForkOrigin{id(7), v(1)}, v(1),
                                                                      std::nullopt, 0},
                                            std::move(layered->child))
                  .has_value());

  ASSERT_TRUE(rebuild_fork_snapshot_rows(catalog_).has_value());
  EXPECT_TRUE(state(kOrphan).is_empty());
  EXPECT_EQ(state(8).memtables().active_row_count(), 0u);
  EXPECT_EQ(state(8).inherited().size(), 1u);
}

TEST_F(OpenForkedBranchesTest, ForkOfAnUnknownParentRefusesTheOpen) {
  ASSERT_TRUE(catalog_.create_branch(id(kOrphan), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog_.set_recorded_fork_origin(id(kOrphan), {id(0x7e), v(3)}).has_value());
  auto refused = rebuild_fork_snapshot_rows(catalog_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_found.lifecycle.branch");
  EXPECT_EQ(refused.error().branch_id(), id(0x7e));
}

TEST_F(OpenForkedBranchesTest, TimestampHistoryIsMarkedOnlyAfterAHealthyRecovery) {
  using Coverage = branch::BranchTimestampCoverage;
  auto reset = [&] {
    branch::BranchPlacements(mut(kParent)).set_timestamp_coverage(Coverage::unknown());
    branch::BranchPlacements(mut(kChild)).set_timestamp_coverage(Coverage::retained_from(core::Timestamp(50)));
    branch::BranchPlacements(mut(kGrandchild)).set_timestamp_coverage(Coverage::unknown());
    branch::BranchPlacements(mut(kGrandchild)).set_retained_history_floor(v(2));
  };
  reset();
  const auto degraded = RecoveryHealth::degraded(1, {RecoveryFault{"lost", std::nullopt, 1}});
  ASSERT_TRUE(reestablish_recovered_timestamp_coverage(catalog_, degraded).has_value());
  EXPECT_EQ(state(kParent).history().timestamp_coverage(), Coverage::unknown());

  ASSERT_TRUE(reestablish_recovered_timestamp_coverage(catalog_, RecoveryHealth::healthy()).has_value());
  EXPECT_EQ(state(kParent).history().timestamp_coverage(), Coverage::complete_from_birth());
  EXPECT_EQ(state(kChild).history().timestamp_coverage(), Coverage::retained_from(core::Timestamp(50)));
  EXPECT_EQ(state(kGrandchild).history().timestamp_coverage(), Coverage::unknown());

  EXPECT_EQ(visible_version_mirror(v(42))->load(), 42u);
}

}  // namespace
}  // namespace open_forked_branches_test
}  // namespace morvex::storage::lifecycle::recovery
