// Collecting one branch for a checkpoint from real memtables and real table
// readers: which rows are copied, which tables count as durable, the flush
// boundary they prove and the timeline group.
#include "storage/lifecycle/checkpoint/checkpoint_collection.h"

#include <gtest/gtest.h>

#include "storage/branch/branch_checkpoint_rows.h"
#include "storage/branch/branch_fork.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/table/table_error.h"

namespace morvex::storage::lifecycle {
namespace checkpoint_collection_test {
namespace {

using branch::BranchLocalState;
using test::catalog::r;
using test::catalog::v;

constexpr uint8_t kOwner = 0x11;

BranchLocalState fresh_state(uint8_t owner = kOwner) {
  auto state = BranchLocalState::create(test::branch(owner), test::branch_config()).value();
  state.mark_complete_from_birth();
  return state;
}

CheckpointCoveredTableTest covered_set(std::initializer_list<std::string> identities) {
  return covered_by_identities(std::make_shared<const std::unordered_set<std::string>>(identities));
}

std::vector<StorageRow> sorted(std::vector<StorageRow> rows) {
  sort_rows_in_table_order(rows);
  return rows;
}

// A branch with rows in the active memtable, a frozen memtable, an uncovered
// level-0 table and a covered level-1 table, some of each above version 8.
class CheckpointCollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    durable = tables.add(state, 1, {r(kOwner, "a", 1), r(kOwner, "b", 2), r(kOwner, "c", 4)});
    loose = tables.add(state, 0, {r(kOwner, "a", 3, "loose"), r(kOwner, "d", 5), r(kOwner, "e", 9)});
    test::catalog::append(state, {r(kOwner, "f", 6)});
    state.rotate_active();
    test::catalog::append(state, {r(kOwner, "a", 7, "new"), r(kOwner, "g", 7)});
    test::catalog::append(state, {r(kOwner, "h", 10)});
  }

