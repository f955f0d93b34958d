// Forks in the branch catalog: the refusals in their order, the choice
// between a copy-on-write and a materialized child, the unsealed-row builder
// and table predicate, and what the child reads afterwards.
#include <gtest/gtest.h>

#include <limits>

#include "branch_catalog_fixture.h"

namespace morvex::storage::lifecycle {
namespace branch_lifecycle_fork_test {
namespace {

using branch::BranchLocalState;
using test::catalog::append;
using test::catalog::expected_visible;
using test::catalog::id;
using test::catalog::r;
using test::catalog::TableMaker;
using test::catalog::v;
using test::catalog::visible;
using Visible = std::map<std::string, std::pair<uint64_t, std::string>>;

constexpr uint8_t kSource = 0x11;
constexpr uint8_t kChild = 0x22;
// Used as a child generation that cannot be exceeded: kMax + 1 would wrap around to 0.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// No row in these tests is written under "e", so reading this list also covers a key that no table
// or memtable holds.
const std::vector<std::string> kKeys = {"a", "b", "c", "d", "e"};

std::string text(uint8_t fill) { return core::to_string(id(fill)); }

// Fixes the creation version at v(10), which is why the expected child descriptors below carry
// v(10). By default there is no retained floor to fall under, no builder and no predicate. A test
// that wants copy-on-write despite unsealed rows has to pass a builder.
LifecycleResult<LifecycleForkOutcome> fork(LifecycleBranchCatalog& catalog, uint8_t source, uint8_t child,
                                           uint64_t generation, uint64_t version, uint64_t floor = 0,
                                           LifecycleUnsealedForkBuilder builder = nullptr,
                                           LifecycleForkTablePredicate predicate = nullptr) {
  return catalog.fork_at_retained_version_with_unsealed_builder(id(source), id(child), generation, v(version),
                                                                v(floor), v(10), std::move(builder),
                                                                std::move(predicate));
}

// Each case names one reason for refusal and otherwise uses acceptable arguments as far as it can,
// so the message shows which check answered. The cases share one catalog, which works only because
// a refused fork leaves nothing behind: kChild is asked for again and again and must still be free
// each time.
TEST(BranchLifecycleForkTest, RefusalsInOrderLeaveTheCatalogUnchanged) {
  LifecycleBranchCatalog catalog(test::branch_config());
  TableMaker tables;
  ASSERT_TRUE(catalog.create_branch(id(kSource), 1, std::nullopt).has_value());
  // The newest version here is 5. Version 3 is therefore a valid fork point for the cases that
  // fail for another reason, while version 6 is refused as newer than the source.
  tables.add(*catalog.branch_state_mut(id(kSource), 1).value(), 0, {r(kSource, "a", 3), r(kSource, "b", 5)});
  ASSERT_TRUE(catalog.create_branch(id(0x33), 1, std::nullopt).has_value());  // active child id
  // Deleting at generation 4 makes 5 the smallest generation accepted for this id, the "expected
  // 5, actual 4" in the cases below.
  ASSERT_TRUE(catalog.create_branch(id(0x44), 4, std::nullopt).has_value());  // deleted child id
  ASSERT_TRUE(catalog.delete_branch(id(0x44), 4, std::nullopt).has_value());
  // Deleted at the largest generation, this id has no larger one left. The refusal is then
  // "exhausted" and not a mismatch, since there is no next generation to name as expected.
  ASSERT_TRUE(catalog.create_branch(id(0x55), kMax, std::nullopt).has_value());
  ASSERT_TRUE(catalog.delete_branch(id(0x55), kMax, std::nullopt).has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x66), 1, std::nullopt).has_value());  // deleted source
  ASSERT_TRUE(catalog.delete_branch(id(0x66), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x77), 1, std::nullopt).has_value());  // checked-out source
  // The state is held until the end of the test and not checked in, so 0x77 stays checked out for
  // every case.
  auto taken = catalog.take_branch_state(id(0x77), 1);
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x88), 1, std::nullopt).has_value());  // empty source

  // Three cases share this code: below the floor, newer than the source, and an empty source. Only
  // their message text tells them apart, which is why the loop compares both message and code.
  const std::string history = "failed_precondition.lifecycle.branch_history";
  struct Case {
    const char* what;
    uint8_t source;
    uint8_t child;
    uint64_t generation;
    uint64_t version;
    uint64_t floor;
    std::string message;
    std::string code;
  };
  // The version matters even where it is not the fault under test. The checked-out source is
  // empty, so it is asked for version 0: version 1 could also be refused for lack of rows. The
  // floor case asks for 3 with a floor of 4, though the source does hold a row at 3.
  const std::vector<Case> cases = {
      {"child active", kSource, 0x33, 2, 3, 0, "branch already exists: " + text(0x33),
       "already_exists.lifecycle.branch"},
      {"child is the source", kSource, kSource, 2, 3, 0, "branch already exists: " + text(kSource),
       "already_exists.lifecycle.branch"},
      {"child generation exhausted", kSource, 0x55, kMax, 3, 0,
       "branch generation exhausted for " + text(0x55) + ": 18446744073709551615",
       "resource_exhausted.lifecycle.branch_generation"},
      {"child generation not larger", kSource, 0x44, 4, 3, 0,
       "branch generation mismatch for " + text(0x44) + ": expected 5, actual 4",
       "failed_precondition.lifecycle.branch_generation"},
      {"below retained floor", kSource, kChild, 1, 3, 4,
       "branch retained history unavailable for " + text(kSource) + ": requested fork version is below retained history",
       history},
      {"source missing", 0x99, kChild, 1, 3, 0, "branch not found: " + text(0x99), "not_found.lifecycle.branch"},
      {"source deleted", 0x66, kChild, 1, 3, 0, "branch " + text(0x66) + " is not writable: deleted",
       "failed_precondition.lifecycle.branch"},
      {"source checked out", 0x77, kChild, 1, 0, 0, "branch " + text(0x77) + " is not writable: checked out",
       "failed_precondition.lifecycle.branch"},
      {"newer than the source", kSource, kChild, 1, 6, 0,
       "branch retained history unavailable for " + text(kSource) +
           ": requested fork version is newer than visible branch version",
       history},
      {"empty source at a version", 0x88, kChild, 1, 1, 0,
       "branch retained history unavailable for " + text(0x88) + ": source branch has no retained rows", history},
      {"fresh child generation zero", kSource, kChild, 0, 3, 0,
       "branch generation mismatch for " + text(kChild) + ": expected 1, actual 0",
       "failed_precondition.lifecycle.branch_generation"},
  };
  // Both snapshots are taken after the setup, once the deletes and the take have made their own
  // changes. Passing true includes deleted branches, so a refused fork that touched 0x44, 0x55 or
  // 0x66 would show up as well.
  const auto before = catalog.list_branches(true);
  const auto registry_before = catalog.registry().descriptors();
  for (const auto& c : cases) {
    auto result = fork(catalog, c.source, c.child, c.generation, c.version, c.floor);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().to_string(), c.message) << c.what;
    EXPECT_EQ(result.error().code(), c.code) << c.what;
  }
  EXPECT_EQ(catalog.list_branches(true), before);
  EXPECT_EQ(catalog.registry().descriptors(), registry_before);
}

