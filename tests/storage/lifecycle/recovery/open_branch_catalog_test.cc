// Branch catalog and pending releases read back at a durable open, from
// manifests stored as real files.
#include "storage/lifecycle/recovery/open_branch_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"
#include "fixtures/service_backends.h"
#include "storage/lifecycle/durable/runtime_fixture.h"
#include "storage/table/table_error.h"

namespace morvex::storage::lifecycle::recovery {
namespace {

using format::branch_catalog_manifest::BranchCatalogEntry;
using format::branch_catalog_manifest::BranchCatalogEntryStatus;
using format::branch_catalog_manifest::BranchCatalogForkOrigin;
using format::branch_catalog_manifest::BranchCatalogManifest;
using format::pending_releases_manifest::PendingReleasesEntry;
using format::pending_releases_manifest::PendingReleasesManifest;
using test::branch;

core::CommitVersion v(uint64_t value) { return core::CommitVersion(value); }

// Each test starts from a catalog that holds just the seed branch, at generation 1 and created at
// version 2. Expected values that differ from these must therefore have come from a stored
// manifest.
class OpenBranchCatalogTest : public ::testing::Test {
 protected:
  // Uses EXPECT because GoogleTest's ASSERT macros return from the function and cannot be used in
  // a constructor. seed_ already has its value here, as member initializers run before the body.
  OpenBranchCatalogTest()
      : backend_(morvex::testing::local_service_backend()), parts_(test::durable::open_parts(backend_.handle)) {
    auto seeded = parts_.catalog.create_branch(seed_, 1, v(2));
    EXPECT_TRUE(seeded.has_value()) << seeded.error().to_string();
  }

  // Takes the manifest by value so it can stamp the database id on its own copy; tests leave the
  // owner unset. A failed ASSERT leaves only this helper, and the calling test carries on.
  void store(BranchCatalogManifest manifest) {
    manifest.owner_id = test::durable::kDatabaseId;
    auto written = parts_.branch_catalog_manifests.publish_replace(manifest);
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }

  // On a failed lookup the failure is recorded and an empty descriptor returned, so the caller's
  // comparisons still run.
  LifecycleBranchDescriptor descriptor(const core::BranchId& id) {
    auto found = parts_.catalog.lookup(id);
    EXPECT_TRUE(found.has_value()) << found.error().to_string();
    return found.value_or(LifecycleBranchDescriptor{});
  }

  // Also returns false when the branch has no state. The EXPECT inside is what keeps a missing
  // branch from passing for an incomplete timeline.
  bool timeline_complete(const core::BranchId& id) {
    auto state = parts_.catalog.branch_state(id);
    EXPECT_TRUE(state.has_value());
    return state && (*state)->timeline()->complete();
  }

