// Checkpoint rows and timelines of the non-seeded branches installed at open,
// into branches with and without tables of their own.
#include "storage/lifecycle/recovery/open_checkpoint_state.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"

namespace morvex::storage::lifecycle::recovery {
namespace open_checkpoint_state_test {
namespace {

using test::catalog::expected_visible;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;
using test::catalog::visible;

// kStranger is never created in the catalog; it stands for a row owner that the catalog doesn't
// know.
constexpr uint8_t kSeed = 1, kEmpty = 2, kWithTables = 3, kCreatedLate = 4, kDeleted = 5, kStranger = 9;

// Returned as an optional because the install accepts a missing identity, which one of the refusal
// cases passes.
std::optional<table::TableIdentity> checkpoint_identity() {
  return table::TableIdentity::create(std::string(kCheckpointTableIdentity)).value();
}

// Sets up one branch for each way a checkpoint row can be treated: no tables, tables on two
// levels, a second generation created at version 5, and a deletion at version 10. kSeed is the
// branch that the install calls name as already seeded.
class OpenCheckpointStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(catalog_.create_branch(id(kSeed), 1, std::nullopt).has_value());
    ASSERT_TRUE(catalog_.create_branch(id(kEmpty), 1, std::nullopt).has_value());
    ASSERT_TRUE(catalog_.create_branch(id(kWithTables), 1, std::nullopt).has_value());
    ASSERT_TRUE(catalog_.create_branch(id(kCreatedLate), 2, v(5)).has_value());
    ASSERT_TRUE(catalog_.create_branch(id(kDeleted), 1, std::nullopt).has_value());
    ASSERT_TRUE(catalog_.delete_branch(id(kDeleted), 1, v(10)).has_value());
    auto state = catalog_.branch_state_mut(id(kWithTables), 1).value();
    tables_.add(*state, 0, {r(kWithTables, "x", 3), r(kWithTables, "z", 2)});
    tables_.add(*state, 1, {r(kWithTables, "w", 1)});
  }

  // Looks the state up anew on each call, so what a test reads after an install reflects that
  // install.
  const branch::BranchLocalState& state(uint8_t owner) { return *catalog_.branch_state(id(owner)).value(); }

  LifecycleBranchCatalog catalog_{test::branch_config()};
  test::catalog::TableMaker tables_;
};

// The rows of the branches are interleaved, so the install has to sort them out by owner. The row
// of kDeleted sits exactly at the deletion version 10 and is accepted without bringing the branch
// back.
TEST_F(OpenCheckpointStateTest, RowsReachEveryLiveBranchOnce) {
  const std::vector<StorageRow> rows = {
      r(kEmpty, "k1", 3),       r(kWithTables, "x", 3), r(kEmpty, "k2", 4),       r(kWithTables, "y", 4),
      r(kCreatedLate, "c", 4),  r(kCreatedLate, "c", 6), r(kDeleted, "d", 10),    r(kWithTables, "w", 1),
  };
  const uint64_t tables_before = state(kWithTables).own_tables().table_count();
  ASSERT_TRUE(install_non_seeded_checkpoint_rows(catalog_, rows, checkpoint_identity(), id(kSeed)).has_value());

  // The empty branch holds its rows as tables of the checkpoint identity.
  EXPECT_EQ(state(kEmpty).memtables().active_row_count(), 0u);
  // Guards the indexing on the next line, where rfind with position 0 tests for a prefix.
  ASSERT_GE(state(kEmpty).own_tables().table_count(), 1u);
  EXPECT_EQ(state(kEmpty).levels()[0][0].identity().rfind("lifecycle-checkpoint-snapshot-", 0), 0u);
  EXPECT_EQ(visible(state(kEmpty), {"k1", "k2"}), expected_visible({r(kEmpty, "k1", 3), r(kEmpty, "k2", 4)}, 99));

  // A branch with tables gets only what they lack, in its memtable.
  EXPECT_EQ(state(kWithTables).own_tables().table_count(), tables_before);
  // Of the three rows for this branch, x at 3 and w at 1 are already in its tables, so only y at 4
  // is added. w lies on level 1, which shows that deeper levels are searched too.
  EXPECT_EQ(state(kWithTables).memtables().active_row_count(), 1u);
  EXPECT_EQ(visible(state(kWithTables), {"x", "y", "z", "w"}),
            expected_visible({r(kWithTables, "x", 3), r(kWithTables, "y", 4), r(kWithTables, "z", 2),
                              r(kWithTables, "w", 1)},
                             99));

  // Rows at or below the creation belong to the earlier incarnation.
  auto late = visible(state(kCreatedLate), {"c"});
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late.at("c").first, 6u);
  // The visible value alone could hide an older version beneath it. A count of one put shows that
  // the row at version 4 was dropped, as 4 is not above the creation version 5.
  EXPECT_EQ(state(kCreatedLate).observed_facts().put_row_count(), 1u);
  EXPECT_TRUE(catalog_.branch_is_deleted(id(kDeleted)));
}