// The counterpart of the "empty source at a version" refusal above: an empty source can be forked
// at version 0, but not at version 1.
TEST(BranchLifecycleForkTest, EmptySourceAtVersionZeroGivesAnEmptyChild) {
  LifecycleBranchCatalog catalog(test::branch_config());
  ASSERT_TRUE(catalog.create_branch(id(kSource), 1, std::nullopt).has_value());
  // The child id has not been used before, and generation 3 is accepted. A fresh id needs a
  // generation of at least 1, not exactly 1.
  auto outcome = fork(catalog, kSource, kChild, 3, 0);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The origin is recorded even though nothing was inherited, and the revision of a forked child
  // starts at 0.
  const LifecycleBranchDescriptor expected{id(kChild), 3, LifecycleBranchStatus::Active,
                                           LifecycleForkOrigin{id(kSource), v(0)}, v(10), std::nullopt, 0};
  EXPECT_EQ(*outcome, (LifecycleForkOutcome{expected, id(kSource), v(0), 0, 0}));
  EXPECT_EQ(catalog.lookup(id(kChild)).value(), expected);
  const auto* child = catalog.branch_state(id(kChild)).value();
  EXPECT_TRUE(child->is_empty());
  // A child without commits still has a complete timeline: empty here means that no commits exist,
  // not that they are unknown.
  EXPECT_TRUE(child->timeline()->complete());
  EXPECT_EQ(catalog.registry().find(id(kChild))->generation, 3u);
}

