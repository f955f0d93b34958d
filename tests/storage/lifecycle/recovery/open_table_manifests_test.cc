// Every non-seeded branch's table manifest applied at open, from manifests and
// table objects stored as real files.
#include "storage/lifecycle/recovery/open_table_manifests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/table_manifest/table_manifest_fixture.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

namespace morvex::storage::lifecycle::recovery {
namespace open_table_manifests_test {
namespace {

using lifecycle::testing::TableManifestFixture;
using test::branch;

core::CommitVersion v(uint64_t value) { return core::CommitVersion(value); }

// The byte serves as the branch id and also names the branch's table: `publish` stores "t-" plus
// the decimal owner, so kRecreatedLater's table is "t-6".
constexpr uint8_t kSeed = 0x01, kPlain = 0x02, kRecreated = 0x03, kForked = 0x04, kDeleted = 0x05,
                  kRecreatedLater = 0x06;

// The two helpers build the two sides that recovery has to reconcile: `publish` leaves a manifest
// in the fixture's stores, and `rebuilt_catalog` says which branches exist and since when. A test
// calls both, then checks which manifests were taken up.
class OpenTableManifestsTest : public TableManifestFixture {
 protected:
  // Publishes a manifest for `owner` with one level-0 table at `version`.
  void publish(uint8_t owner, uint64_t version) {
    // This state is scratch and joins no catalog. Only the stored manifest and table outlive the
    // call, so a branch in the rebuilt catalog starts without them.
    branch::BranchLocalState state = empty_state(branch(owner));
    branch::BranchPlacements(state).append_own_table(
        0, table(branch(owner), owner, "t-" + std::to_string(owner), 0, 0, 6, version));
    branch::BranchPlacements(state).refresh_observed_row_facts();
    auto written = publish_table_manifest_for_branch_with_budget(state, manifests, catalog, nullptr);
    // A failed ASSERT returns from this helper only; the test body carries on with the failure
    // recorded.
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  // The catalog as the branch catalog manifest rebuilt it.
  LifecycleBranchCatalog rebuilt_catalog() {
    // EXPECT is used throughout because ASSERT needs a function returning void, and this one
    // returns the catalog.
    LifecycleBranchCatalog out(test::branch_config(4));
    EXPECT_TRUE(out.create_branch(branch(kSeed), 1, std::nullopt).has_value());
    EXPECT_TRUE(out.create_branch(branch(kPlain), 2, std::nullopt).has_value());
    // Created again at 5 over an older incarnation whose tables reach 5.
    EXPECT_TRUE(out.create_branch(branch(kRecreated), 3, v(5)).has_value());
    // Created at 4: the tables at 5 are its own.
    EXPECT_TRUE(out.create_branch(branch(kRecreatedLater), 1, v(4)).has_value());
    // Created at 9, above the table version 5 that the test publishes. By that number alone it
    // would look like kRecreated; the fork origin recorded next is what sets it apart.
    EXPECT_TRUE(out.create_branch(branch(kForked), 1, v(9)).has_value());
    EXPECT_TRUE(out.set_recorded_fork_origin(branch(kForked), {branch(kPlain), v(9)}).has_value());
    // Deletion names the generation given at creation, so both calls use 1. The branch stays known
    // to the catalog as deleted, unlike an id that was never created.
    EXPECT_TRUE(out.create_branch(branch(kDeleted), 1, std::nullopt).has_value());
    EXPECT_TRUE(out.delete_branch(branch(kDeleted), 1, v(12)).has_value());
    return out;
  }

  // Counts only the branch's own tables. A missing state fails the test and yields 0, so the zero
  // expectations cannot pass unnoticed for a branch that is not there.
  uint64_t own_tables(const LifecycleBranchCatalog& rebuilt, uint8_t owner) {
    auto state = rebuilt.branch_state(branch(owner));
    EXPECT_TRUE(state.has_value());
    return state ? (*state)->own_tables().table_count() : 0;
  }
};

TEST_P(OpenTableManifestsTest, EachLiveBranchTakesItsOwnManifest) {
  // Every branch gets the same shape of manifest with its table at 5, so the different outcomes
  // below come from the catalog alone. Created at 5, kRecreated is skipped because 5 is not above
  // 5; created at 4, kRecreatedLater keeps its table.
  for (uint8_t owner : {kSeed, kPlain, kRecreated, kRecreatedLater, kForked, kDeleted}) publish(owner, 5);
  LifecycleBranchCatalog rebuilt = rebuilt_catalog();
  // Starts empty and is not the `catalog` that `publish` used, so a table found here was recorded
  // by recovery.
  LifecycleDurableTableCatalog tables;
  auto recovered = recover_per_branch_table_manifests(manifests, objects, tables, rebuilt, branch(kSeed), nullptr);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();

  EXPECT_EQ(own_tables(rebuilt, kSeed), 0u);  // recovery's business
  EXPECT_EQ(own_tables(rebuilt, kPlain), 1u);
  EXPECT_EQ(own_tables(rebuilt, kRecreated), 0u);
  EXPECT_EQ(own_tables(rebuilt, kRecreatedLater), 1u);
  EXPECT_EQ(own_tables(rebuilt, kForked), 1u);  // a fork's creation floor does not hide its manifest
  EXPECT_TRUE(tables.contains("t-2"));
  EXPECT_TRUE(tables.contains("t-4"));
  EXPECT_TRUE(tables.contains("t-6"));
  for (const char* skipped : {"t-1", "t-3", "t-5"}) EXPECT_FALSE(tables.contains(skipped)) << skipped;
}

TEST_P(OpenTableManifestsTest, ManifestOfAnUnknownBranchRefusesTheOpen) {
  // No branch 0x7f is created in `rebuilt_catalog`. A deleted branch's manifest is passed over,
  // but one whose owner the catalog has never heard of stops the open.
  publish(0x7f, 5);
  LifecycleBranchCatalog rebuilt = rebuilt_catalog();
  LifecycleDurableTableCatalog tables;
  auto refused = recover_per_branch_table_manifests(manifests, objects, tables, rebuilt, branch(kSeed), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "corruption.lifecycle.recovery");
  EXPECT_EQ(refused.error().reason(), kManifestOfUnknownBranch);
}

TEST_P(OpenTableManifestsTest, UnreadableManifestIsAServiceFailure) {
  publish(kPlain, 5);
  const auto name = ObjectLayout::branch_table_manifest(core::to_string(branch(kPlain))).value();
  // Only the read of kPlain's manifest is answered here; other names get nullopt. The name is
  // captured by value because the hook is stored in the environment and called later.
  env.fault->on_read = [name](const ObjectName& read) -> std::optional<Result<format::Bytes, backend::BackendError>> {
    // The read itself succeeds and hands back three bytes, so the failure comes from making sense
    // of the content.
    if (read == name) return Result<format::Bytes, backend::BackendError>(format::Bytes{1, 2, 3});
    return std::nullopt;
  };
  LifecycleBranchCatalog rebuilt = rebuilt_catalog();
  LifecycleDurableTableCatalog tables;
  auto refused = recover_per_branch_table_manifests(manifests, objects, tables, rebuilt, branch(kSeed), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "failed_precondition.lifecycle.service");
  EXPECT_EQ(refused.error().reason(), kTableManifestEnumerationFailed);
  // The refusal leaves the branch as the catalog had it, without tables.
  EXPECT_EQ(own_tables(rebuilt, kPlain), 0u);
}

// The absence of a version is reported as an empty optional, so callers can tell it from a
// manifest whose tables end at some version.
TEST(OpenTableManifestHighestVersionTest, ManifestWithoutTablesHasNone) {
  auto empty = format::table_manifest::TableManifest::create(branch(1), 1, 1, {}, {}, {}).value();
  EXPECT_FALSE(table_manifest_highest_commit_version(empty).has_value());
}

// TEST_P bodies run only through an instantiation; this one runs each of them once.
INSTANTIATE_TEST_SUITE_P(LocalFiles, OpenTableManifestsTest, ::testing::Values(true));

}  // namespace
}  // namespace open_table_manifests_test
}  // namespace morvex::storage::lifecycle::recovery
