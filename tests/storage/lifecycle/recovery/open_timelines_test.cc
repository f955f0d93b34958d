// Commit timelines at open: checkpoint groups of the non-seeded branches, and
// forks completed from their parents after the WAL replay.
#include "storage/lifecycle/recovery/open_timelines.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "storage/commit/commit_timeline.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/recovery/open_checkpoint_state.h"

namespace morvex::storage::lifecycle::recovery {
namespace open_timelines_test {
namespace {

using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;

class OpenTimelinesTest : public ::testing::Test {
 protected:
  // Mutable access needs the branch's current generation, so it is looked up first, whatever
  // generation the test created the branch with. The branch must exist, since both results are
  // unwrapped unchecked.
  branch::BranchLocalState& mut(uint8_t owner) {
    const auto descriptor = catalog_.lookup(id(owner)).value();
    return *catalog_.branch_state_mut(id(owner), descriptor.generation).value();
  }
  const branch::BranchLocalState& state(uint8_t owner) { return *catalog_.branch_state(id(owner)).value(); }

  // Lists the commit versions in the order the timeline returns them, so comparing vectors checks
  // order and duplicates too. The bound 1000 lies above every version used here and cuts nothing
  // off. A failed snapshot is recorded as a test failure and gives an empty list.
  std::vector<uint64_t> timeline_versions(uint8_t owner) {
    std::vector<uint64_t> out;
    auto entries = state(owner).timeline()->snapshot_entries(v(1000));
    EXPECT_TRUE(entries.has_value());
    if (entries) {
      for (const auto& e : *entries) out.push_back(e.commit_version.get());
    }
    return out;
  }