// A source whose tables hold rows at or before the fork and whose memtables
// hold more: the builder decides between copy-on-write and a full copy.
struct UnsealedSource {
  LifecycleBranchCatalog catalog{test::branch_config()};
  TableMaker tables;
  // Every row of the source, from both tables and the memtable. Tests pass it to expected_visible
  // with the fork version to work out what the child should read.
  std::vector<StorageRow> rows;

  // Uses EXPECT_TRUE because the fatal ASSERT macros return from the enclosing function, which
  // does not compile in a constructor.
  UnsealedSource() {
    EXPECT_TRUE(catalog.create_branch(id(kSource), 1, std::nullopt).has_value());
    auto* state = catalog.branch_state_mut(id(kSource), 1).value();
    // The versions decide which fork points need unsealed rows. A fork at 2 needs only this table
    // and one at 4 needs both tables. A fork at 6 also needs a@6 and c@5 from the memtable, while
    // d@8 lies beyond every fork in this file.
    std::vector<StorageRow> level1 = {r(kSource, "a", 1, "a1"), r(kSource, "b", 2, "b2")};
    std::vector<StorageRow> level0 = {r(kSource, "a", 3, "a3"), test::catalog::gone(kSource, "b", 4)};
    tables.add(*state, 1, level1);
    tables.add(*state, 0, level0);
    std::vector<StorageRow> memtable = {r(kSource, "c", 5, "c5"), r(kSource, "a", 6, "a6"), r(kSource, "d", 8, "d8")};
    append(*state, memtable);
    for (auto* part : {&level1, &level0, &memtable}) rows.insert(rows.end(), part->begin(), part->end());
  }
};

// Version 6 reaches into the memtable, and with no builder there is no way to turn those rows into
// a table of the child. Sharing the two source tables alone would lose a@6 and c@5, so everything
// is copied instead.
TEST(BranchLifecycleForkTest, UnsealedRowsWithoutABuilderMaterializeTheChild) {
  UnsealedSource s;
  auto outcome = fork(s.catalog, kSource, kChild, 1, 6);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->inherited_layer_count, 0u);
  EXPECT_EQ(outcome->inherited_table_count, 0u);
  const auto* child = s.catalog.branch_state(id(kChild)).value();
  EXPECT_TRUE(child->inherited().empty());
  EXPECT_EQ(visible(*child, kKeys), expected_visible(s.rows, 6));
  // The same result written out by hand, so that a mistake in expected_visible cannot hide one in
  // the fork. Key b is missing because the tombstone at 4 covers b@2, and d because 8 is after the
  // fork.
  EXPECT_EQ(visible(*child, kKeys), (Visible{{"a", {6, "a6"}}, {"c", {5, "c5"}}}));
  // The copy is one level-0 table named after the fork.
  ASSERT_EQ(child->levels()[0].size(), 1u);
  // After the child id come the child's generation, 1, and the fork version, 6. Only the length of
  // the 64 characters that follow is checked, not their content.
  const std::string prefix =
      "branch-lifecycle-fork-at-" + text(kChild) + "-1-6-snapshot-" + text(kChild) + "-0-";
  EXPECT_EQ(child->levels()[0][0].identity().substr(0, prefix.size()), prefix);
  EXPECT_EQ(child->levels()[0][0].identity().size(), prefix.size() + 64);
  // Every version up to the fork is copied, tombstone included: a@1, a@3, a@6, b@2, b@4, c@5.
  EXPECT_EQ(child->levels()[0][0].row_count(), 6u);
}

