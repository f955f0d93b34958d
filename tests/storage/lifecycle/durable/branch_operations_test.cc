// Branch operations of a durable runtime over real manifest objects (memory
// backend and real files): what the stored manifests say when read back,
// what each failure returns and leaves behind, the fork's unsealed slice and
// child manifest, the views readers see, the rate refresh and the sharing test.
#include "storage/lifecycle/durable/branch_operations.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/format/branch_catalog_manifest.h"
#include "storage/format/pending_releases_manifest.h"
#include "storage/layout.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"
#include "storage/table/table_key.h"

namespace morvex::storage::lifecycle::durable {
namespace durable_branch_operations_test {
namespace {

using backend::PublishError;
using format::branch_catalog_manifest::BranchCatalogEntryStatus;
using format::branch_catalog_manifest::BranchCatalogManifest;
using format::pending_releases_manifest::PendingReleasesManifest;
using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;
using test::durable::install_level_zero;
using test::durable::kDatabaseId;
using test::durable::open_parts;
using test::durable::RecordingRuntime;
using test::durable::stored_table;

// The values ascend on purpose. Stored catalog and release entries are checked by position, with
// kA expected at index 0 and kB at index 1, so swapping the values would break those checks.
constexpr uint8_t kA = 0x11;
constexpr uint8_t kB = 0x22;
constexpr uint8_t kC = 0x33;
constexpr std::string_view kNotAdmitted = "invalid lifecycle state: operation is not admitted in current lifecycle state";

// Each TEST_P runs twice, with the parameter choosing the backend: false is named Memory and true
// LocalFs in the instantiation below. A test here therefore has to hold for real files as well as
// for the in-memory store.
class DurableBranchOperationsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The three members are initialised in declaration order, and each one uses the one before it:
  // parts opens over env.handle and runtime wraps parts. Reordering them would read an
  // uninitialised member.
  morvex::testing::ServiceBackend env = morvex::testing::service_backend(GetParam());
  DurableBranchParts parts = open_parts(env.handle);
  RecordingRuntime runtime{parts};

  // What a freshly opened process would read back.
  std::optional<BranchCatalogManifest> stored_catalog() {
    // A new service is built over the same handle on each call, so the answer comes from the
    // stored object and not from anything cached in parts.
    auto loaded = service::BranchCatalogManifestService(env.handle).load_current();
    EXPECT_TRUE(loaded.has_value());
    // There are two layers here: the outer result says whether the load worked, the inner optional
    // whether a manifest exists. A failed load also returns nullopt, but the EXPECT above has
    // already marked the test as failed, so the two cases cannot be confused.
    return loaded.value_or(std::nullopt);
  }
  // Has the same two layers as stored_catalog. A nullopt is the expected answer as long as no
  // clear or delete has published its release plan.
  std::optional<PendingReleasesManifest> stored_releases() {
    auto loaded = service::PendingReleasesManifestService(env.handle).load_current();
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(std::nullopt);
  }
  // Looks straight into the reader registry and so bypasses the lifecycle and status checks of
  // read_view_for_branch. After a close it still finds the view that read_view_for_branch refuses
  // to hand out. It gives nullptr when no view is published for the branch.
  branch::SharedBranchReadView view_of(uint8_t fill) {
    return branch::load_from_registry(*parts.snapshots.registry(), id(fill));
  }
  // The fill byte doubles as the created-at version, so kA is stored with created_at 17 (0x11).
  // Each successful call takes one catalog sequence number, which the sequence checks in the tests
  // count. A failing ASSERT leaves this helper but not the calling test.
  void create(uint8_t fill, uint64_t generation = 1) {
    auto created = create_branch(parts, id(fill), generation, v(fill));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
  }
  // Fails every publish of the object named `text`.
  void fail_publishes_of(std::string text) {
    // The name is captured by value because the hook outlives this call. Assigning the hook
    // replaces the previous one, so after a second call the object named first can be published
    // again.
    env.fault->on_publish = [text](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                                   const morvex::testing::FaultBackend&)
        -> std::optional<Result<backend::PublishOutcome, PublishError>> {
      // Returning nullopt hands the publish on to the backend, so other objects are still stored
      // as usual.
      if (name.text() != text) return std::nullopt;
      // The failure kind says that nothing became visible, which matches what happens: the bytes
      // do not reach the backend, and a reread finds the previous manifest or none.
      return std::unexpected(PublishError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "injected"),
                                          backend::PublishFailureKind::FailedBeforeVisibility));
    };
  }
};

