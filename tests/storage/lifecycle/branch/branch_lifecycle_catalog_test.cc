// The branch catalog's registry side: creation and re-creation, lookups and
// listings, state access with its refusals, take and check-in, installs of
// decided descriptors, the seeded-branch catalog and the durable entries.
#include <gtest/gtest.h>

#include <limits>

#include "storage/format/branch_catalog_manifest.h"
#include "branch_catalog_fixture.h"

namespace morvex::storage::lifecycle {
namespace {

using branch::BranchLocalState;
using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;
using test::catalog::visible;

// The highest generation a branch can hold. A deleted entry at this value has no successor, so
// creating it again is refused as exhausted instead of wrapping round to 0.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

LifecycleBranchCatalog empty_catalog() { return LifecycleBranchCatalog(test::branch_config()); }

// Error messages embed the id in its printed form, so expected texts are built with the same
// conversion instead of spelled out by hand.
std::string text(uint8_t fill) { return core::to_string(id(fill)); }

TEST(BranchLifecycleCatalogTest, CreateKeepsEntriesInByteOrderAndListsDeletedOnlyOnRequest) {
  auto catalog = empty_catalog();
  // 0x80 and above must sort after 0x7f: ids compare as unsigned bytes.
  for (uint8_t fill : {0x90, 0x05, 0x7f, 0xff}) {
    // The fill byte doubles as the creation version, so 0x90 is created at version 144 and a
    // mix-up between branches would show in the descriptor.
    auto created = catalog.create_branch(id(fill), 1, v(fill));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    // A first creation starts at revision 0, with no fork origin and no deletion version.
    EXPECT_EQ(created->descriptor,
              (LifecycleBranchDescriptor{id(fill), 1, LifecycleBranchStatus::Active, std::nullopt, v(fill),
                                         std::nullopt, 0}));
  }
  EXPECT_EQ(catalog.entries().size(), 4u);
  // Deleting marks the entry and keeps it in the catalog, which is why the full listing below
  // still has four ids.
  ASSERT_TRUE(catalog.delete_branch(id(0x7f), 1, v(200)).has_value());

  auto ids = [](const std::vector<LifecycleBranchDescriptor>& list) {
    std::vector<uint8_t> out;
    for (const auto& d : list) out.push_back(d.branch_id.bytes()[0]);
    return out;
  };
  // Creation order was 0x90, 0x05, 0x7f, 0xff, so the listing can't simply echo it. Signed bytes
  // would read 0x90 as -112 and 0xff as -1 and put both ahead of 0x05.
  EXPECT_EQ(ids(catalog.list_branches(false)), (std::vector<uint8_t>{0x05, 0x90, 0xff}));
  EXPECT_EQ(ids(catalog.list_branches(true)), (std::vector<uint8_t>{0x05, 0x7f, 0x90, 0xff}));
  EXPECT_TRUE(catalog.branch_is_deleted(id(0x7f)));
  EXPECT_FALSE(catalog.branch_is_deleted(id(0x05)));
  EXPECT_FALSE(catalog.branch_is_deleted(id(0x33)));  // no entry

  // A deleted branch can still be looked up, with its status and deletion version. Only an id
  // without an entry gives the not-found error.
  auto deleted = catalog.lookup(id(0x7f));
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->status, LifecycleBranchStatus::Deleted);
  EXPECT_EQ(deleted->deleted_at, std::optional(v(200)));
  EXPECT_LIFECYCLE_ERROR(catalog.lookup(id(0x33)), "branch not found: " + text(0x33), "not_found.lifecycle.branch");