  BranchLocalState state = fresh_state();
  test::catalog::TableMaker tables;
  std::string durable, loose;
};

TEST_F(CheckpointCollectionTest, CopiesEveryRowAtOrBelowTheVersionThatNoDurableTableHolds) {
  auto collected = branch_checkpoint_collection(state, v(8), covered_set({durable}));
  ASSERT_TRUE(collected.has_value()) << collected.error().to_string();
  EXPECT_EQ(collected->rows, sorted({r(kOwner, "a", 3, "loose"), r(kOwner, "d", 5), r(kOwner, "f", 6),
                                     r(kOwner, "a", 7, "new"), r(kOwner, "g", 7)}));
  EXPECT_TRUE(collected->durable_base);
  EXPECT_EQ(collected->flush_boundary, v(4));

  // Nothing covered: every table row is copied and no boundary is proven.
  auto everything = branch_checkpoint_collection(state, v(10), covered_set({}));
  ASSERT_TRUE(everything.has_value());
  EXPECT_EQ(everything->rows,
            sorted({r(kOwner, "a", 1), r(kOwner, "b", 2), r(kOwner, "c", 4), r(kOwner, "a", 3, "loose"),
                    r(kOwner, "d", 5), r(kOwner, "e", 9), r(kOwner, "f", 6), r(kOwner, "a", 7, "new"),
                    r(kOwner, "g", 7), r(kOwner, "h", 10)}));
  EXPECT_FALSE(everything->durable_base);
  EXPECT_EQ(everything->flush_boundary, std::nullopt);

  // Everything covered: only memtable rows, in the order the branch gives them.
  auto memtables = branch_checkpoint_collection(state, v(8), covered_set({durable, loose}));
  ASSERT_TRUE(memtables.has_value());
  EXPECT_EQ(memtables->rows, branch::checkpoint_rows(state, v(8)).value());
  EXPECT_EQ(memtables->flush_boundary, v(5));
}

TEST_F(CheckpointCollectionTest, CatalogMembershipIsTheCoveredTest) {
  LifecycleDurableTableCatalog catalog;
  const auto facts = [](const std::string& identity) {
    return service::TableObjectFacts{ObjectName::create("tables/" + identity).value(), 10, 3, 1, 4, 1};
  };
  ASSERT_TRUE(catalog.record_table_with_provenance(durable, facts(durable),
                                                   format::table_manifest::TableManifestTableProvenance::flushed())
                  .has_value());
  const CheckpointCoveredTableTest covered = covered_by_durable_table_catalog(catalog);
  EXPECT_EQ(covered_table_identities(state, covered), std::unordered_set<std::string>{durable});
  auto collected = branch_checkpoint_collection(state, v(8), covered).value();
  EXPECT_TRUE(collected.durable_base);
  EXPECT_EQ(collected.flush_boundary, v(4));
  // Looked up at the moment of collection.
  ASSERT_TRUE(catalog.record_table_with_provenance(loose, facts(loose),
                                                   format::table_manifest::TableManifestTableProvenance::flushed())
                  .has_value());
  EXPECT_EQ(branch_checkpoint_collection(state, v(8), covered).value().flush_boundary, v(5));
}

TEST_F(CheckpointCollectionTest, ARowHeldByAMemtableAndAnUncoveredTableFailsTheCollection) {
  test::catalog::append(state, {r(kOwner, "z", 11)});
  tables.add(state, 0, {r(kOwner, "z", 11)});
  auto collected = branch_checkpoint_collection(state, v(11), covered_set({durable}));
  ASSERT_FALSE(collected.has_value());
  EXPECT_EQ(collected.error().to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  const auto* source = collected.error().source_as<table::TableRuntimeError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->kind(), table::TableRuntimeError::Kind::DuplicateInternalKey);
  // Below the shared version the same branch collects fine.
  EXPECT_TRUE(branch_checkpoint_collection(state, v(10), covered_set({durable})).has_value());
}

TEST(CheckpointFlushBoundary, CoveredTablesProveTheirNewestVersionAtOrBelowTheVisibleOne) {
  struct Case {
    std::vector<uint64_t> versions;
    uint64_t visible;
    std::optional<uint64_t> boundary;
  };
  const Case cases[] = {
      {{2, 3, 5}, 5, 5},          // entirely at or below: the largest version
      {{2, 3, 7, 9}, 8, 7},       // straddling: the largest row at or below
      {{2, 3, 7, 9}, 6, 3},       //
      {{7, 9}, 6, std::nullopt},  // entirely above
  };
  for (const Case& c : cases) {
    BranchLocalState state = fresh_state();
    test::catalog::TableMaker tables;
    std::vector<StorageRow> rows;
    for (const uint64_t version : c.versions) rows.push_back(r(kOwner, "k" + std::to_string(version), version));
    const std::string identity = tables.add(state, 1, rows);
    // An uncovered table never moves the boundary.
    tables.add(state, 0, {r(kOwner, "x", c.visible)});
    auto boundary = branch_checkpoint_flush_boundary(state, v(c.visible), covered_set({identity}));
    ASSERT_TRUE(boundary.has_value());
    EXPECT_EQ(boundary.value(), c.boundary ? std::optional(v(*c.boundary)) : std::nullopt) << c.visible;
  }
}

// A fork's inherited tables count toward the boundary when covered; its
// rows are collected over them only when every one of them is covered (its
// published manifest names them), else the branch refuses.
TEST(CheckpointFlushBoundary, InheritedLayersAreABaseOnlyWhenEveryTableIsCovered) {
  BranchLocalState parent = fresh_state(0x21);
  test::catalog::TableMaker tables("p");
  const std::string parent_table = tables.add(parent, 1, {r(0x21, "a", 2), r(0x21, "b", 6)});
  auto fork = branch::BranchForkSource(parent).fork_into_empty_child_at_version(test::branch(0x22), v(6));
  ASSERT_TRUE(fork.has_value()) << fork.error().to_string();
  BranchLocalState& child = fork->child;
  ASSERT_EQ(child.inherited().size(), 1u);

  EXPECT_EQ(branch_checkpoint_flush_boundary(child, v(5), covered_set({parent_table})).value(), v(2));
  EXPECT_EQ(branch_checkpoint_flush_boundary(child, v(5), covered_set({})).value(), std::nullopt);

  test::catalog::append(child, {r(0x22, "c", 7)});
  auto collected = branch_checkpoint_collection(child, v(7), covered_set({parent_table}));
  ASSERT_TRUE(collected.has_value()) << collected.error().to_string();
  EXPECT_EQ(collected->rows, std::vector<StorageRow>{r(0x22, "c", 7)});
  EXPECT_TRUE(collected->durable_base);

  auto refused = branch_checkpoint_collection(child, v(7), covered_set({}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().layer(), LifecycleLowerLayer::BranchRuntime);
  EXPECT_EQ(refused.error().reason(), "branch runtime failed");
  const auto* source = refused.error().source_as<branch::BranchRuntimeError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->to_string(), "branch state is invalid: checkpoint requires inherited layers to be materialized first");
}

TEST(CheckpointTimelineGroup, CompleteTimelinesGiveTheirEntriesUpToTheVersion) {
  BranchLocalState state = fresh_state();
  test::catalog::append(state, {r(kOwner, "a", 3)});
  test::catalog::append(state, {r(kOwner, "b", 5), r(kOwner, "c", 5)});
  test::catalog::append(state, {r(kOwner, "d", 8)});

  auto group = timeline_group_for_branch(state, v(6));
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->branch_id, test::branch(kOwner));
  ASSERT_EQ(group->entries.size(), 2u);
  EXPECT_EQ(group->entries[0].commit_version, v(3));
  EXPECT_EQ(group->entries[0].timestamp, core::Timestamp(1003));
  EXPECT_EQ(group->entries[1].commit_version, v(5));
  EXPECT_EQ(group->entries.capacity(), 2u);

  // Complete but nothing that old: an empty group still.
  auto early = timeline_group_for_branch(state, v(2));
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->entries.empty());

  // Never marked complete: no group.
  auto incomplete = BranchLocalState::create(test::branch(kOwner), test::branch_config()).value();
  test::catalog::append(incomplete, {r(kOwner, "a", 3)});
  EXPECT_EQ(timeline_group_for_branch(incomplete, v(6)), std::nullopt);
}

}  // namespace
}  // namespace checkpoint_collection_test
}  // namespace morvex::storage::lifecycle