TEST_P(DurableBranchOperationsTest, OperationsSurviveARereadOfThePublishedManifests) {
  create(kA);
  // Generation 3 differs from the default of 1, so the stored entry shows that the generation came
  // from the caller and that the clear kept it.
  create(kB, 3);
  install_level_zero(parts, id(kB), stored_table(parts, id(kB), "b-1", {r(kB, "x", 1), r(kB, "y", 2)}, true));
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "a-1", {r(kA, "x", 1)}, true));

  // kB is cleared before kA is deleted. The retention queue must follow this call order, while the
  // stored manifests list kA first, so the checks below can tell the two orders apart.
  auto cleared = clear_branch(parts, runtime, id(kB), 3);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().to_string();
  EXPECT_EQ(cleared->release_plan.releasable_tables(), std::vector<std::string>{"b-1"});
  auto deleted = delete_branch(parts, runtime, id(kA), 1, v(9));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();

  auto catalog = stored_catalog();
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->owner_id, kDatabaseId);
  EXPECT_EQ(catalog->sequence, 4u);  // create, create, clear, delete
  EXPECT_EQ(parts.branch_catalog_sequence, 4u);
  // A deleted branch keeps its catalog entry, with status Deleted and a deleted_at version, so the
  // count stays at 2.
  ASSERT_EQ(catalog->entries.size(), 2u);
  const auto& a = catalog->entries[0];
  EXPECT_EQ(a.branch_id, id(kA));
  EXPECT_EQ(a.status, BranchCatalogEntryStatus::Deleted);
  EXPECT_EQ(a.deleted_at, std::optional<uint64_t>(9));
  EXPECT_EQ(a.created_at, std::optional<uint64_t>(kA));
  const auto& b = catalog->entries[1];
  EXPECT_EQ(b.branch_id, id(kB));
  EXPECT_EQ(b.generation, 3u);
  // A clear drops the content but leaves the branch itself alone: same generation, still Active,
  // no deleted_at.
  EXPECT_EQ(b.status, BranchCatalogEntryStatus::Active);
  EXPECT_EQ(b.deleted_at, std::nullopt);
  ASSERT_TRUE(parts.catalog.durable_entries().has_value());
  EXPECT_EQ(catalog->entries, *parts.catalog.durable_entries());

  auto releases = stored_releases();
  ASSERT_TRUE(releases.has_value());
  EXPECT_EQ(releases->owner_id(), kDatabaseId);
  // Release manifests have their own sequence. The two creates do not advance it; the clear takes
  // 1 and the delete takes 2.
  EXPECT_EQ(releases->sequence(), 2u);
  ASSERT_EQ(releases->entries().size(), 2u);
  EXPECT_EQ(releases->entries()[0].branch_id(), id(kA));
  EXPECT_EQ(releases->entries()[0].released_tables(), std::vector<std::string>{"a-1"});
  EXPECT_EQ(releases->entries()[1].branch_id(), id(kB));
  EXPECT_EQ(releases->entries()[1].released_tables(), std::vector<std::string>{"b-1"});

  // Both retention tasks were queued, one per removal.
  ASSERT_EQ(runtime.enqueued.size(), 2u);
  EXPECT_EQ(runtime.enqueued[0], MaintenanceTaskRequest::table_object_retention(id(kB)));
  EXPECT_EQ(runtime.enqueued[1], MaintenanceTaskRequest::table_object_retention(id(kA)));

  // Readers: the cleared branch shows an empty view, the deleted one none.
  EXPECT_EQ(view_of(kA), nullptr);
  ASSERT_NE(view_of(kB), nullptr);
  auto deleted_view = read_view_for_branch(parts, id(kA));
  ASSERT_FALSE(deleted_view.has_value());
  EXPECT_EQ(deleted_view.error().to_string(), "branch " + core::to_string(id(kA)) + " is not writable: deleted");
  EXPECT_TRUE(read_view_for_branch(parts, id(kB)).has_value());
}

TEST_P(DurableBranchOperationsTest, EveryOperationOutsideOpenIsRefusedAndChangesNothing) {
  create(kA);
  // After the close the runtime is no longer open, so the calls below are refused because of the
  // lifecycle state and not because of their arguments.
  ASSERT_TRUE(parts.lifecycle.transition(LifecycleEvent::close()).has_value());
  const auto before = stored_catalog();
  // A generic lambda, because the operations return results with different value types. ASSERT
  // leaves just the lambda, so the remaining operations are still tried after one fails the check.
  auto expect_refused = [&](const auto& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), kNotAdmitted);
    EXPECT_EQ(result.error().code(), "failed_precondition.lifecycle.state");
  };
  expect_refused(create_branch(parts, id(kB), 1, std::nullopt));
  expect_refused(clear_branch(parts, runtime, id(kA), 1));
  expect_refused(delete_branch(parts, runtime, id(kA), 1, std::nullopt));
  expect_refused(fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(0), v(0), std::nullopt));
  expect_refused(read_view_for_branch(parts, id(kA)));
  // One branch means that neither the refused create nor the refused fork added kB to the live
  // catalog.
  EXPECT_EQ(parts.catalog.list_branches(true).size(), 1u);
  EXPECT_EQ(stored_catalog(), before);
  EXPECT_EQ(stored_releases(), std::nullopt);
  EXPECT_EQ(parts.branch_catalog_sequence, 1u);
  // The published view stays in the registry, so read_view_for_branch was refused by the lifecycle
  // check and not for lack of a view.
  EXPECT_NE(view_of(kA), nullptr);
}