TEST(BranchLifecycleForkTest, ABuilderTableMakesTheForkCopyOnWrite) {
  UnsealedSource s;
  std::vector<std::string> seen;
  int calls = 0;
  // The lambda captures calls and seen by reference, so both must outlive the fork. It receives
  // only the rows that are not yet in a source table, already cut at the fork version and already
  // keyed to the child's branch id.
  LifecycleUnsealedForkBuilder builder = [&](const core::BranchId& child, core::CommitVersion version,
                                             std::vector<StorageRow> rows)
      -> LifecycleResult<std::optional<branch::BranchOwnedTable>> {
    ++calls;
    EXPECT_EQ(child, id(kChild));
    EXPECT_EQ(version, v(6));
    for (const auto& row : rows) {
      EXPECT_EQ(row.physical_key.branch_id(), id(kChild));
      seen.push_back(std::string(row.physical_key.user_key().begin(), row.physical_key.user_key().end()) + "@" +
                     std::to_string(row.commit_version.get()));
    }
    // The table returned here becomes the child's own level-0 table, as the check on the identity
    // "unsealed" shows below.
    return test::owned_table(child, "unsealed", std::move(rows));
  };
  auto outcome = fork(s.catalog, kSource, kChild, 1, 6, 0, std::move(builder));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(calls, 1);
  // The rows arrive in key order and not in the order they were written: the memtable received c@5
  // before a@6.
  EXPECT_EQ(seen, (std::vector<std::string>{"a@6", "c@5"}));  // d@8 is after the fork
  EXPECT_EQ(outcome->inherited_layer_count, 1u);
  // Two tables, the level-1 and the level-0 table of the source, are shared through a single
  // layer.
  EXPECT_EQ(outcome->inherited_table_count, 2u);
  const auto* child = s.catalog.branch_state(id(kChild)).value();
  ASSERT_EQ(child->levels()[0].size(), 1u);
  EXPECT_EQ(child->levels()[0][0].identity(), "unsealed");
  // This read needs both parts: a@6 and c@5 come from the built table, while the tombstone that
  // hides b comes from an inherited one.
  EXPECT_EQ(visible(*child, kKeys), expected_visible(s.rows, 6));
}

// The layer count tells the two kinds of child apart: 1 when tables are shared, 0 when rows are
// copied or there is nothing to take. What the child reads must be the same either way.
TEST(BranchLifecycleForkTest, BuilderAndPredicateOutcomes) {
  auto none = [](const core::BranchId&, core::CommitVersion, std::vector<StorageRow>)
      -> LifecycleResult<std::optional<branch::BranchOwnedTable>> { return std::nullopt; };
  struct Case {
    const char* what;
    uint64_t version;
    bool builder;               // a builder that returns no table
    std::optional<bool> share;  // a predicate answering this
    uint64_t layers;
  };
  // Versions 2 and 4 need no memtable rows, so the predicate alone decides there and no builder is
  // needed. At version 6 a builder that returns no table leads to a copy, not to an error. Version
  // 0 lies before every row, so the child is empty although the source is not.
  const std::vector<Case> cases = {
      {"builder without a table", 6, true, std::nullopt, 0},
      {"predicate refuses", 2, false, false, 0},
      {"predicate accepts, no unsealed rows", 4, false, true, 1},
      {"no predicate, no unsealed rows", 4, false, std::nullopt, 1},
      {"version zero", 0, true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh catalog, since a second fork to kChild would be refused because the
    // id is already active.
    UnsealedSource s;
    // Left empty, the builder and the predicate count as not given. For the predicate that differs
    // from answering false: without one, the fork at 4 still shares its tables.
    LifecycleUnsealedForkBuilder builder;
    if (c.builder) builder = none;
    LifecycleForkTablePredicate predicate;
    if (c.share) predicate = [share = *c.share](const branch::BranchOwnedTable&) { return share; };
    auto outcome = fork(s.catalog, kSource, kChild, 1, c.version, 0, std::move(builder), std::move(predicate));
    ASSERT_TRUE(outcome.has_value()) << c.what << ": " << outcome.error().to_string();
    EXPECT_EQ(outcome->inherited_layer_count, c.layers) << c.what;
    EXPECT_EQ(outcome->fork_version, v(c.version)) << c.what;
    EXPECT_EQ(visible(*s.catalog.branch_state(id(kChild)).value(), kKeys), expected_visible(s.rows, c.version))
        << c.what;
  }
}

// Version 6 makes sure the builder is called at all, as at 4 there would be no unsealed rows for
// it.
TEST(BranchLifecycleForkTest, ABuilderFailureIsReturnedUnchanged) {
  UnsealedSource s;
  const auto failure = LifecycleError::maintenance_failed("unsealed build failed");
  auto outcome = fork(s.catalog, kSource, kChild, 1, 6, 0,
                      [&](const core::BranchId&, core::CommitVersion, std::vector<StorageRow>)
                          -> LifecycleResult<std::optional<branch::BranchOwnedTable>> {
                        return std::unexpected(failure);
                      });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), failure);
  // The child must be absent from both the catalog and the commit registry; a record left in
  // either would mean that the failed fork had taken the id.
  EXPECT_FALSE(s.catalog.lookup(id(kChild)).has_value());
  EXPECT_EQ(s.catalog.registry().find(id(kChild)), nullptr);
}