  // The registry follows the catalog.
  std::vector<std::pair<uint8_t, commit::CommitBranchState>> records;
  for (const auto& d : catalog.registry().descriptors()) records.push_back({d.branch_id.bytes()[0], d.state});
  // Sorting frees the check from the order in which the registry returns its records. The first
  // bytes are distinct, so the state never decides the order.
  std::ranges::sort(records);
  EXPECT_EQ(records, (std::vector<std::pair<uint8_t, commit::CommitBranchState>>{
                         {0x05, commit::CommitBranchState::Active},
                         {0x7f, commit::CommitBranchState::Deleted},
                         {0x90, commit::CommitBranchState::Active},
                         {0xff, commit::CommitBranchState::Active}}));
}

TEST(BranchLifecycleCatalogTest, CreateRefusalsLeaveTheCatalogUnchanged) {
  auto catalog = empty_catalog();
  ASSERT_TRUE(catalog.create_branch(id(0x11), 1, std::nullopt).has_value());
  // A first creation may start above generation 1; here it starts at 4, which makes 5 the lowest
  // generation accepted after the deletion.
  ASSERT_TRUE(catalog.create_branch(id(0x22), 4, v(3)).has_value());
  ASSERT_TRUE(catalog.delete_branch(id(0x22), 4, v(5)).has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x33), kMax, std::nullopt).has_value());
  ASSERT_TRUE(catalog.delete_branch(id(0x33), kMax, std::nullopt).has_value());

  struct Case {
    uint8_t branch;
    uint64_t generation;
    std::string message;
    std::string code;
  };
  // A live branch refuses creation even with a higher generation, as 0x11 shows with 2 over 1.
  // Over a deleted entry the minimum is the old generation plus one: 4 + 1 = 5, so 4 and 3 both
  // fail. At the maximum that sum can't be formed, which has its own error. An id without an
  // entry, 0x44, needs at least 1.
  const std::vector<Case> cases = {
      {0x11, 2, "branch already exists: " + text(0x11), "already_exists.lifecycle.branch"},
      {0x22, 4, "branch generation mismatch for " + text(0x22) + ": expected 5, actual 4",
       "failed_precondition.lifecycle.branch_generation"},
      {0x22, 3, "branch generation mismatch for " + text(0x22) + ": expected 5, actual 3",
       "failed_precondition.lifecycle.branch_generation"},
      {0x33, kMax, "branch generation exhausted for " + text(0x33) + ": 18446744073709551615",
       "resource_exhausted.lifecycle.branch_generation"},
      {0x44, 0, "branch generation mismatch for " + text(0x44) + ": expected 1, actual 0",
       "failed_precondition.lifecycle.branch_generation"},
  };
  // Deleted entries are included in this snapshot, since most of the cases aim at them and a
  // change there would not show in the list of live branches.
  const auto before = catalog.list_branches(true);
  const auto registry_before = catalog.registry().descriptors();
  for (const auto& c : cases) {
    // The macro contains an ASSERT, so a creation that succeeds unexpectedly ends the whole test
    // here; later cases would otherwise run against a changed catalog.
    EXPECT_LIFECYCLE_ERROR(catalog.create_branch(id(c.branch), c.generation, v(9)), c.message, c.code);
  }
  EXPECT_EQ(catalog.list_branches(true), before);
  EXPECT_EQ(catalog.registry().descriptors(), registry_before);
}

TEST(BranchLifecycleCatalogTest, RecreationOverADeletedEntryStartsAfreshAtRevisionOne) {
  auto catalog = empty_catalog();
  ASSERT_TRUE(catalog.create_branch(id(0x22), 2, v(1)).has_value());
  // Puts a row into the first life of the branch so the test can tell a fresh state from a reused
  // one. Mutable access also raises the revision to 1, and the deletion below raises it to 2.
  append(*catalog.branch_state_mut(id(0x22), 2).value(), {r(0x22, "a", 3)});
  ASSERT_TRUE(catalog.delete_branch(id(0x22), 2, v(4)).has_value());

  // Generation 7 over a deleted 2 is accepted: the minimum is 3, and generations may be skipped.
  auto again = catalog.create_branch(id(0x22), 7, v(6));
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // The revision is 1, neither the 0 of a first creation nor a continuation of the 2 that the
  // deleted entry had reached. The creation version is the new one and the deletion version is
  // cleared.
  EXPECT_EQ(again->descriptor, (LifecycleBranchDescriptor{id(0x22), 7, LifecycleBranchStatus::Active, std::nullopt,
                                                          v(6), std::nullopt, 1}));
  // The new entry takes the place of the deleted one, so the count stays at one.
  EXPECT_EQ(again->entry_count, 1u);
  const auto* state = catalog.branch_state(id(0x22)).value();
  EXPECT_TRUE(state->is_empty());  // the old rows are gone
  EXPECT_TRUE(state->timeline()->complete());
  const auto* record = catalog.registry().find(id(0x22));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, (commit::CommitBranchDescriptor{7, id(0x22), commit::CommitBranchState::Active}));
}