TEST_P(DurableBranchOperationsTest, QuiesceRefusalWhileACommitHoldsABranchGuardChangesNothing) {
  create(kA);
  // Gives the branch a row at version 1, so the fork at version 1 below has content to work on and
  // a wrongly admitted clear would have something to drop.
  append(*parts.catalog.branch_state_mut(id(kA), 1).value(), {r(kA, "x", 1)});
  const auto descriptor = parts.catalog.lookup(id(kA)).value();
  const auto stored = stored_catalog();
  // Holding the guard plays the part of a commit in progress. Clear, delete and fork each have to
  // quiesce commits first, and a quiesce cannot start while a branch guard is active.
  auto held = parts.guards->try_acquire_branch(id(kA));
  ASSERT_TRUE(held.has_value());
  // The outer text is a general commit-runtime failure, so the check goes on to the wrapped source
  // error, whose reason identifies the held guard as the cause.
  auto expect_quiesce_refused = [&](const LifecycleError& error) {
    EXPECT_EQ(error.to_string(), "lifecycle lower layer commit-runtime failed: commit runtime failed");
    const auto* source = error.source_as<commit::CommitRuntimeError>();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->reason(), "commit quiesce cannot start while branch guards are active");
  };
  auto cleared = clear_branch(parts, runtime, id(kA), 1);
  ASSERT_FALSE(cleared.has_value());
  expect_quiesce_refused(cleared.error());
  auto deleted = delete_branch(parts, runtime, id(kA), 1, std::nullopt);
  ASSERT_FALSE(deleted.has_value());
  expect_quiesce_refused(deleted.error());
  auto forked = fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(1), v(0), std::nullopt);
  ASSERT_FALSE(forked.has_value());
  expect_quiesce_refused(forked.error());

  EXPECT_EQ(parts.catalog.lookup(id(kA)).value(), descriptor);
  EXPECT_EQ(parts.catalog.list_branches(true).size(), 1u);
  EXPECT_TRUE(parts.pending_release_plans.empty());
  EXPECT_EQ(stored_catalog(), stored);
  // The single sequence number belongs to the create. The refusals came before a number was taken,
  // unlike a failed publication, which uses one up.
  EXPECT_EQ(parts.branch_catalog_sequence, 1u);
  EXPECT_TRUE(runtime.enqueued.empty());
  // The quiesce ended with each refused operation: once the commit is done a clear goes through.
  held->release();
  EXPECT_TRUE(clear_branch(parts, runtime, id(kA), 1).has_value());
  EXPECT_FALSE(parts.guards->is_quiescing().value());
}

TEST_P(DurableBranchOperationsTest, PendingReleasesHoldTheSortedUnionOfEveryOwedPlan) {
  create(kA);
  create(kB);
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "t-2", {r(kA, "x", 1)}, true));
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "t-9", {r(kA, "y", 2)}, true));
  ASSERT_TRUE(clear_branch(parts, runtime, id(kA), 1).has_value());
  // The second pair sorts around the first. Simply appending the plans would give t-2, t-9, t-1,
  // t-5, so the sorted list expected below needs a real merge.
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "t-1", {r(kA, "x", 3)}, true));
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "t-5", {r(kA, "z", 4)}, true));
  ASSERT_TRUE(clear_branch(parts, runtime, id(kA), 1).has_value());
  // A clear that releases nothing still owes a plan.
  ASSERT_TRUE(clear_branch(parts, runtime, id(kB), 1).has_value());
  ASSERT_TRUE(clear_branch(parts, runtime, id(kA), 1).has_value());

  // Memory keeps one plan for each clear, four in all, while the stored manifest folds them by
  // branch into two entries. Three of the four plans belong to kA, and its last one adds no table.
  EXPECT_EQ(parts.pending_release_plans.size(), 4u);
  auto releases = stored_releases();
  ASSERT_TRUE(releases.has_value());
  // The sequence advances with each of the four clears, including the two that had nothing to
  // release.
  EXPECT_EQ(releases->sequence(), 4u);
  ASSERT_EQ(releases->entries().size(), 2u);
  EXPECT_EQ(releases->entries()[0].branch_id(), id(kA));
  EXPECT_EQ(releases->entries()[0].released_tables(), (std::vector<std::string>{"t-1", "t-2", "t-5", "t-9"}));
  EXPECT_EQ(releases->entries()[1].branch_id(), id(kB));
  // The entry for kB stays in the manifest with an empty table list; an empty plan is not dropped.
  EXPECT_TRUE(releases->entries()[1].released_tables().empty());
}