TEST(BranchLifecycleForkTest, AForkOfAForkIsMaterializedAndSeesTheGrandparentsRows) {
  LifecycleBranchCatalog catalog(test::branch_config());
  TableMaker tables;
  ASSERT_TRUE(catalog.create_branch(id(kSource), 1, std::nullopt).has_value());
  std::vector<StorageRow> rows = {r(kSource, "a", 1, "a1"), r(kSource, "b", 2, "b2"), r(kSource, "a", 5, "a5")};
  tables.add(*catalog.branch_state_mut(id(kSource), 1).value(), 0, rows);
  // The source's single table also holds a@5, which is newer than this fork. The table is shared
  // all the same, so the inherited layer has to hide that row from the child.
  auto first = fork(catalog, kSource, kChild, 1, 2);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(first->inherited_layer_count, 1u);
  // The child adds a row of its own after the fork.
  StorageRow own = r(kChild, "c", 7, "c7");
  append(*catalog.branch_state_mut(id(kChild), 1).value(), {own});

  // The child now reads through an inherited layer and also holds c@7 in its memtable. The
  // grandchild gets copies of both and inherits no layer from either ancestor.
  auto second = fork(catalog, kChild, 0x33, 1, 7);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  EXPECT_EQ(second->inherited_layer_count, 0u);
  // The origin names the direct parent and not the branch where the older rows were first written.
  EXPECT_EQ(second->descriptor.fork_origin, (std::optional(LifecycleForkOrigin{id(kChild), v(7)})));
  const auto* grandchild = catalog.branch_state(id(0x33)).value();
  EXPECT_TRUE(grandchild->inherited().empty());
  // Key a reads a@1 although the second fork is at 7 and a@5 is older than that. The child never
  // saw a@5, because its own fork was at 2, and the grandchild can see no more than its parent.
  EXPECT_EQ(visible(*grandchild, kKeys), (Visible{{"a", {1, "a1"}}, {"b", {2, "b2"}}, {"c", {7, "c7"}}}));
}

TEST(BranchLifecycleForkTest, TheChildTimelineHoldsTheSourceCommitsUpToTheFork) {
  LifecycleBranchCatalog catalog(test::branch_config());
  ASSERT_TRUE(catalog.create_branch(id(kSource), 1, std::nullopt).has_value());
  auto* source = catalog.branch_state_mut(id(kSource), 1).value();
  // Each append is a commit of its own, and all five write the same key, so the timeline must list
  // versions that later ones have replaced.
  for (uint64_t version = 1; version <= 5; ++version) append(*source, {r(kSource, "a", version)});
  auto outcome = fork(catalog, kSource, kChild, 1, 3);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  auto entries = catalog.branch_state(id(kChild)).value()->timeline()->materialized_entries(std::nullopt);
  ASSERT_TRUE(entries.has_value());
  std::vector<uint64_t> versions;
  for (const auto& e : *entries) versions.push_back(e.commit_version.get());
  EXPECT_EQ(versions, (std::vector<uint64_t>{1, 2, 3}));
}

// Generation 3 is accepted because the deleted branch had 2. The new descriptor keeps nothing of
// the old one: the deletion version is gone and the revision is back at 0.
TEST(BranchLifecycleForkTest, AForkReCreatesADeletedChildIdWithALargerGeneration) {
  UnsealedSource s;
  ASSERT_TRUE(s.catalog.create_branch(id(kChild), 2, std::nullopt).has_value());
  ASSERT_TRUE(s.catalog.delete_branch(id(kChild), 2, v(3)).has_value());
  auto outcome = fork(s.catalog, kSource, kChild, 3, 4);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(s.catalog.lookup(id(kChild)).value(),
            (LifecycleBranchDescriptor{id(kChild), 3, LifecycleBranchStatus::Active,
                                       LifecycleForkOrigin{id(kSource), v(4)}, v(10), std::nullopt, 0}));
  // The registry still has a record for the deleted id, so the fork must replace its generation
  // and state as well.
  EXPECT_EQ(*s.catalog.registry().find(id(kChild)),
            (commit::CommitBranchDescriptor{3, id(kChild), commit::CommitBranchState::Active}));
  EXPECT_EQ(visible(*s.catalog.branch_state(id(kChild)).value(), kKeys), expected_visible(s.rows, 4));
}

}  // namespace
}  // namespace branch_lifecycle_fork_test
}  // namespace morvex::storage::lifecycle