// Every accessor against every refusal, with the revision before and after.
TEST(BranchLifecycleCatalogTest, StateAccessRefusalsAndRevisionCounting) {
  auto catalog = empty_catalog();
  ASSERT_TRUE(catalog.create_branch(id(0x11), 3, std::nullopt).has_value());  // checked in
  ASSERT_TRUE(catalog.create_branch(id(0x22), 1, std::nullopt).has_value());  // checked out below
  ASSERT_TRUE(catalog.create_branch(id(0x33), 1, std::nullopt).has_value());  // deleted below
  ASSERT_TRUE(catalog.delete_branch(id(0x33), 1, std::nullopt).has_value());
  // The taken state stays in this variable to the end of the test. The slot of 0x22 is therefore
  // empty in every case below, which is what produces the checked-out refusals.
  auto taken = catalog.take_branch_state(id(0x22), 1);
  ASSERT_TRUE(taken.has_value()) << taken.error().to_string();

  enum class Op { State, Mut, MutWithRegistry, Take };
  // Reduces the four accessors, whose results differ in type, to plain success or error so that
  // one table can drive them all. The read accessor takes no generation, so its cases pass 0 and
  // it is ignored.
  auto run = [&](Op op, uint8_t branch, uint64_t generation) -> LifecycleResult<void> {
    switch (op) {
      case Op::State: {
        auto got = catalog.branch_state(id(branch));
        if (!got) return std::unexpected(got.error());
        return {};
      }
      case Op::Mut: {
        auto got = catalog.branch_state_mut(id(branch), generation);
        if (!got) return std::unexpected(got.error());
        return {};
      }
      case Op::MutWithRegistry: {
        auto got = catalog.branch_state_mut_with_registry(id(branch), generation);
        if (!got) return std::unexpected(got.error());
        // Compares addresses: the caller must get the catalog's own registry, since changes made
        // to a copy would be lost.
        EXPECT_EQ(got->registry, &catalog.registry());
        return {};
      }
      case Op::Take: {
        auto got = catalog.take_branch_state(id(branch), generation);
        if (!got) return std::unexpected(got.error());
        // Returns the state at once so that later cases on 0x11 find its slot filled. An error
        // from the check-in becomes the result of the case.
        return catalog.check_in_branch_state(std::move(*got));
      }
    }
    return {};
  };
  const std::string missing = "branch not found: " + text(0x44);
  const std::string deleted = "branch " + text(0x33) + " is not writable: deleted";
  const std::string out = "branch " + text(0x22) + " is not writable: checked out";
  const std::string stale = "branch generation mismatch for " + text(0x11) + ": expected 3, actual 2";
  struct Case {
    const char* what;
    Op op;
    uint8_t branch;
    uint64_t generation;
    std::optional<std::string> message;  // none: succeeds
    // How far the call moves the branch's revision, including calls that are refused.
    uint64_t revision_change;
  };
  // Reading never moves the revision. Mutable access and taking raise it by one after the deleted
  // and generation checks but before the slot is found empty, so a checked-out refusal still
  // counts while a stale generation does not. Take followed by check-in adds one in total, so the
  // check-in itself adds nothing. Generations must match exactly: against 3, both 2 and 4 are
  // refused.
  const std::vector<Case> cases = {
      {"state", Op::State, 0x11, 0, std::nullopt, 0},
      {"state missing", Op::State, 0x44, 0, missing, 0},
      {"state deleted", Op::State, 0x33, 0, deleted, 0},
      {"state checked out", Op::State, 0x22, 0, out, 0},
      {"mut", Op::Mut, 0x11, 3, std::nullopt, 1},
      {"mut missing", Op::Mut, 0x44, 1, missing, 0},
      {"mut deleted", Op::Mut, 0x33, 1, deleted, 0},
      {"mut stale generation", Op::Mut, 0x11, 2, stale, 0},
      {"mut checked out", Op::Mut, 0x22, 1, out, 1},
      {"registry", Op::MutWithRegistry, 0x11, 3, std::nullopt, 1},
      {"registry stale generation", Op::MutWithRegistry, 0x11, 2, stale, 0},
      {"registry checked out", Op::MutWithRegistry, 0x22, 1,
       "branch " + text(0x22) + " is not writable: checked out or deleted", 1},
      {"take and check in", Op::Take, 0x11, 3, std::nullopt, 1},
      {"take deleted", Op::Take, 0x33, 1, deleted, 0},
      {"take stale generation", Op::Take, 0x11, 4,
       "branch generation mismatch for " + text(0x11) + ": expected 3, actual 4", 0},
      {"take checked out", Op::Take, 0x22, 1, out, 1},
  };
  for (const auto& c : cases) {
    auto looked = catalog.lookup(id(c.branch));
    // For the missing branch 0x44 there is no revision to read; the placeholder 0 goes unused
    // because the check after the call is skipped when the lookup fails.
    const uint64_t before = looked ? looked->revision : 0;
    auto result = run(c.op, c.branch, c.generation);
    if (c.message) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().to_string(), *c.message) << c.what;
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().to_string();
    }
    if (catalog.lookup(id(c.branch))) {
      EXPECT_EQ(catalog.lookup(id(c.branch))->revision, before + c.revision_change) << c.what;
    }
  }
  // The refused calls neither returned nor dropped the state of 0x22, and 0x11 is back in its slot
  // after its take case.
  EXPECT_EQ(catalog.checked_out(), (std::vector<core::BranchId>{id(0x22)}));
}