  // Must stay declared before parts_, which is built from this backend's handle; members are
  // initialized in declaration order and destroyed in reverse.
  morvex::testing::ServiceBackend backend_;
  durable::DurableBranchParts parts_;
  core::BranchId seed_ = branch(1);
};

// A missing manifest is a normal start and not an error. Both readers report sequence 0, and the
// seed keeps the creation version 2 it was built with.
TEST_F(OpenBranchCatalogTest, DirectoryWithoutManifestsKeepsTheSeedAloneAndSequencesZero) {
  auto sequence = replay_branch_catalog_at_open(parts_.branch_catalog_manifests, parts_.catalog, seed_);
  ASSERT_TRUE(sequence.has_value()) << sequence.error().to_string();
  EXPECT_EQ(*sequence, 0u);
  ASSERT_EQ(parts_.catalog.list_branches(true).size(), 1u);
  EXPECT_EQ(descriptor(seed_).created_at, v(2));

  auto pending = load_pending_releases_at_open(parts_.pending_releases_manifests);
  ASSERT_TRUE(pending.has_value()) << pending.error().to_string();
  EXPECT_EQ(pending->sequence, 0u);
  EXPECT_TRUE(pending->plans.empty());
}

// One manifest with every kind of entry: the seed, a root branch, a fork, a deleted branch and a
// fork of the fork. The seed's origin names a branch listed three entries later, so an origin need
// not come before the entry that refers to it.
TEST_F(OpenBranchCatalogTest, EveryRecordedBranchComesBackAsRecorded) {
  const core::BranchId plain = branch(2), fork = branch(3), gone = branch(4), grandchild = branch(5);
  BranchCatalogManifest manifest;
  manifest.sequence = 17;
  // The seed's recorded origin wins over what the catalog was built with; its generation stays.
  manifest.entries.push_back(BranchCatalogEntry{seed_, 9, BranchCatalogEntryStatus::Active, 0,
                                                BranchCatalogForkOrigin{gone, 1}, 5, std::nullopt});
  manifest.entries.push_back(
      BranchCatalogEntry{plain, 3, BranchCatalogEntryStatus::Active, 0, std::nullopt, 7, std::nullopt});
  manifest.entries.push_back(BranchCatalogEntry{fork, 1, BranchCatalogEntryStatus::Active, 0,
                                                BranchCatalogForkOrigin{plain, 8}, 8, std::nullopt});
  manifest.entries.push_back(
      BranchCatalogEntry{gone, 2, BranchCatalogEntryStatus::Deleted, 0, std::nullopt, 4, 20});
  // Has an origin but no creation version, a combination that must also survive the round trip
  // checked at the end.
  manifest.entries.push_back(BranchCatalogEntry{grandchild, 1, BranchCatalogEntryStatus::Active, 0,
                                                BranchCatalogForkOrigin{fork, 9}, std::nullopt, std::nullopt});
  store(manifest);

  auto sequence = replay_branch_catalog_at_open(parts_.branch_catalog_manifests, parts_.catalog, seed_);
  ASSERT_TRUE(sequence.has_value()) << sequence.error().to_string();
  EXPECT_EQ(*sequence, 17u);

  const auto seed = descriptor(seed_);
  // The entry says 9 and the catalog keeps 1, while the creation version does move from 2 to the
  // recorded 5.
  EXPECT_EQ(seed.generation, 1u);
  EXPECT_EQ(seed.created_at, v(5));
  EXPECT_EQ(seed.fork_origin, (LifecycleForkOrigin{gone, v(1)}));

  const auto p = descriptor(plain);
  EXPECT_EQ(p.generation, 3u);
  EXPECT_EQ(p.status, LifecycleBranchStatus::Active);
  EXPECT_EQ(p.created_at, v(7));
  EXPECT_FALSE(p.fork_origin.has_value());
  // Without a parent there is nothing to wait for, so a root branch's timeline is complete right
  // after the replay.
  EXPECT_TRUE(timeline_complete(plain));

  const auto f = descriptor(fork);
  EXPECT_EQ(f.fork_origin, (LifecycleForkOrigin{plain, v(8)}));
  EXPECT_EQ(f.created_at, v(8));
  // A fork's timeline waits for its parent's entries.
  EXPECT_FALSE(timeline_complete(fork));
  // The wait passes down the chain: the parent of this branch is itself a fork whose timeline is
  // incomplete.
  EXPECT_FALSE(timeline_complete(grandchild));

  const auto d = descriptor(gone);
  EXPECT_EQ(d.status, LifecycleBranchStatus::Deleted);
  EXPECT_EQ(d.generation, 2u);
  EXPECT_EQ(d.created_at, v(4));
  EXPECT_EQ(d.deleted_at, v(20));
  // A deleted branch keeps its descriptor, and its entry in the commit registry, but has no branch
  // state to read or write.
  EXPECT_FALSE(parts_.catalog.branch_state(gone).has_value());
  const auto* registered = parts_.catalog.registry().find(gone);
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->state, commit::CommitBranchState::Deleted);