  LifecycleBranchCatalog catalog_{test::branch_config()};
};

TEST_F(OpenTimelinesTest, CheckpointGroupsSeedLiveBranchesAboveTheirCreation) {
  using format::snapshot_timeline::SnapshotTimelineBranchGroup;
  using format::snapshot_timeline::SnapshotTimelineEntry;
  // kStranger is never created in the catalog, while kDeleted is created and then deleted. Both
  // have a group below, and neither may make the install fail.
  constexpr uint8_t kSeed = 1, kEmpty = 2, kCreatedLate = 4, kDeleted = 5, kStranger = 9;
  ASSERT_TRUE(catalog_.create_branch(id(kSeed), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog_.create_branch(id(kEmpty), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog_.create_branch(id(kCreatedLate), 2, v(5)).has_value());
  ASSERT_TRUE(catalog_.create_branch(id(kDeleted), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog_.delete_branch(id(kDeleted), 1, v(10)).has_value());
  // Timestamps grow with the version, so the entries of a group are ordered by both.
  auto entry = [](uint64_t version) {
    return SnapshotTimelineEntry{std::nullopt, v(version), core::Timestamp(1000 + version)};
  };
  // A snapshot install leaves the branch with a timeline that is not complete.
  ASSERT_TRUE(install_non_seeded_checkpoint_rows(catalog_, std::vector<StorageRow>{r(kEmpty, "k", 4)},
                                                 table::TableIdentity::create("lifecycle-checkpoint").value(),
                                                 id(kSeed))
                  .has_value());
  // Checks the starting point: without it, the completeness expected at the end would say nothing
  // about the timeline install.
  ASSERT_FALSE(state(kEmpty).timeline()->complete());
  // The groups are not sorted by id, and kSeed has none. Entry 4 of kCreatedLate lies below its
  // creation at 5 and so belongs to an earlier incarnation.
  const std::vector<SnapshotTimelineBranchGroup> groups = {
      {id(kEmpty), {entry(3), entry(4)}},
      {id(kStranger), {entry(1)}},
      {id(kDeleted), {entry(2)}},
      {id(kCreatedLate), {entry(4), entry(6)}},
  };
  ASSERT_TRUE(install_non_seeded_checkpoint_timelines(catalog_, groups, id(kSeed)).has_value());

  EXPECT_EQ(timeline_versions(kEmpty), (std::vector<uint64_t>{3, 4}));
  // Of 4 and 6 only 6 is above the creation version 5.
  EXPECT_EQ(timeline_versions(kCreatedLate), (std::vector<uint64_t>{6}));
  // A live branch ends complete whether or not its group lost entries to the creation floor; kSeed
  // is expected complete without a group.
  for (uint8_t owner : {kSeed, kEmpty, kCreatedLate}) EXPECT_TRUE(state(owner).timeline()->complete()) << int(owner);
}

TEST_F(OpenTimelinesTest, StoredTimelineRowsExtendATimelineTheCheckpointCompleted) {
  using format::snapshot_timeline::SnapshotTimelineBranchGroup;
  using format::snapshot_timeline::SnapshotTimelineEntry;
  constexpr uint8_t kSeed = 1, kOther = 2;
  ASSERT_TRUE(catalog_.create_branch(id(kSeed), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog_.create_branch(id(kOther), 1, std::nullopt).has_value());
  // A commit after the checkpoint, its WAL record gone: only its rows and
  // its timeline pair are left, in the branch's tables.
  std::vector<StorageRow> rows = {r(kOther, "late", 7)};
  // The pair records commit 7 with the timestamp of the data row itself, so row and timeline agree
  // about when the commit happened.
  auto pair = commit::commit_timeline_rows(id(kOther), v(7), rows[0].timestamp);
  ASSERT_TRUE(pair.has_value());
  // Data row and timeline pair go through the same install, which leaves both in the branch's
  // tables.
  rows.insert(rows.end(), pair->begin(), pair->end());
  ASSERT_TRUE(install_non_seeded_checkpoint_rows(catalog_, rows,
                                                 table::TableIdentity::create("lifecycle-checkpoint").value(),
                                                 id(kSeed))
                  .has_value());
  // The stored pair alone does not make the timeline complete; that takes the checkpoint's group.
  ASSERT_FALSE(state(kOther).timeline()->complete());
  // The group stops at 3 and does not know commit 7. If the install took the group as the whole
  // timeline, 7 would be lost although its row is still readable.
  const std::vector<SnapshotTimelineBranchGroup> groups = {
      {id(kOther), {SnapshotTimelineEntry{std::nullopt, v(3), core::Timestamp(1)}}}};
  ASSERT_TRUE(install_non_seeded_checkpoint_timelines(catalog_, groups, id(kSeed)).has_value());
  // 3 comes from the checkpoint's group and 7 from the stored pair, merged in version order.
  EXPECT_EQ(timeline_versions(kOther), (std::vector<uint64_t>{3, 7}));
  EXPECT_TRUE(state(kOther).timeline()->complete());
}

TEST_F(OpenTimelinesTest, ForkTimelinesAreCompletedFromTheirParents) {
  // Ids sort the grandchild before its parent: it is seeded one pass later.
  constexpr uint8_t kGrandchild = 1, kParent = 2, kChild = 3;
  ASSERT_TRUE(catalog_.create_branch(id(kParent), 1, std::nullopt).has_value());
  // Commits 2 and 3 are at or below the child's fork point 4, and 6 is above it, so the parent
  // offers entries on both sides of the cut.
  append(mut(kParent), {r(kParent, "a", 2), r(kParent, "b", 3), r(kParent, "c", 6)});
  // The child is listed first so that it exists when the grandchild names it as its parent.
  // Creation order does not decide the order of completion, which follows the ids.
  for (auto [child, parent, at] : {std::tuple{kChild, kParent, 4}, std::tuple{kGrandchild, kChild, 5}}) {
    ASSERT_TRUE(catalog_.create_branch(id(child), 1, v(at)).has_value());
    ASSERT_TRUE(catalog_.set_recorded_fork_origin(id(child), {id(parent), v(at)}).has_value());
    // A timeline already marked complete would need nothing from the parent, so the mark is what
    // gives the call under test its work.
    state(child).timeline()->mark_incomplete();
  }
  // The child's own commit after the fork.
  append(mut(kChild), {r(kChild, "own", 5)});
  // Appending a commit of its own does not complete the fork's timeline: the entries from before
  // the fork are still missing.
  ASSERT_FALSE(state(kChild).timeline()->complete());

  ASSERT_TRUE(complete_forked_branch_timelines_after_replay(catalog_).has_value());
  EXPECT_EQ(timeline_versions(kParent), (std::vector<uint64_t>{2, 3, 6}));
  // 2 and 3 come from the parent, 6 is cut off by the fork at 4, and the child's own 5 is kept.
  EXPECT_EQ(timeline_versions(kChild), (std::vector<uint64_t>{2, 3, 5}));
  // Forked at 5, the grandchild takes all of the child's entries, two of which the child itself
  // only inherits. Seeding it from the child before the child was complete would lose 2 and 3.
  EXPECT_EQ(timeline_versions(kGrandchild), (std::vector<uint64_t>{2, 3, 5}));
}

}  // namespace
}  // namespace open_timelines_test
}  // namespace morvex::storage::lifecycle::recovery