TEST(BranchLifecycleCatalogTest, TakeAndCheckInMoveTheStateAndRefuseMisuse) {
  auto catalog = empty_catalog();
  ASSERT_TRUE(catalog.create_branch(id(0x11), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x22), 1, std::nullopt).has_value());
  auto first = catalog.take_branch_state(id(0x11), 1);
  auto second = catalog.take_branch_state(id(0x22), 1);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(catalog.checked_out(), (std::vector<core::BranchId>{id(0x11), id(0x22)}));

  // Work done on the taken state comes back with it.
  append(*first, {r(0x11, "a", 1, "x")});
  ASSERT_TRUE(catalog.check_in_branch_state(std::move(*first)).has_value());
  EXPECT_EQ(catalog.checked_out(), (std::vector<core::BranchId>{id(0x22)}));
  // Reads through the catalog, so the row appended while the state was out must have travelled
  // back with it.
  EXPECT_EQ(visible(*catalog.branch_state(id(0x11)).value(), {"a"}),
            (std::map<std::string, std::pair<uint64_t, std::string>>{{"a", {1, "x"}}}));

  // A second check-in of the same branch.
  auto stray = BranchLocalState::create(id(0x11), test::branch_config()).value();
  // The id matches an active branch, but its state already came back above. Check-in depends on
  // the checked-out mark, not only on the id.
  EXPECT_LIFECYCLE_ERROR(catalog.check_in_branch_state(std::move(stray)),
                         "invalid lifecycle state: checked-in branch state was not checked out",
                         "failed_precondition.lifecycle.state");
  // A slot refilled while its state was out (a recovery swap) refuses the stale state.
  const auto descriptor = catalog.lookup(id(0x22)).value();
  auto rebuilt = BranchLocalState::create(id(0x22), test::branch_config()).value();
  // This fills the slot but leaves the checked-out mark in place. That is why the stale state
  // below is refused for an occupied slot and not for never having been checked out.
  ASSERT_TRUE(catalog.replace_active_branch_state_with_descriptor(descriptor, std::move(rebuilt)).has_value());
  EXPECT_LIFECYCLE_ERROR(catalog.check_in_branch_state(std::move(*second)),
                         "invalid lifecycle state: checked-out branch state slot is unexpectedly occupied",
                         "failed_precondition.lifecycle.state");
  // The refused check-in does not clear the mark either, so 0x22 is still listed although its slot
  // is filled.
  EXPECT_EQ(catalog.checked_out(), (std::vector<core::BranchId>{id(0x22)}));
}