TEST_P(DurableBranchOperationsTest, FailedPublicationsKeepTheCatalogChangeAndConsumeTheirSequence) {
  create(kA);
  fail_publishes_of("manifest/branch-catalog");
  auto created = create_branch(parts, id(kB), 1, std::nullopt);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(), "lifecycle lower layer service failed: branch catalog manifest service failed");
  EXPECT_NE(created.error().source_as<service::ManifestServiceError>(), nullptr);
  // The live catalog is changed before the manifest is published and is not rolled back when that
  // fails. A caller that gets this error can therefore still find the branch in the catalog.
  EXPECT_TRUE(parts.catalog.lookup(id(kB)).has_value());
  EXPECT_EQ(view_of(kB), nullptr);  // no republication after the failure
  // The number is taken before the publish is tried: 1 for kA, 2 for this failed attempt.
  EXPECT_EQ(parts.branch_catalog_sequence, 2u);

  // A clear whose catalog manifest fails queues no retention but owes its plan.
  auto cleared = clear_branch(parts, runtime, id(kA), 1);
  ASSERT_FALSE(cleared.has_value());
  // The plan is recorded before the catalog manifest is published, so the failure does not lose
  // track of what has to be released. The releases manifest comes after the catalog manifest and
  // is not reached here.
  EXPECT_EQ(parts.pending_release_plans.size(), 1u);
  EXPECT_TRUE(runtime.enqueued.empty());
  EXPECT_EQ(stored_releases(), std::nullopt);

  // The pending-releases manifest fails next: the catalog manifest is stored.
  fail_publishes_of("manifest/pending-releases");
  // kB can be deleted although its create returned an error, because the live catalog kept it. The
  // catalog manifest goes out as sequence 4 this time, and the operation then fails on its second
  // publish.
  auto deleted = delete_branch(parts, runtime, id(kB), 1, v(7));
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().to_string(),
            "lifecycle lower layer service failed: pending releases manifest service failed");
  // The failed attempt used up release sequence 1, by the same rule as for the catalog.
  EXPECT_EQ(parts.pending_releases_sequence, 1u);
  EXPECT_NE(view_of(kA), nullptr);  // the deleted branch's view stays until a delete succeeds

  env.fault->on_publish = nullptr;
  ASSERT_TRUE(clear_branch(parts, runtime, id(kA), 1).has_value());
  auto catalog = stored_catalog();
  ASSERT_TRUE(catalog.has_value());
  // Trace of the catalog numbers: create kA 1, failed create kB 2, failed clear 3, delete 4, this
  // clear 5. Gaps among the stored sequences are therefore normal.
  EXPECT_EQ(catalog->sequence, 5u);  // 2 and 3 were consumed by the failed attempts
  EXPECT_EQ(catalog->entries.size(), 2u);
  EXPECT_EQ(catalog->entries[1].status, BranchCatalogEntryStatus::Deleted);
  auto releases = stored_releases();
  ASSERT_TRUE(releases.has_value());
  EXPECT_EQ(releases->sequence(), 2u);
  // The last clear writes all plans still owed, not just its own. The entry for kB comes from the
  // delete whose release publish failed, so the next successful operation catches up on it.
  EXPECT_EQ(releases->entries().size(), 2u);
}

TEST_P(DurableBranchOperationsTest, AnEncodeFailureBeforeTheSequenceRaisesNothing) {
  // A created-at version of 0 cannot be stored: the branch exists, the manifest is refused.
  auto created = create_branch(parts, id(kA), 1, v(0));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().to_string(), "lifecycle lower layer format failed: branch catalog manifest encode failed");
  // The outer error says just that encoding failed; the format error further down its source chain
  // names the offending field.
  EXPECT_EQ(created.error().find_source<format::FormatError>()->to_string(),
            format::FormatError::invalid_value("branch_catalog_entry.created_at").to_string());
  // Encoding comes before the sequence is taken, so a manifest that cannot be encoded uses no
  // number. A publish that fails after encoding does use one.
  EXPECT_EQ(parts.branch_catalog_sequence, 0u);
  EXPECT_EQ(stored_catalog(), std::nullopt);
}

TEST(DurableBranchCatalogRulesTest, EachRuleNamesItsField) {
  using format::branch_catalog_manifest::BranchCatalogEntry;
  // The entry is valid as built, which the passing call at the end of the test confirms. Each
  // single-entry case below spoils one field, so the message can be due to that field alone.
  auto entry = [](uint8_t fill) {
    BranchCatalogEntry e;
    e.branch_id = id(fill);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<BranchCatalogEntry> entries;
    std::string message;
  };
  std::vector<BranchCatalogEntry> too_many(4097);
  for (size_t i = 0; i < too_many.size(); ++i) too_many[i].generation = 0;  // the count is checked first
  auto zero_generation = entry(1);
  zero_generation.generation = 0;
  auto zero_created = entry(1);
  zero_created.created_at = 0;
  auto zero_deleted = entry(1);
  zero_deleted.deleted_at = 0;
  auto deleted_active = entry(1);
  // Version 4 is in range by itself. It is refused because the entry's status was left at its
  // default, which does not go with a deletion version.
  deleted_active.deleted_at = 4;
  const std::vector<Case> cases = {
      {"count", too_many, format::FormatError::invalid_length("branch_catalog_entry_count").to_string()},
      {"generation", {zero_generation}, format::FormatError::invalid_value("branch_catalog_entry.generation").to_string()},
      {"created_at", {zero_created}, format::FormatError::invalid_value("branch_catalog_entry.created_at").to_string()},
      {"deleted_at", {zero_deleted}, format::FormatError::invalid_value("branch_catalog_entry.deleted_at").to_string()},
      {"status", {deleted_active}, format::FormatError::invalid_value("branch_catalog_entry.deleted_at_status").to_string()},
      {"order", {entry(2), entry(1)}, format::FormatError::invalid_value("branch_catalog_entries_order").to_string()},
      {"duplicate", {entry(2), entry(2)}, format::FormatError::invalid_value("branch_catalog_entries_order").to_string()},
  };
  for (const auto& c : cases) {
    auto checked = check_branch_catalog_entries(c.entries);
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error().to_string(), c.message) << c.what;
  }
  // Branch ids must be strictly ascending: 1, 2 passes, while 2, 1 and 2, 2 both fail with the
  // same order message. Duplicates thus need no rule of their own.
  EXPECT_TRUE(check_branch_catalog_entries({entry(1), entry(2)}).has_value());
}