// The whole descriptor must compare equal, so a branch that receives nothing may not have any
// descriptor field changed by the install.
TEST_F(OpenCheckpointStateTest, BranchWhoseTablesHoldEveryRowIsLeftAlone) {
  const auto before = catalog_.lookup(id(kWithTables)).value();
  const std::vector<StorageRow> rows = {r(kWithTables, "x", 3), r(kWithTables, "w", 1)};
  ASSERT_TRUE(install_non_seeded_checkpoint_rows(catalog_, rows, checkpoint_identity(), id(kSeed)).has_value());
  EXPECT_EQ(state(kWithTables).memtables().active_row_count(), 0u);
  EXPECT_EQ(catalog_.lookup(id(kWithTables)).value(), before);
}

TEST_F(OpenCheckpointStateTest, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    std::vector<StorageRow> rows;
    bool with_identity;
    std::string reason;
  };
  // The first case puts a good row before the unknown owner. The deletion case pairs version 10,
  // which is allowed, with 11, which is refused. The duplicate rows share key and version and
  // differ only in their value.
  const std::vector<Case> cases = {
      {"unknown branch", {r(kEmpty, "a", 3), r(kStranger, "a", 3)}, true, std::string(kCheckpointUnknownBranch)},
      {"row after the deletion", {r(kDeleted, "a", 10), r(kDeleted, "b", 11)}, true,
       std::string(kCheckpointDeletedBranch)},
      {"no identity", {r(kEmpty, "a", 3)}, false, std::string(kCheckpointWithoutIdentity)},
      {"duplicate key", {r(kWithTables, "y", 4), r(kWithTables, "y", 4, "other")}, true,
       std::string(kCheckpointDuplicateKey)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on one catalog, so the listing is taken before each install and must be the
    // same after the refusal.
    const auto before = catalog_.list_branches(true);
    auto refused = install_non_seeded_checkpoint_rows(
        catalog_, c.rows, c.with_identity ? checkpoint_identity() : std::nullopt, id(kSeed));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "corruption.lifecycle.recovery");
    EXPECT_EQ(refused.error().reason(), c.reason);
    EXPECT_EQ(catalog_.list_branches(true), before);
  }
  // Without identity nothing is refused while no live branch receives a row.
  EXPECT_TRUE(install_non_seeded_checkpoint_rows(catalog_, std::vector<StorageRow>{r(kDeleted, "a", 9)}, std::nullopt,
                                                 id(kSeed))
                  .has_value());
}

// With no deletion version there is no limit to compare a row against, so even version 1 counts as
// coming after the deletion.
TEST_F(OpenCheckpointStateTest, DeletedWithoutDeletionVersionRefusesAnyRow) {
  ASSERT_TRUE(catalog_.create_branch(id(6), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog_.delete_branch(id(6), 1, std::nullopt).has_value());
  auto refused = install_non_seeded_checkpoint_rows(catalog_, std::vector<StorageRow>{r(6, "a", 1)},
                                                    checkpoint_identity(), id(kSeed));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), kCheckpointDeletedBranch);
}

}  // namespace
}  // namespace open_checkpoint_state_test
}  // namespace morvex::storage::lifecycle::recovery