TEST(BranchLifecycleCatalogTest, InstallNewBranchStateStoresTheDescriptorAsPassed) {
  auto catalog = empty_catalog();
  ASSERT_TRUE(catalog.create_branch(id(0x11), 1, std::nullopt).has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x22), 5, std::nullopt).has_value());
  ASSERT_TRUE(catalog.delete_branch(id(0x22), 5, v(9)).has_value());
  ASSERT_TRUE(catalog.create_branch(id(0x33), kMax, std::nullopt).has_value());
  ASSERT_TRUE(catalog.delete_branch(id(0x33), kMax, v(9)).has_value());

  auto state_of = [](uint8_t fill) { return BranchLocalState::create(id(fill), test::branch_config()).value(); };
  // Carries a fork origin and revision 6, values that create_branch would not set, so a descriptor
  // rebuilt on the way in would differ from the one passed.
  auto descriptor = [](uint8_t fill, uint64_t generation) {
    return LifecycleBranchDescriptor{id(fill), generation, LifecycleBranchStatus::Active,
                                     LifecycleForkOrigin{id(0x11), v(3)}, v(4), std::nullopt, 6};
  };
  struct Case {
    LifecycleBranchDescriptor descriptor;
    // Fill byte of the state handed in, kept apart from the descriptor so that the first case can
    // pair descriptor 0x44 with state 0x45.
    uint8_t state;
    std::string message;
    std::string code;
  };
  // Installing follows the same generation rules as creation: 0x22 was deleted at 5, so 6 is the
  // lowest accepted.
  const std::vector<Case> cases = {
      {descriptor(0x44, 1), 0x45, "branch state mismatch: expected " + text(0x44) + ", actual " + text(0x45),
       "failed_precondition.lifecycle.branch_state"},
      {descriptor(0x11, 2), 0x11, "branch already exists: " + text(0x11), "already_exists.lifecycle.branch"},
      {descriptor(0x22, 5), 0x22, "branch generation mismatch for " + text(0x22) + ": expected 6, actual 5",
       "failed_precondition.lifecycle.branch_generation"},
      {descriptor(0x33, kMax), 0x33, "branch generation exhausted for " + text(0x33) + ": 18446744073709551615",
       "resource_exhausted.lifecycle.branch_generation"},
  };
  const auto before = catalog.list_branches(true);
  for (const auto& c : cases) {
    EXPECT_LIFECYCLE_ERROR(catalog.install_new_branch_state(c.descriptor, state_of(c.state)), c.message, c.code);
  }
  EXPECT_EQ(catalog.list_branches(true), before);

  ASSERT_TRUE(catalog.install_new_branch_state(descriptor(0x22, 6), state_of(0x22)).has_value());
  ASSERT_TRUE(catalog.install_new_branch_state(descriptor(0x05, 1), state_of(0x05)).has_value());
  // Revision 6 is kept even over a deleted entry, where create_branch would have set 1.
  EXPECT_EQ(catalog.lookup(id(0x22)).value(), descriptor(0x22, 6));
  EXPECT_EQ(catalog.lookup(id(0x05)).value(), descriptor(0x05, 1));
  // 0x05 was installed last but comes first, so installs keep the byte order too.
  EXPECT_EQ(catalog.entries().front().descriptor.branch_id, id(0x05));
  // The install also updates the registry, replacing the deleted generation 5 record with an
  // active one at 6.
  EXPECT_EQ(catalog.registry().find(id(0x22))->generation, 6u);
  EXPECT_EQ(catalog.registry().find(id(0x22))->state, commit::CommitBranchState::Active);
}