TEST_P(DurableBranchOperationsTest, DeletingASourceOfACopyOnWriteChildKeepsTheSharedTables) {
  create(kA);
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "shared", {r(kA, "x", 1), r(kA, "y", 2)}, true));
  EXPECT_TRUE(branch_tables_unshared_with_other_branches(parts, id(kA)));
  // Version 2 covers both rows of the table, and the source has no unsealed rows, so the child can
  // share the table as an inherited layer.
  auto forked = fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(2), v(0), v(3));
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  EXPECT_EQ(forked->inherited_layer_count, 1u);
  // Sharing counts in both directions: the source and the child each lose the unshared answer.
  EXPECT_FALSE(branch_tables_unshared_with_other_branches(parts, id(kA)));
  EXPECT_FALSE(branch_tables_unshared_with_other_branches(parts, id(kB)));

  auto deleted = delete_branch(parts, runtime, id(kA), 1, v(4));
  ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
  EXPECT_TRUE(deleted->release_plan.releasable_tables().empty());
  // The child still reads this table, so the plan lists it as protected instead of releasable. The
  // delete itself succeeds; the table that could not be let go is reported as a health debt.
  ASSERT_EQ(deleted->release_plan.protected_tables().size(), 1u);
  EXPECT_EQ(deleted->release_plan.protected_tables()[0].table_identity, "shared");
  EXPECT_EQ(runtime.debt_reasons(), std::vector<std::string>{std::string(kPinnedViewBlocksRelease)});
  EXPECT_EQ(parts.recovery_health.degradation_level(), 2);
  auto releases = stored_releases();
  ASSERT_TRUE(releases.has_value());
  ASSERT_EQ(releases->entries().size(), 1u);
  // The deleted branch still gets an entry, but the protected table is left out of it, so the
  // stored manifest does not offer a table that the child needs.
  EXPECT_TRUE(releases->entries()[0].released_tables().empty());

  // With the child gone too, nothing shares anything; a branch without tables answers true.
  ASSERT_TRUE(delete_branch(parts, runtime, id(kB), 1, v(5)).has_value());
  create(kC);
  EXPECT_TRUE(branch_tables_unshared_with_other_branches(parts, id(kC)));
  // A false answer does not by itself mean that tables are shared; a branch that is not active
  // gets it as well.
  EXPECT_FALSE(branch_tables_unshared_with_other_branches(parts, id(kA)));  // not active
}

TEST_P(DurableBranchOperationsTest, DeletingAParentOfADependentMaterializedChildIsRefusedFirst) {
  create(kA);
  // The final false leaves the table unrecorded. A fork cannot inherit such a table and copies the
  // rows instead, which gives the materialized child this test needs.
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "unrecorded", {r(kA, "x", 1)}, false));
  ASSERT_TRUE(fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(1), v(0), std::nullopt).has_value());
  const auto stored = stored_catalog();
  auto deleted = delete_branch(parts, runtime, id(kA), 1, std::nullopt);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind(), LifecycleError::Kind::BranchHasRecoveryDependentChildren);
  // The check for dependent children comes before any change: the stored catalog is the same, no
  // release plan is owed, and no quiesce is left running.
  EXPECT_EQ(stored_catalog(), stored);
  EXPECT_TRUE(parts.pending_release_plans.empty());
  EXPECT_FALSE(parts.guards->is_quiescing().value());
}

TEST_P(DurableBranchOperationsTest, ForkWritesTheUnsealedSliceAndTheChildManifest) {
  create(kA);
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "a-1", {r(kA, "x", 1), r(kA, "y", 2)}, true));
  // These rows are not in a table yet. A fork at version 4 takes y at 3 and z at 4 and leaves out
  // w at 5, so the slice it has to write holds two rows.
  append(*parts.catalog.branch_state_mut(id(kA), 1).value(), {r(kA, "y", 3, "new"), r(kA, "z", 4), r(kA, "w", 5)});

  auto forked = fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(4), v(0), v(6));
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  // The recorded table a-1 is inherited as a layer and not copied; the new table holds just the
  // unsealed slice.
  EXPECT_EQ(forked->inherited_layer_count, 1u);
  EXPECT_TRUE(runtime.debt_reasons().empty());

  // One new table, named for the child, stored and recorded.
  std::vector<std::string> fork_tables;
  for (const auto& [identity, entry] : parts.durable_tables.tables()) {
    if (identity.starts_with("fork-")) fork_tables.push_back(identity);
  }
  ASSERT_EQ(fork_tables.size(), 1u);
  // In the name, 4 is the fork version and 2 the number of rows in the slice. The part after the
  // last dash is checked in DurableForkIdentityTest.
  EXPECT_TRUE(fork_tables[0].starts_with("fork-" + core::to_string(id(kB)) + "-4-2-")) << fork_tables[0];
  const auto* entry = parts.durable_tables.find(fork_tables[0]);
  ASSERT_NE(entry, nullptr);
  // The record lives in memory and the object in the backend, so both are checked. A record
  // without its object would point the child at a table that cannot be read.
  EXPECT_TRUE(parts.table_objects.object_exists(entry->object_facts.object).value());

  // The child's manifest is stored and the child reads the source as of version 4.
  auto manifest = service::TableManifestService(env.handle).load_current(id(kB));
  ASSERT_TRUE(manifest.has_value());
  // The first check covers the load, this one the manifest's existence; a load that finds nothing
  // also succeeds.
  ASSERT_TRUE(manifest->has_value());
  auto child = parts.catalog.branch_state(id(kB));
  ASSERT_TRUE(child.has_value());
  const std::vector<std::string> keys = {"w", "x", "y", "z"};
  auto seen = test::catalog::visible(**child, keys);
  // Four keys are asked for and three are seen: w was written at version 5, after the fork point.
  EXPECT_EQ(seen.size(), 3u);
  // The source has y at version 2 in a-1 and at version 3 in the slice. The child must see the
  // newer one, so the slice has to take precedence over the inherited layer.
  EXPECT_EQ(seen["y"], (std::pair<uint64_t, std::string>{3, "new"}));
  EXPECT_NE(view_of(kB), nullptr);

  auto catalog = stored_catalog();
  ASSERT_TRUE(catalog.has_value());
  ASSERT_EQ(catalog->entries.size(), 2u);
  ASSERT_TRUE(catalog->entries[1].fork_origin.has_value());
  EXPECT_EQ(catalog->entries[1].fork_origin->source_branch_id, id(kA));
  EXPECT_EQ(catalog->entries[1].fork_origin->fork_version, 4u);
}

TEST_P(DurableBranchOperationsTest, ForkOverAnUnrecordedTableStoresTheCopyAndPublishesTheChildManifest) {
  std::vector<std::string> removed;
  // Notes each deletion and returns nullopt, so the backend still carries it out.
  env.fault->on_delete = [&removed](const ObjectName& name)
      -> std::optional<Result<backend::DeleteOutcome, backend::DeleteError>> {
    removed.push_back(name.text());
    return std::nullopt;
  };
  create(kA);
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "recorded", {r(kA, "x", 1)}, true));
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "unrecorded", {r(kA, "y", 2)}, false));
  append(*parts.catalog.branch_state_mut(id(kA), 1).value(), {r(kA, "z", 3)});
  auto forked = fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(3), v(0), std::nullopt);
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  // One unrecorded table is enough to rule out sharing for the whole fork, so the rows of the
  // recorded table are copied too.
  EXPECT_EQ(forked->inherited_layer_count, 0u);
  EXPECT_TRUE(runtime.debt_reasons().empty());
  // The full copy is one stored, recorded table that the child's manifest names.
  std::vector<std::string> fork_tables;
  for (const auto& [identity, entry] : parts.durable_tables.tables()) {
    if (identity.starts_with("fork-")) fork_tables.push_back(identity);
  }
  ASSERT_EQ(fork_tables.size(), 1u);
  // Version 3 and three rows: x and y from the two tables plus the unsealed z, all in one new
  // table.
  EXPECT_TRUE(fork_tables[0].starts_with("fork-" + core::to_string(id(kB)) + "-3-3-")) << fork_tables[0];
  auto manifest = service::TableManifestService(env.handle).load_current(id(kB));
  ASSERT_TRUE(manifest.has_value());
  ASSERT_TRUE(manifest->has_value());
  // The child's manifest was published, so there was no stale one to remove. The empty fork below
  // takes the other path.
  EXPECT_TRUE(removed.empty());
  auto child = parts.catalog.branch_state(id(kB));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(test::catalog::visible(**child, {"x", "y", "z"}).size(), 3u);

  // An empty source at version 0 never builds and removes the child's manifest too.
  removed.clear();
  create(kC);
  auto empty = fork_at_retained_version(parts, runtime, id(kC), id(0x44), 1, v(0), v(0), std::nullopt);
  ASSERT_TRUE(empty.has_value()) << empty.error().to_string();
  EXPECT_EQ(empty->inherited_layer_count, 0u);
  // With no tables there is nothing to publish for the child. Its manifest name is cleared
  // instead, so that a leftover manifest under the same branch id cannot be read as the child's
  // content.
  EXPECT_EQ(removed, std::vector<std::string>{"tables/" + core::to_string(id(0x44)) + "/manifest"});

  // A failed removal is a health debt, not a failure.
  env.fault->on_delete = [](const ObjectName& name) -> std::optional<Result<backend::DeleteOutcome, backend::DeleteError>> {
    return std::unexpected(backend::DeleteError(name, backend::BackendError(backend::BackendErrorKind::Unavailable, "injected"), backend::DeleteFailureKind::FailedBeforeRemoval));
  };
  // Uses a fresh child id because 0x44 already exists from the fork above.
  ASSERT_TRUE(fork_at_retained_version(parts, runtime, id(kC), id(0x55), 1, v(0), v(0), std::nullopt).has_value());
  // The list holds a single reason, so the two earlier forks in this test added no debt.
  EXPECT_EQ(runtime.debt_reasons(), std::vector<std::string>{std::string(kForkStaleManifestRemovalFailed)});
}

TEST_P(DurableBranchOperationsTest, AFailedChildManifestIsAHealthDebtNotAFailure) {
  create(kA);
  install_level_zero(parts, id(kA), stored_table(parts, id(kA), "a-1", {r(kA, "x", 1)}, true));
  // Fails just the child's table manifest. The catalog manifest has a different name and still
  // goes through.
  fail_publishes_of("tables/" + core::to_string(id(kB)) + "/manifest");
  auto forked = fork_at_retained_version(parts, runtime, id(kA), id(kB), 1, v(1), v(0), std::nullopt);
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  EXPECT_EQ(forked->inherited_layer_count, 1u);
  EXPECT_EQ(runtime.debt_reasons(), std::vector<std::string>{std::string(kForkChildManifestPublishFailed)});
  // The fork is reported as a success, so the degraded health is what tells a caller that the
  // child's own manifest is not stored.
  EXPECT_EQ(parts.recovery_health.degradation_level(), 2);
  // The child is in the stored catalog and readable all the same.
  auto catalog = stored_catalog();
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->entries.size(), 2u);
  EXPECT_NE(view_of(kB), nullptr);
}

TEST_P(DurableBranchOperationsTest, ForkBuilderRefusesAZeroBlockTarget) {
  LifecycleConfig config;
  config.data_block_bytes = 0;
  // A second set of parts over the same backend, with its own configuration and an empty catalog
  // of its own, which is why kA is created again here.
  DurableBranchParts zero = open_parts(env.handle, config);
  RecordingRuntime zero_runtime{zero};
  ASSERT_TRUE(create_branch(zero, id(kA), 1, std::nullopt).has_value());
  install_level_zero(zero, id(kA), stored_table(zero, id(kA), "a-1", {r(kA, "x", 1)}, true));
  // The unsealed row gives the fork something to build. The recorded table a-1 could be inherited
  // without using the table builder.
  append(*zero.catalog.branch_state_mut(id(kA), 1).value(), {r(kA, "y", 2)});
  auto forked = fork_at_retained_version(zero, zero_runtime, id(kA), id(kB), 1, v(2), v(0), std::nullopt);
  ASSERT_FALSE(forked.has_value());
  EXPECT_EQ(forked.error().to_string(),
            "invalid lifecycle config data_block_bytes: table builder rejected the configured block byte target");
  // The slice is built before the child enters the catalog, so a builder failure leaves no branch
  // behind, unlike a failed manifest publication.
  EXPECT_FALSE(zero.catalog.lookup(id(kB)).has_value());
}

TEST_P(DurableBranchOperationsTest, ForkSliceOverTheArtifactBudgetIsRefused) {
  LifecycleConfig config;
  config.storage_budget.generated_artifact_bytes = 16;
  DurableBranchParts tight = open_parts(env.handle, config);
  RecordingRuntime tight_runtime{tight};
  ASSERT_TRUE(create_branch(tight, id(kA), 1, std::nullopt).has_value());
  install_level_zero(tight, id(kA), stored_table(tight, id(kA), "a-1", {r(kA, "x", 1)}, true));
  // Even a slice of one row exceeds the 16-byte budget. The table a-1 is recorded and would be
  // inherited, so the refusal concerns the slice alone.
  append(*tight.catalog.branch_state_mut(id(kA), 1).value(), {r(kA, "y", 2)});
  auto forked = fork_at_retained_version(tight, tight_runtime, id(kA), id(kB), 1, v(2), v(0), std::nullopt);
  ASSERT_FALSE(forked.has_value());
  EXPECT_EQ(forked.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_EQ(forked.error().reason(), "fork unsealed slice exceeds generated artifact budget");
}

INSTANTIATE_TEST_SUITE_P(Backends, DurableBranchOperationsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LocalFs" : "Memory"; });

// FNV-1a 64 computed here independently of the engine.
uint64_t fnv(std::vector<uint8_t> bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) {
    // The xor has to come before the multiplication; the reverse order is FNV-1 and gives other
    // hashes. The multiplication is meant to wrap modulo 2^64, which is well defined for unsigned
    // integers.
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

TEST(DurableForkIdentityTest, NamesTheChildVersionCountAndEndKeys) {
  // The middle row does not enter the hash. It shows in the name through the row count of 3, since
  // just the first and last keys are hashed.
  const std::vector<StorageRow> rows = {r(kB, "a", 3), r(kB, "m", 2), r(kB, "q", 1)};
  std::vector<uint8_t> hashed = table::TableInternalKeyBytes::from_row(rows.front()).to_vector();
  // The separator marks where the first key ends, so that bytes moved from one key to the other do
  // not give the same input to the hash.
  hashed.push_back(0x1F);
  const auto last = table::TableInternalKeyBytes::from_row(rows.back()).to_vector();
  hashed.insert(hashed.end(), last.begin(), last.end());
  // Sixteen hex digits plus the terminating null. The format pads with zeros, so a small hash
  // still has the full width.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv(hashed)));
  // The version in the name is the argument, 17, and is not derived from the rows, whose versions
  // are 1 to 3.
  EXPECT_EQ(fork_unsealed_table_identity(id(kB), v(17), rows),
            "fork-" + core::to_string(id(kB)) + "-17-3-" + std::string(digits));
}

TEST(DurableRateRefreshTest, TheMostIndebtedBranchSetsTheAdmittedRate) {
  LifecycleConfig config;
  // The span from 1,000 to 197,000 is 196,000, a multiple of 196, so the expected rates come out
  // exact in integer arithmetic.
  config.write_throttle_min_bytes_per_second = 1'000;
  config.write_throttle_max_bytes_per_second = 197'000;
  auto env = morvex::testing::memory_service_backend();
  DurableBranchParts parts = open_parts(env.handle, config, LifecycleAdmissionMode::Graded);
  ASSERT_TRUE(create_branch(parts, id(kA), 1, std::nullopt).has_value());
  ASSERT_TRUE(create_branch(parts, id(kB), 1, std::nullopt).has_value());
  EXPECT_EQ(parts.write_admission.admitted_write_rate(), 197'000u);
  // The counter is shared by both branches, so no two tables get the same name.
  int next = 0;
  auto add_level_zero = [&](uint8_t fill, int count) {
    for (int i = 0; i < count; ++i) {
      install_level_zero(parts, id(fill),
                         test::owned_table(id(fill), "t" + std::to_string(++next), {r(fill, "k", 1)}));
    }
  };
  // The count in add comes on top of what earlier steps installed, so a step's total is the sum
  // for its branch so far.
  struct Step {
    uint8_t fill;
    int add;
    uint64_t rate;
  };
  // floor 1,000, max 197,000: (max - floor) / 196 = 1,000 per step squared.
  const std::vector<Step> steps = {
      {kA, 19, 197'000},                      // below 20
      {kB, 20, 197'000},                      // 20 gives the max
      {kA, 8, 1'000 + 196'000 * 49 / 196},    // 27: floor + (max - floor) / 4
      {kA, 6, 1'000 + 196'000 / 196},         // 33
      {kB, 14, 1'000},                        // 34: the floor
  };
  // The highest level-zero count n sets the rate; between 20 and 34 it is floor + 1,000 * (34 -
  // n)^2. At n = 27 that is 1,000 + 49,000 = 50,000, at 33 it is 2,000. kA goes 19, 27, 33 and kB
  // 20, 34, so the busiest branch changes on the way and the counts of the two are not added up.
  for (const auto& step : steps) {
    add_level_zero(step.fill, step.add);
    republish_all_branch_snapshots(parts);
    EXPECT_EQ(parts.write_admission.admitted_write_rate(), step.rate) << int(step.fill) << " +" << step.add;
  }

  // Legacy mode never touches the rate.
  DurableBranchParts legacy = open_parts(env.handle, config, LifecycleAdmissionMode::Legacy);
  ASSERT_TRUE(create_branch(legacy, id(kA), 1, std::nullopt).has_value());
  // Forty tables are well past 34, where the graded mode above is already at the floor, so an
  // unchanged maximum shows that the mode makes the difference.
  for (int i = 0; i < 40; ++i) {
    install_level_zero(legacy, id(kA), test::owned_table(id(kA), "l" + std::to_string(i), {r(kA, "k", 1)}));
  }
  republish_all_branch_snapshots(legacy);
  EXPECT_EQ(legacy.write_admission.admitted_write_rate(), 197'000u);
}

TEST(DurableRateRefreshTest, DebtCountsLevelZeroAndDeeperExcessBeyondTheSlack) {
  EXPECT_EQ(branch_compaction_debt({}, 0), 0u);
  // Level zero has no target size, so all its bytes count as debt.
  EXPECT_EQ(branch_compaction_debt({500}, 0), 500u);
  const std::vector<uint64_t> bytes = {100, uint64_t{1} << 40, 0};
  const auto targets = nonzero_level_targets_from_level_bytes(bytes);
  // The target is taken from the engine's own function, so the test does not depend on how targets
  // are chosen, just on debt being the bytes above them.
  const uint64_t excess = bytes[1] - targets[1];
  EXPECT_EQ(branch_compaction_debt(bytes, 0), 100 + excess);
  // The slack is taken off the deeper excess: excess - (excess - 7) leaves 7, plus the 100 bytes
  // of level zero.
  EXPECT_EQ(branch_compaction_debt(bytes, excess - 7), 107u);
  // Slack equal to the excess cancels it completely, but the 100 level-zero bytes remain; slack
  // does not reduce them.
  EXPECT_EQ(branch_compaction_debt(bytes, excess), 100u);
  // The sum stops at the maximum. Wrapping around would turn the largest possible debt into a
  // small one.
  EXPECT_EQ(branch_compaction_debt({UINT64_MAX, uint64_t{1} << 40}, 0), UINT64_MAX);
}

}  // namespace
}  // namespace durable_branch_operations_test
}  // namespace morvex::storage::lifecycle::durable