  // What the catalog would publish again is what was read.
  auto entries = parts_.catalog.durable_entries();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), manifest.entries.size());
  // Starts at 1 because the seed differs by design: it keeps generation 1 where the manifest has
  // 9. The others are compared by position, so durable_entries must list them in the manifest's
  // order.
  for (size_t i = 1; i < entries->size(); ++i) {
    auto expected = manifest.entries[i];
    // The content epoch is taken from the actual entry, which leaves it out of the comparison;
    // every other field has to match.
    expected.content_epoch = (*entries)[i].content_epoch;
    EXPECT_EQ((*entries)[i], expected) << i;
  }
}

// An absent creation version is a recorded fact and not a gap to fill: it replaces the version 2
// the seed was created with.
TEST_F(OpenBranchCatalogTest, SeedEntryWithoutCreationClearsIt) {
  BranchCatalogManifest manifest;
  manifest.sequence = 2;
  manifest.entries.push_back(
      BranchCatalogEntry{seed_, 1, BranchCatalogEntryStatus::Active, 0, std::nullopt, std::nullopt, std::nullopt});
  store(manifest);
  ASSERT_TRUE(replay_branch_catalog_at_open(parts_.branch_catalog_manifests, parts_.catalog, seed_).has_value());
  EXPECT_FALSE(descriptor(seed_).created_at.has_value());
  EXPECT_FALSE(descriptor(seed_).fork_origin.has_value());
}

// Calls the manifest replay directly, without storage in between, so the errors come from the
// entries themselves and not from reading them.
TEST_F(OpenBranchCatalogTest, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    BranchCatalogManifest manifest;
    core::BranchId seed;
    std::string code;
    std::string reason;
  };
  const core::BranchId other = branch(2);
  auto entry = [](core::BranchId id, uint64_t generation) {
    return BranchCatalogEntry{id, generation, BranchCatalogEntryStatus::Active, 0, std::nullopt, std::nullopt,
                              std::nullopt};
  };
  // An empty reason means that only the code is checked. In the second case the entry's id equals
  // the seed named by the open, so replay expects that branch to exist already and fails with
  // not_found; with seed_ as the seed the same entry would create the branch.
  std::vector<Case> cases;
  cases.push_back({"generation zero", {{}, 1, {entry(other, 0)}}, seed_, "corruption.lifecycle.recovery",
                   std::string(kInvalidCatalogGeneration)});
  // The catalog was seeded with another branch than the one the open names.
  cases.push_back({"seed not in catalog", {{}, 1, {entry(other, 1)}}, other, "not_found.lifecycle.branch", ""});
  // The catalog refuses to create a second active branch of one id.
  cases.push_back({"second incarnation while active", {{}, 1, {entry(other, 1), entry(other, 2)}}, seed_,
                   "already_exists.lifecycle.branch", ""});
  for (const auto& c : cases) {
    // A fresh catalog for each case, since a refusal can come after earlier entries took effect:
    // the third case creates generation 1 of a branch before generation 2 is refused.
    LifecycleBranchCatalog catalog(test::branch_config());
    ASSERT_TRUE(catalog.create_branch(seed_, 1, std::nullopt).has_value());
    auto replayed = replay_branch_catalog_manifest(catalog, c.seed, c.manifest);
    ASSERT_FALSE(replayed.has_value()) << c.name;
    EXPECT_EQ(replayed.error().code(), c.code) << c.name << ": " << replayed.error().to_string();
    if (!c.reason.empty()) {
      EXPECT_EQ(replayed.error().reason(), c.reason) << c.name;
    }
  }
}