TEST(BranchLifecycleCatalogTest, WithExistingBranchHoldsACopyOfTheSeededState) {
  auto config = test::branch_config(256);
  auto seeded = BranchLocalState::create(id(0x01), config).value();
  append(seeded, {r(0x01, "a", 1, "one"), r(0x01, "b", 2, "two")});

  auto catalog = LifecycleBranchCatalog::with_existing_branch(seeded, 1, v(2));
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
  // The catalog was given only the seeded state and no configuration, so it must have taken this
  // one from the state.
  EXPECT_EQ(catalog->branch_config(), config);
  EXPECT_EQ(catalog->lookup(id(0x01)).value(),
            (LifecycleBranchDescriptor{id(0x01), 1, LifecycleBranchStatus::Active, std::nullopt, v(2), std::nullopt, 0}));
  const auto expected = std::map<std::string, std::pair<uint64_t, std::string>>{{"a", {1, "one"}}, {"b", {2, "two"}}};
  EXPECT_EQ(visible(*catalog->branch_state(id(0x01)).value(), {"a", "b"}), expected);
  EXPECT_EQ(visible(seeded, {"a", "b"}), expected);  // the caller keeps its state
}

TEST(BranchLifecycleCatalogTest, DurableEntriesCarryEveryFieldAndRefuseZeroVersions) {
  auto catalog = empty_catalog();
  ASSERT_TRUE(catalog.create_branch(id(0x11), 2, v(5)).has_value());
  // Installed rather than created, because a fork origin, a missing creation version and revision
  // 9 can then be set directly.
  ASSERT_TRUE(catalog.install_new_branch_state(
                         LifecycleBranchDescriptor{id(0x22), 3, LifecycleBranchStatus::Active,
                                                   LifecycleForkOrigin{id(0x11), v(4)}, std::nullopt, std::nullopt, 9},
                         BranchLocalState::create(id(0x22), test::branch_config()).value())
                  .has_value());
  ASSERT_TRUE(catalog.delete_branch(id(0x22), 3, v(7)).has_value());

  namespace m = format::branch_catalog_manifest;
  auto entries = catalog.durable_entries();
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0], (m::BranchCatalogEntry{id(0x11), 2, m::BranchCatalogEntryStatus::Active, 0, std::nullopt,
                                                  5, std::nullopt}));
  // The deletion raised the revision from 9 to 10. An absent creation version is carried over as
  // absent.
  EXPECT_EQ((*entries)[1], (m::BranchCatalogEntry{id(0x22), 3, m::BranchCatalogEntryStatus::Deleted, 10,
                                                  m::BranchCatalogForkOrigin{id(0x11), 4}, std::nullopt, 7}));
  // The manifest codec takes them as they are.
  m::BranchCatalogManifest manifest{{}, 1, *entries};
  auto bytes = m::encode_branch_catalog_manifest(manifest);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
  EXPECT_EQ(m::decode_branch_catalog_manifest(*bytes).value(), manifest);

  struct Case {
    std::optional<core::CommitVersion> created_at;
    std::optional<core::CommitVersion> deleted_at;
    std::string message;
  };
  // An absent version is allowed, but a present version of zero is not. With both at zero,
  // created_at is reported, so it is checked first; the last case needs a valid creation version
  // to reach deleted_at.
  const std::vector<Case> cases = {
      {v(0), std::nullopt, "branch_catalog_entry.created_at value is invalid"},
      {v(0), v(0), "branch_catalog_entry.created_at value is invalid"},
      {v(1), v(0), "branch_catalog_entry.deleted_at value is invalid"},
  };
  for (const auto& c : cases) {
    auto bad = empty_catalog();
    // Creating and deleting accept version zero; the refusal comes only when the durable entries
    // are built.
    ASSERT_TRUE(bad.create_branch(id(0x11), 1, c.created_at).has_value());
    if (c.deleted_at) {
      ASSERT_TRUE(bad.delete_branch(id(0x11), 1, c.deleted_at).has_value());
    }
    auto refused = bad.durable_entries();
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().to_string(), c.message);
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle
