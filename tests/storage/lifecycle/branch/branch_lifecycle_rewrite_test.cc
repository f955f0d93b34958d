// Clear, delete and the release plans they return; the guard for fork
// children that recovery rebuilds from their source; recovery's state swap.
#include <gtest/gtest.h>

#include "branch_catalog_fixture.h"

namespace morvex::storage::lifecycle {
namespace branch_lifecycle_rewrite_test {
namespace {

using branch::BranchLocalState;
using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::TableMaker;
using test::catalog::v;

constexpr uint8_t kParent = 0x11;
constexpr uint8_t kChild = 0x22;
constexpr uint8_t kOther = 0x33;

// Renders the id the way the expected error texts embed it, so those texts can be compared whole.
std::string text(uint8_t fill) { return core::to_string(id(fill)); }

// Keeps the plan's order, so callers comparing the result also pin the order of the tables. The
// reason is checked with EXPECT, which lets the list still come back after a mismatch and the
// caller's own comparison report too.
std::vector<std::string> identities(const std::vector<branch::BranchProtectedTable>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) {
    EXPECT_EQ(t.reason, branch::BranchProtectionReason::StillReferenced);
    out.push_back(t.table_identity);
  }
  return out;
}

std::vector<std::string> removed_identities(const branch::BranchReleasePlan& plan) {
  std::vector<std::string> out;
  for (const auto& ref : plan.removed_references()) out.push_back(ref.table_identity);
  return out;
}

// A parent with two old tables ("t1" at level 1, "t2" at level 0) and one
// newer table ("t3"), a copy-on-write child forked at version 4 that shares
// t1 and t2, and an unrelated branch with a table of its own ("t4").
struct Family {
  LifecycleBranchCatalog catalog{test::branch_config()};
  TableMaker tables;

  // Setup failures are reported with EXPECT because ASSERT macros return from the function and
  // cannot be used in a constructor. The order of the add calls matters: one TableMaker serves
  // both branches and numbers the tables as they are made, so swapping two calls would swap the
  // names the tests look for.
  Family() {
    EXPECT_TRUE(catalog.create_branch(id(kParent), 1, v(1)).has_value());
    EXPECT_TRUE(catalog.create_branch(id(kOther), 1, v(1)).has_value());
    auto* parent = catalog.branch_state_mut(id(kParent), 1).value();
    tables.add(*parent, 1, {r(kParent, "a", 1), r(kParent, "b", 2)});
    // The newest row here is at version 4, exactly the fork version, so the table is still shared
    // with the child.
    tables.add(*parent, 0, {r(kParent, "a", 3), r(kParent, "c", 4)});
    // Version 6 lies above the fork at 4, which keeps this table the parent's alone and makes it
    // the one that can be released.
    tables.add(*parent, 0, {r(kParent, "d", 6)});
    tables.add(*catalog.branch_state_mut(id(kOther), 1).value(), 0, {r(kOther, "z", 2)});
    // v(4) is the version the child forks at and v(5) becomes its created_at. The fork has to
    // follow the parent's adds, since it shares tables that exist by then.
    auto fork = catalog.fork_at_retained_version_with_unsealed_builder(id(kParent), id(kChild), 1, v(4), v(0), v(5),
                                                                       nullptr, nullptr);
    EXPECT_TRUE(fork.has_value()) << fork.error().to_string();
    // The count is of layers, not tables: t1 and t2 arrive together in one layer.
    EXPECT_EQ(fork->inherited_layer_count, 1u);
  }
};

// Clears the parent first and the child second. The order decides the outcome: t1 and t2 are
// protected while the child still refers to them, and become releasable once the child, their last
// holder, is cleared as well.
TEST(BranchLifecycleRewriteTest, ClearKeepsTheEntryAndReleasesOnlyUnsharedTables) {
  Family f;
  const auto before = f.catalog.lookup(id(kParent)).value();
  auto cleared = f.catalog.clear_branch(id(kParent), 1);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();

  // Built from the descriptor read before the clear with only the revision raised, so the
  // comparison expects status, generation, instants and fork origin to carry over.
  LifecycleBranchDescriptor expected = before;
  expected.revision = before.revision + 1;
  EXPECT_EQ(cleared->descriptor, expected);
  EXPECT_EQ(f.catalog.lookup(id(kParent)).value(), expected);
  const auto* state = f.catalog.branch_state(id(kParent)).value();
  EXPECT_TRUE(state->is_empty());
  EXPECT_TRUE(state->timeline()->complete());
  // The commit registry keeps its own entry for the branch, and a clear must leave it Active so
  // that the branch can go on taking commits.
  EXPECT_EQ(f.catalog.registry().find(id(kParent))->state, commit::CommitBranchState::Active);

  const auto& plan = cleared->release_plan;
  EXPECT_EQ(plan.branch_id(), id(kParent));
  // Every removed reference ends up on one side of the plan: three removed here, one releasable
  // and two protected.
  EXPECT_EQ(removed_identities(plan), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_EQ(plan.releasable_tables(), (std::vector<std::string>{"t3"}));
  EXPECT_EQ(identities(plan.protected_tables()), (std::vector<std::string>{"t1", "t2"}));

  // A cleared fork child still names its source.
  auto child = f.catalog.clear_branch(id(kChild), 1);
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  EXPECT_EQ(child->descriptor.fork_origin, (std::optional(LifecycleForkOrigin{id(kParent), v(4)})));
  EXPECT_EQ(child->descriptor.created_at, std::optional(v(5)));
  // Its references were inherited ones, now referenced by no one else.
  EXPECT_EQ(child->release_plan.releasable_tables(), (std::vector<std::string>{"t1", "t2"}));
}

// Deletes the parent while its child lives. The child's view at version 4 must survive: key a has
// rows at versions 1 and 3, so it reads a@3, while d@6 is newer than the fork and stays unseen.
TEST(BranchLifecycleRewriteTest, DeleteProtectsTablesAForkChildStillReads) {
  Family f;
  auto deleted = f.catalog.delete_branch(id(kParent), 1, v(8));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
  EXPECT_EQ(deleted->descriptor.status, LifecycleBranchStatus::Deleted);
  EXPECT_EQ(deleted->descriptor.deleted_at, std::optional(v(8)));
  EXPECT_EQ(deleted->descriptor.created_at, std::optional(v(1)));
  // Deleting keeps the generation, and the descriptor can still be looked up afterwards with its
  // Deleted status.
  EXPECT_EQ(deleted->descriptor.generation, 1u);
  EXPECT_EQ(f.catalog.lookup(id(kParent)).value(), deleted->descriptor);
  EXPECT_EQ(f.catalog.registry().find(id(kParent))->state, commit::CommitBranchState::Deleted);
  // Passing false leaves deleted branches out, so of the three in the family only the child and
  // the unrelated branch remain.
  EXPECT_EQ(f.catalog.list_branches(false).size(), 2u);
  EXPECT_EQ(deleted->release_plan.releasable_tables(), (std::vector<std::string>{"t3"}));
  EXPECT_EQ(identities(deleted->release_plan.protected_tables()), (std::vector<std::string>{"t1", "t2"}));

  // The child goes on reading the parent's rows as of the fork.
  EXPECT_EQ(test::catalog::visible(*f.catalog.branch_state(id(kChild)).value(), {"a", "b", "c", "d"}),
            (std::map<std::string, std::pair<uint64_t, std::string>>{{"a", {3, "v"}}, {"b", {2, "v"}},
                                                                     {"c", {4, "v"}}}));
  // Deleting the child now releases the shared tables too.
  auto child = f.catalog.delete_branch(id(kChild), 1, std::nullopt);
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  // The delete was given no instant, which is accepted and recorded as an absent deleted_at.
  EXPECT_EQ(child->descriptor.deleted_at, std::nullopt);
  EXPECT_EQ(child->release_plan.releasable_tables(), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(child->release_plan.protected_tables().empty());
}

// Asks for a release plan directly, with no clear or delete before it. Pinned records count as
// holders beside live branch states, and a table held in several places must still be listed once.
TEST(BranchLifecycleRewriteTest, PinnedRecordsProtectTablesAndDuplicatesCountOnce) {
  Family f;
  const auto parent_refs = f.catalog.branch_state(id(kParent)).value()->reachability_snapshot().value().references();
  const auto child_refs = f.catalog.branch_state(id(kChild)).value()->reachability_snapshot().value().references();
  const auto t3 = std::ranges::find(parent_refs, std::string("t3"), &branch::BranchTableRef::table_identity);
  // This has to be fatal, because the iterator is dereferenced below to build the pinned record.
  ASSERT_NE(t3, parent_refs.end());
  // A pinned view of the parent itself still reads t3; a pinned view of the
  // child repeats the child's live references exactly.
  f.catalog.add_pinned_record({id(kParent), {*t3}});
  // With this record t1 and t2 are each held twice outside the parent, by the child's live state
  // and by its pin, yet each appears once in the protected list.
  f.catalog.add_pinned_record({id(kChild), child_refs});

  auto plan = f.catalog.release_plan_after_removing(id(kParent), parent_refs);
  ASSERT_TRUE(plan.has_value()) << plan.error().to_string();
  EXPECT_TRUE(plan->releasable_tables().empty());
  EXPECT_EQ(identities(plan->protected_tables()), (std::vector<std::string>{"t1", "t2", "t3"}));

  // References of another branch cannot be released in the parent's name.
  const auto other_refs = f.catalog.branch_state(id(kOther)).value()->reachability_snapshot().value().references();
  // The reference to t4 belongs to kOther. Naming the parent with it is refused as an error
  // instead of giving a plan that ignores the foreign reference.
  EXPECT_LIFECYCLE_ERROR(f.catalog.release_plan_after_removing(id(kParent), other_refs),
                         "lifecycle lower layer branch-runtime failed: branch lifecycle branch runtime failed",
                         "failed_precondition.lifecycle.branch_runtime");
}

// Runs each refusal through both clear and delete, then compares the catalog and the registry with
// copies taken before. The branches are prepared so that each case meets one obstacle: an unknown
// id, a deleted branch, a wrong generation, or a state that is checked out.
TEST(BranchLifecycleRewriteTest, ClearAndDeleteRefusalsChangeNothing) {
  Family f;
  ASSERT_TRUE(f.catalog.create_branch(id(0x44), 1, std::nullopt).has_value());
  ASSERT_TRUE(f.catalog.delete_branch(id(0x44), 1, std::nullopt).has_value());
  // The state is held here until the test ends and is not checked in again, which is what makes
  // the kOther case fail.
  auto taken = f.catalog.take_branch_state(id(kOther), 1);
  ASSERT_TRUE(taken.has_value());
  // Passing true includes the deleted 0x44, so a change to that entry would show up as well.
  const auto before = f.catalog.list_branches(true);
  const auto registry_before = f.catalog.registry().descriptors();

  struct Case {
    uint8_t branch;
    uint64_t generation;
    std::string message;
    std::string code;
  };
  // In the generation message, expected is the catalog's value and actual is the caller's: the
  // parent was created with generation 1 and the case passes 2.
  const std::vector<Case> cases = {
      {0x55, 1, "branch not found: " + text(0x55), "not_found.lifecycle.branch"},
      {0x44, 1, "branch " + text(0x44) + " is not writable: deleted", "failed_precondition.lifecycle.branch"},
      {kParent, 2, "branch generation mismatch for " + text(kParent) + ": expected 1, actual 2",
       "failed_precondition.lifecycle.branch_generation"},
      {kOther, 1, "invalid lifecycle state: branch state must be checked in to clear or delete a branch",
       "failed_precondition.lifecycle.state"},
  };
  for (const auto& c : cases) {
    EXPECT_LIFECYCLE_ERROR(f.catalog.clear_branch(id(c.branch), c.generation), c.message, c.code);
    // The same text is expected from delete as from clear, which also relies on the refused clear
    // just before it having changed nothing.
    EXPECT_LIFECYCLE_ERROR(f.catalog.delete_branch(id(c.branch), c.generation, v(9)), c.message, c.code);
  }
  EXPECT_EQ(f.catalog.list_branches(true), before);
  EXPECT_EQ(f.catalog.registry().descriptors(), registry_before);
}

// Walks one parent through a series of children, each step building on the one before. A
// materialized child blocks only if the parent has rows at or below its fork version, and when the
// parent's state is out that question cannot be answered, so the answer turns to refusal.
TEST(BranchLifecycleRewriteTest, RecoveryDependentChildrenBlockOnlyWhenTheyNeedParentRows) {
  LifecycleBranchCatalog catalog(test::branch_config());
  ASSERT_TRUE(catalog.create_branch(id(kParent), 1, std::nullopt).has_value());
  // Rows only in memtables: every fork of this parent is materialized.
  append(*catalog.branch_state_mut(id(kParent), 1).value(), {r(kParent, "a", 2), r(kParent, "b", 3)});
  // The message names the parent, not the child that depends on it.
  const std::string blocked = "branch " + text(kParent) + " is the source of a live fork whose recovery depends on it";
  const std::string code = "failed_precondition.lifecycle.branch_dependent_children";

  EXPECT_TRUE(catalog.require_no_recovery_dependent_children(id(kParent)).has_value());  // no children

  // A materialized child forked at version 0 sees none of the parent's rows.
  ASSERT_TRUE(catalog
                  .fork_at_retained_version_with_unsealed_builder(id(kParent), id(kChild), 1, v(0), v(0), std::nullopt,
                                                                  nullptr, nullptr)
                  .has_value());
  // The parent's oldest row is a@2, so a fork at version 0 has nothing to rebuild from it.
  EXPECT_TRUE(catalog.require_no_recovery_dependent_children(id(kParent)).has_value());

  // One forked at version 2 needs row a@2.
  auto fork = catalog.fork_at_retained_version_with_unsealed_builder(id(kParent), id(kOther), 1, v(2), v(0),
                                                                     std::nullopt, nullptr, nullptr);
  ASSERT_TRUE(fork.has_value()) << fork.error().to_string();
  // No inherited layer means the child was materialized, which the next check depends on: a child
  // sharing tables would not block.
  EXPECT_EQ(fork->inherited_layer_count, 0u);
  EXPECT_LIFECYCLE_ERROR(catalog.require_no_recovery_dependent_children(id(kParent)), blocked, code);
  ASSERT_TRUE(catalog.delete_branch(id(kOther), 1, std::nullopt).has_value());  // deleted children do not count
  EXPECT_TRUE(catalog.require_no_recovery_dependent_children(id(kParent)).has_value());

  // A parent whose state is out cannot be asked: any dependent child blocks.
  auto taken = catalog.take_branch_state(id(kParent), 1);
  ASSERT_TRUE(taken.has_value());
  // The only live child left is the one forked at version 0, which did not block a moment ago. The
  // difference comes from the parent's state being out.
  EXPECT_LIFECYCLE_ERROR(catalog.require_no_recovery_dependent_children(id(kParent)), blocked, code);
  // The parent's state must be back before the next step, or its absence alone would block and
  // hide how a checked-out child is treated.
  ASSERT_TRUE(catalog.check_in_branch_state(std::move(*taken)).has_value());

  // A child whose state is out is assumed to need the parent's rows at its version.
  auto child = catalog.take_branch_state(id(kChild), 1);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(catalog.require_no_recovery_dependent_children(id(kParent)).has_value());  // version 0: no rows
  // An id the catalog does not know passes too; this check does not report it as not found.
  EXPECT_TRUE(catalog.require_no_recovery_dependent_children(id(0x77)).has_value());    // not a parent
}

// The counterpart of the test above: this child forked at version 4 and does see parent rows, but
// it holds references to the tables themselves through its inherited layer.
TEST(BranchLifecycleRewriteTest, CopyOnWriteChildrenDoNotBlockTheirParent) {
  Family f;
  EXPECT_TRUE(f.catalog.require_no_recovery_dependent_children(id(kParent)).has_value());
}

// Tries nine replacements that must be refused, then one that must succeed with the descriptor
// read at the start. That last success also shows the refusals left the entry current.
TEST(BranchLifecycleRewriteTest, ReplaceStateRequiresTheCurrentDescriptor) {
  Family f;
  const auto current = f.catalog.lookup(id(kChild)).value();
  // Returns a copy of the current descriptor with one change applied, so each stale case differs
  // from the catalog in a single respect.
  auto with = [&](auto change) {
    LifecycleBranchDescriptor d = current;
    change(d);
    return d;
  };
  // Builds a new empty state for each attempt, since every call to replace is handed a state of
  // its own.
  auto fresh = [](uint8_t fill) { return BranchLocalState::create(id(fill), test::branch_config()).value(); };
  const std::string stale = "branch " + text(kChild) + " is not writable: stale branch descriptor";
  struct Case {
    const char* what;
    LifecycleBranchDescriptor descriptor;
    uint8_t state;
    std::string message;
  };
  // A revision one higher is refused like the other stale fields, so the descriptor must match
  // exactly, not merely be recent enough. The missing case uses 0x66 for both descriptor and
  // state, so the two agree and the unknown branch is what gets reported.
  const std::vector<Case> cases = {
      {"revision", with([](auto& d) { d.revision += 1; }), kChild, stale},
      {"generation", with([](auto& d) { d.generation = 2; }), kChild, stale},
      {"fork origin", with([](auto& d) { d.fork_origin->fork_version = v(3); }), kChild, stale},
      {"no fork origin", with([](auto& d) { d.fork_origin.reset(); }), kChild, stale},
      {"created at", with([](auto& d) { d.created_at.reset(); }), kChild, stale},
      {"deleted at", with([](auto& d) { d.deleted_at = v(9); }), kChild, stale},
      {"status", with([](auto& d) { d.status = LifecycleBranchStatus::Deleted; }), kChild, stale},
      {"other state", current, kOther,
       "branch state mismatch: expected " + text(kChild) + ", actual " + text(kOther)},
      {"missing", with([](auto& d) { d.branch_id = id(0x66); }), 0x66, "branch not found: " + text(0x66)},
  };
  for (const auto& c : cases) {
    auto replaced = f.catalog.replace_active_branch_state_with_descriptor(c.descriptor, fresh(c.state));
    ASSERT_FALSE(replaced.has_value()) << c.what;
    EXPECT_EQ(replaced.error().to_string(), c.message) << c.what;
    EXPECT_EQ(f.catalog.lookup(id(kChild)).value(), current) << c.what;
  }
  // The inherited layer from the fork is still there, so none of the empty states was swapped in.
  EXPECT_EQ(f.catalog.branch_state(id(kChild)).value()->inherited().size(), 1u);

  auto rebuilt = fresh(kChild);
  // The prefix keeps this table's name, own1, apart from the family's t1 to t4.
  TableMaker own("own");
  own.add(rebuilt, 0, {r(kChild, "q", 1)});
  auto snapshot = f.catalog.replace_active_branch_state_with_descriptor(current, std::move(rebuilt));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().to_string();
  ASSERT_EQ(snapshot->references().size(), 1u);
  EXPECT_EQ(snapshot->references()[0].table_identity, "own1");
  // A successful swap raises the revision, so the descriptor used for it is now stale itself.
  EXPECT_EQ(f.catalog.lookup(id(kChild))->revision, current.revision + 1);
  EXPECT_TRUE(f.catalog.branch_state(id(kChild)).value()->inherited().empty());
}

}  // namespace
}  // namespace branch_lifecycle_rewrite_test
}  // namespace morvex::storage::lifecycle