TEST_F(OpenBranchCatalogTest, UnreadableManifestsFailAsServiceErrors) {
  const auto catalog_name = ObjectLayout::branch_catalog_manifest().value();
  const auto pending_name = ObjectLayout::pending_releases_manifest().value();
  // Writes through the backend and not the manifest service, which takes typed manifests and would
  // offer no way to store these bytes.
  ASSERT_TRUE(backend_.fault->write_object(catalog_name, format::as_bytes("not a manifest")).has_value());
  ASSERT_TRUE(backend_.fault->write_object(pending_name, format::as_bytes("not a manifest")).has_value());

  auto catalog = replay_branch_catalog_at_open(parts_.branch_catalog_manifests, parts_.catalog, seed_);
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog.error().code(), "failed_precondition.lifecycle.service");
  EXPECT_EQ(catalog.error().reason(), "branch catalog manifest service failed");
  // The service's own error stays attached as the source, so a caller can still reach the cause
  // beneath the lifecycle code.
  EXPECT_NE(catalog.error().source_as<service::ManifestServiceError>(), nullptr);
  // The failed read must leave the catalog as it was, with the seed alone.
  EXPECT_EQ(parts_.catalog.list_branches(true).size(), 1u);

  auto pending = load_pending_releases_at_open(parts_.pending_releases_manifests);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().code(), "failed_precondition.lifecycle.service");
  EXPECT_EQ(pending.error().reason(), "pending releases manifest service failed");
  EXPECT_NE(pending.error().source_as<service::ManifestServiceError>(), nullptr);
}

// An entry without tables still becomes a plan, so plans and entries match one to one and by
// position.
TEST_F(OpenBranchCatalogTest, PendingReleasesBecomePlansInManifestOrder) {
  auto first = PendingReleasesEntry::create(branch(2), {"a-table", "b-table"}).value();
  auto empty = PendingReleasesEntry::create(branch(3), {}).value();
  auto manifest = PendingReleasesManifest::create(test::durable::kDatabaseId, 41, {first, empty}).value();
  ASSERT_TRUE(parts_.pending_releases_manifests.publish_replace(manifest).has_value());

  auto pending = load_pending_releases_at_open(parts_.pending_releases_manifests);
  ASSERT_TRUE(pending.has_value()) << pending.error().to_string();
  EXPECT_EQ(pending->sequence, 41u);
  ASSERT_EQ(pending->plans.size(), 2u);
  EXPECT_EQ(pending->plans[0].branch_id(), branch(2));
  EXPECT_EQ(pending->plans[0].releasable_tables(), (std::vector<std::string>{"a-table", "b-table"}));
  // The manifest entry carries only releasable tables, so a loaded plan has nothing to put in its
  // protected list.
  EXPECT_TRUE(pending->plans[0].protected_tables().empty());
  EXPECT_EQ(pending->plans[1].branch_id(), branch(3));
  EXPECT_TRUE(pending->plans[1].releasable_tables().empty());
}

// The collection ends at the first bad identity and returns no partial list.
TEST(OpenReleasedIdentitiesTest, InvalidIdentityStopsTheCollection) {
  struct Case {
    std::vector<std::string> identities;
    std::string source_reason;
  };
  // The second case holds two bad identities and expects the reason of the first, the slash, not
  // that of the empty one. The third gives its length explicitly: built from the literal alone,
  // the string would end at the zero byte and be a plain "a".
  const std::vector<Case> cases = {
      {{"ok", ""}, "must not be empty"},
      {{"a/b", ""}, "must be an opaque single component"},
      {{"ok", std::string("a\0b", 3)}, "must be an opaque single component"},
  };
  for (const auto& c : cases) {
    auto collected = collect_released_table_identities(c.identities);
    ASSERT_FALSE(collected.has_value());
    EXPECT_EQ(collected.error().code(), "serialization.lifecycle.format");
    EXPECT_EQ(collected.error().reason(), kInvalidReleasedIdentity);
    const auto* source = collected.error().source_as<table::TableRuntimeError>();
    ASSERT_NE(source, nullptr);
    EXPECT_NE(source->to_string().find(c.source_reason), std::string::npos) << source->to_string();
  }
  // The result keeps the order of the input; "z" before "a" shows that nothing is sorted.
  auto fine = collect_released_table_identities(std::vector<std::string>{"z", "a"});
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(*fine, (std::vector<std::string>{"z", "a"}));
}

}  // namespace
}  // namespace morvex::storage::lifecycle::recovery
