// The close runner over real files (database manifest, WAL, snapshots, table
// objects and manifests in one temp directory): what each task kind does to
// the seed branch and the stored objects, the refusals by scope, the
// checkpoint's snapshot-id bookkeeping, and that a close checkpoint never
// counts a flushed table as durable before a published manifest names it.
#include "storage/commit/commit_timeline.h"
#include "storage/lifecycle/durable/close_runner.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "storage/format/snapshot_rows.h"
#include "storage/lifecycle/branch/branch_catalog_fixture.h"
#include "storage/lifecycle/checkpoint/checkpoint_durable.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::catalog::append;
using test::catalog::id;
using test::catalog::r;
using test::catalog::v;
using test::durable::kDatabaseId;
using test::durable::open_parts;

constexpr uint8_t kSeed = 0x11;
// This branch is not created in the catalog. It only serves as an id that does not match the
// runner's seed state in the flush refusals.
constexpr uint8_t kOther = 0x22;

// The task is handed straight to the runner and not taken from a queue, so a fixed 7 is enough and
// every test task carries the same one.
MaintenanceTask task_of(MaintenanceTaskRequest request) { return MaintenanceTask{std::move(request), 7}; }

// Overwrites the scope the request factory chose, which lets a test pair a kind with a scope that
// does not belong to it, such as a flush with the global scope.
MaintenanceTaskRequest with_scope(MaintenanceTaskRequest request, MaintenanceTaskScope scope) {
  request.scope = scope;
  return request;
}

// Starts from a WAL truncation request and swaps the kind, so every other field, the scope
// included, stays as the truncation factory set it. A flush watermark request also gets the
// candidate 5.
MaintenanceTaskRequest of_kind(MaintenanceTaskKind kind) {
  MaintenanceTaskRequest request = MaintenanceTaskRequest::wal_truncation();
  request.kind = kind;
  if (kind == MaintenanceTaskKind::FlushWatermark) request.flush_watermark_candidate = 5;
  return request;
}

class CloseRunnerTest : public ::testing::Test {
 public:
  // The order matters: seed() unwraps the catalog's answer without a check, so the branch has to
  // exist before it is called. The database manifest is created here because the checkpoint tests
  // later read it back with load_required().
  void SetUp() override {
    ASSERT_TRUE(database_manifests.create_initial(kDatabaseId, "identity").has_value());
    ASSERT_TRUE(parts.catalog.create_branch(id(kSeed), 1, std::nullopt).has_value());
    seed().mark_complete_from_birth();
  }

  // Looks the state up on each call with the same 1 that SetUp passed to create_branch. A lookup
  // under another number would not be the branch the tests append to.
  branch::BranchLocalState& seed() { return *parts.catalog.branch_state_mut(id(kSeed), 1).value(); }

  // Builds the runner from the fixture's members as they are at the call, so a test changes
  // `health`, `visible` or `schedule` first and then runs a task. The schedule also carries
  // results back: a completed checkpoint leaves the advanced snapshot id in it. The three open_*
  // facts are nullopt, so the runner knows of no snapshot or flush from an open.
  DurableCloseMaintenanceRunner runner(bool non_seeded = false) {
    return DurableCloseMaintenanceRunner(
        DurableCloseRunnerParts{.table_writes = {},
                                .recovery_health = health,
                                .seed_branch_id = id(kSeed),
                                .seed_state = seed(),
                                .services = DurableCloseServices{.database_manifests = database_manifests,
                                                                 .wal = wal,
                                                                 .table_objects = parts.table_objects,
                                                                 .table_manifests = parts.table_manifests,
                                                                 .checkpoints = checkpoints,
                                                                 .snapshots = snapshots,
                                                                 .quarantine = quarantine,
                                                                 .codec_id = "identity",
                                                                 .database_id = kDatabaseId,
                                                                 .open_snapshot_id = std::nullopt,
                                                                 .open_snapshot_watermark = std::nullopt,
                                                                 .open_flushed_through = std::nullopt},
                                .commit_guards = *parts.guards,
                                .visible_version = visible,
                                .checkpoint_schedule = schedule,
                                .ledger = parts.ledger,
                                .table_catalog = parts.durable_tables,
                                .checkpoint_timestamp = 77,
                                .non_seeded_branches_present = non_seeded});
  }
  // Each task gets a runner of its own that ends with the call. What has to last from one task to
  // the next, such as publish debt or the next snapshot id, therefore lives in the fixture's
  // members. `non_seeded` only sets the flag that says other branches are present; it creates
  // none.
  LifecycleResult<MaintenanceOutcome> run(MaintenanceTaskRequest request, bool non_seeded = false) {
    auto close_runner = runner(non_seeded);
    return close_runner.run_task(task_of(std::move(request)));
  }
  // Decodes the first section only. A snapshot without sections and one whose section holds no
  // rows both come back as an empty vector, so callers need not tell them apart. A failed load is
  // empty too, but the EXPECT has already failed the test by then.
  std::vector<StorageRow> snapshot_rows(uint64_t snapshot_id) {
    auto loaded = snapshots.load_required_for_codec(snapshot_id, kDatabaseId, "identity");
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
    if (!loaded || loaded->sections.empty()) return {};
    return format::snapshot_rows::decode_snapshot_row_payload(loaded->sections[0].payload).value();
  }
  // Checkpoints the seed branch at the visible version under `snapshot_id`.
  void checkpoint(uint64_t snapshot_id) {
    // Replaces the whole schedule, so the snapshot is written under the caller's id whatever an
    // earlier checkpoint left as the next one.
    schedule = DurableCheckpointSchedule(snapshot_id, {});
    auto outcome = run(MaintenanceTaskRequest::checkpoint_with_options({}));
    // An ASSERT in a helper leaves only the helper. The calling test goes on, so its later checks
    // may fail as a consequence of the failure recorded here.
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    ASSERT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  }

  // Has to stay the first member: the parts and services below are initialized from its handle in
  // declaration order, and they are destroyed before it.
  morvex::testing::ServiceBackend env = morvex::testing::local_service_backend();
  DurableBranchParts parts = open_parts(env.handle);
  service::DatabaseManifestService database_manifests{env.handle};
  service::CheckpointService checkpoints{env.handle};
  service::SnapshotService snapshots{env.handle};
  service::QuarantineService quarantine{env.handle};
  // A default member initializer has to be a single expression, so the config is filled in a
  // lambda that is called at once. The result is unwrapped without a check, which means a log that
  // cannot be opened stops the test before its body runs.
  service::WalService wal = [&] {
    service::WalServiceConfig config;
    config.append_buffer_bytes = 0;
    return service::WalService::open(env.handle, kDatabaseId, 1, service::WalDurabilityPolicy::Standard, config)
        .value();
  }();
  RecoveryHealth health;
  // Empty until a test sets it. Every test that expects a completed checkpoint first sets it to
  // the newest version it appended.
  std::optional<core::CommitVersion> visible;
  DurableCheckpointSchedule schedule;
};

// Follows two appended rows through the flush: they leave the active memtable, turn into one level
// 0 table, and that table is named by a manifest.
TEST_F(CloseRunnerTest, FlushDrainsTheSeedBranchAndPublishesItsManifest) {
  append(seed(), {r(kSeed, "a", 1), r(kSeed, "b", 2)});
  auto outcome = run(MaintenanceTaskRequest::flush(id(kSeed)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_EQ(seed().memtables().active_row_count(), 0u);
  ASSERT_EQ(seed().levels()[0].size(), 1u);
  // Read back through the manifest service and not from the branch state, so this checks what was
  // stored.
  auto manifest = parts.table_manifests.load_current(id(kSeed));
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  EXPECT_EQ(manifest_object_names(**manifest)->size(), 1u);
  // Debt would remain if the table were recorded in the catalog while no published manifest named
  // it, which is the state the injected failure further down produces.
  EXPECT_FALSE(parts.durable_tables.publish_debt());
}

// Both requests come back as errors and not as deferred outcomes. The first names a branch other
// than the runner's seed state; the second comes from the seed's own flush request, so the scope
// alone is what gets it refused.
TEST_F(CloseRunnerTest, FlushRefusals) {
  append(seed(), {r(kSeed, "a", 1)});
  const std::vector<std::pair<MaintenanceTaskRequest, std::string>> cases = {
      {MaintenanceTaskRequest::flush(id(kOther)), "maintenance task failed: flush drain branch id must match branch state"},
      {with_scope(MaintenanceTaskRequest::flush(id(kSeed)), MaintenanceTaskScope::global()),
       "maintenance task failed: flush drain task must target a branch"},
  };
  for (const auto& [request, message] : cases) {
    auto outcome = run(request);
    ASSERT_FALSE(outcome.has_value()) << debug_string(request);
    EXPECT_EQ(outcome.error().to_string(), message);
  }
}

TEST_F(CloseRunnerTest, TasksTheCloseDefersOrSkips) {
  // A nullopt reason marks the case that completes instead of deferring. Nothing is appended,
  // flushed or checkpointed in this test, so truncation finds no retention proof and compaction no
  // candidate; the requests themselves are ordinary ones.
  const std::vector<std::pair<MaintenanceTaskRequest, std::optional<std::string_view>>> cases = {
      {of_kind(MaintenanceTaskKind::FlushWatermark), "flush watermark maintenance is deferred during close"},
      {MaintenanceTaskRequest::quarantine(), "quarantine task requires an explicit quarantine request"},
      {MaintenanceTaskRequest::cache_preheat(), "cache preheat is deferred during close"},
      {of_kind(MaintenanceTaskKind::Reserved), std::nullopt},
      {MaintenanceTaskRequest::wal_truncation(), "WAL truncation has no retention proof"},
      {MaintenanceTaskRequest::compaction(id(kSeed), 0), "compaction task no longer has a pressure candidate"},
  };
  for (const auto& [request, reason] : cases) {
    auto outcome = run(request);
    ASSERT_TRUE(outcome.has_value()) << debug_string(request) << ": " << outcome.error().to_string();
    // The outcome has to repeat the requested kind even when the runner did no work for it, as
    // with Reserved.
    EXPECT_EQ(outcome->kind, request.kind);
    if (reason) {
      EXPECT_TRUE(outcome->is_deferred()) << debug_string(*outcome);
      EXPECT_EQ(outcome->reason, *reason);
    } else {
      EXPECT_TRUE(outcome->is_completed());
    }
  }
}

// Each refused request is built by its regular factory and then given a foreign scope, so the
// scope is the only thing wrong with it. The refusal is an error with a message of its own for
// each kind.
TEST_F(CloseRunnerTest, ScopeRefusalsOfRetentionPurgeAndRepair) {
  const std::vector<std::pair<MaintenanceTaskRequest, std::string>> cases = {
      {with_scope(MaintenanceTaskRequest::retention(1), MaintenanceTaskScope::wal()),
       "maintenance task failed: retention task scope is invalid"},
      {with_scope(MaintenanceTaskRequest::purge_quarantine(id(kSeed)), MaintenanceTaskScope::wal()),
       "maintenance task failed: purge task scope is invalid"},
      {with_scope(MaintenanceTaskRequest::repair_quarantine(id(kSeed)), MaintenanceTaskScope::checkpoint()),
       "maintenance task failed: repair task scope is invalid"},
  };
  for (const auto& [request, message] : cases) {
    auto outcome = run(request);
    ASSERT_FALSE(outcome.has_value()) << debug_string(request);
    EXPECT_EQ(outcome.error().to_string(), message);
  }
  // The valid scopes run against the empty quarantine.
  for (const MaintenanceTaskRequest& request :
       {MaintenanceTaskRequest::purge_quarantine(id(kSeed)), MaintenanceTaskRequest::repair_quarantine_family(),
        MaintenanceTaskRequest::repair_quarantine(id(kSeed))}) {
    auto outcome = run(request);
    ASSERT_TRUE(outcome.has_value()) << debug_string(request) << ": " << outcome.error().to_string();
    // Only a failure is ruled out. Whether an empty quarantine makes the task complete or defer is
    // left open.
    EXPECT_FALSE(outcome->is_failed()) << debug_string(*outcome);
  }
}

// Runs the same request twice, with and without the flag for other branches, to show that a
// deferral costs no snapshot id: the schedule stays at 41 after the first run and moves to 42 only
// when snapshot 41 has been written.
TEST_F(CloseRunnerTest, CheckpointAdvancesTheNextSnapshotIdOrDefersBesideOtherBranches) {
  append(seed(), {r(kSeed, "a", 1), r(kSeed, "b", 2)});
  visible = v(2);
  schedule = DurableCheckpointSchedule(41, {});
  // The catalog still holds only the seed branch here. The flag by itself brings about the
  // deferral.
  auto deferred = run(MaintenanceTaskRequest::checkpoint_with_options({}), true);
  ASSERT_TRUE(deferred.has_value()) << deferred.error().to_string();
  EXPECT_TRUE(deferred->is_deferred());
  EXPECT_EQ(deferred->reason, kCheckpointDeferredNonSeeded);
  EXPECT_EQ(schedule.next_snapshot_id(), 41u);
  EXPECT_TRUE(snapshots.list_snapshots().value().empty());

  auto outcome = run(MaintenanceTaskRequest::checkpoint_with_options({}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_EQ(schedule.next_snapshot_id(), 42u);
  // The manifest records the id that was used, 41, while the schedule already holds the next one.
  EXPECT_EQ(database_manifests.load_required().value().snapshot_id, 41u);
  // append() puts rows into the branch without a commit or a flush, so there are no timeline pairs
  // and the snapshot holds just the two rows.
  EXPECT_EQ(snapshot_rows(41).size(), 2u);
  // A checkpoint that left the guards quiescing would block whatever needs them next, so the
  // quiesce must have ended with the task.
  EXPECT_FALSE(parts.guards->is_quiescing().value());
}

// A flushed table whose manifest could not be published is reachable after
// a crash only through the WAL; a checkpoint that counted it durable would
// let the next open skip those rows. Its rows go into the snapshot; once a
// manifest names a table, they do not.
TEST_F(CloseRunnerTest, CheckpointCountsOnlyTablesAPublishedManifestNames) {
  append(seed(), {r(kSeed, "a", 1), r(kSeed, "b", 2)});
  // Fails only publishes whose name starts with "tables/" and ends with "/manifest". For any other
  // name the nullopt lets the real publish run, so the table object itself, the snapshots and the
  // database manifest are still written. The failure kind says that nothing became visible under
  // the manifest's name.
  env.fault->on_publish = [](const ObjectName& name, format::ByteSpan, backend::PublishMode,
                             const morvex::testing::FaultBackend&)
      -> std::optional<Result<backend::PublishOutcome, backend::PublishError>> {
    if (name.text().rfind("tables/", 0) != 0 || !name.text().ends_with("/manifest")) return std::nullopt;
    return std::unexpected(backend::PublishError(name,
                                                 backend::BackendError(backend::BackendErrorKind::Unavailable, "injected"),
                                                 backend::PublishFailureKind::FailedBeforeVisibility));
  };
  auto flushed = run(MaintenanceTaskRequest::flush(id(kSeed)));
  // The flush still answers with an outcome although the manifest failed. The test does not look
  // at its status, only at what the flush left behind: a table in level 0 that the catalog
  // contains, and publish debt.
  ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
  ASSERT_EQ(seed().levels()[0].size(), 1u);
  ASSERT_TRUE(parts.durable_tables.publish_debt());
  ASSERT_TRUE(parts.durable_tables.contains(seed().levels()[0][0].identity()));

  visible = v(2);
  // The fault is still in place, but the checkpoint publishes no name that it matches.
  checkpoint(1);
  // The table's rows, with the timeline pairs its flush wrote for them.
  std::vector<StorageRow> expected = {r(kSeed, "a", 1), r(kSeed, "b", 2)};
  // Loops over a copy because the body inserts into `expected`, which could reallocate it and
  // invalidate the loop's iterators. Each of the two rows adds its pair, so the snapshot should
  // hold 2 + 2 * 2 = 6 rows.
  for (const StorageRow& row : std::vector<StorageRow>(expected)) {
    auto pair = commit::commit_timeline_rows(id(kSeed), row.commit_version, row.timestamp);
    ASSERT_TRUE(pair.has_value());
    expected.insert(expected.end(), pair->begin(), pair->end());
  }
  // The comparison is sensitive to order, and the pairs were appended behind the user rows, so the
  // expectation is sorted the way a table stores them.
  sort_rows_in_table_order(expected);
  EXPECT_EQ(snapshot_rows(1), expected);

  // The manifest goes through now: the next flush's table is covered, and
  // so is the first one, which its manifest names too.
  env.fault->on_publish = nullptr;
  append(seed(), {r(kSeed, "c", 3)});
  flushed = run(MaintenanceTaskRequest::flush(id(kSeed)));
  ASSERT_TRUE(flushed.has_value() && flushed->is_completed()) << debug_string(*flushed);
  // One successful publish clears the debt of both flushes, because the manifest names all the
  // seed's tables and not just the newest.
  ASSERT_FALSE(parts.durable_tables.publish_debt());
  visible = v(3);
  checkpoint(2);
  // All three rows are in tables that a manifest names and the memtable was drained, so nothing is
  // left for the snapshot to carry.
  EXPECT_TRUE(snapshot_rows(2).empty());
  // The boundary moves to 3, the version of the last flushed row. Recovery depends on it, as the
  // snapshot itself is empty.
  EXPECT_EQ(database_manifests.load_required().value().flushed_through_commit_id, 3u);
}

TEST_F(CloseRunnerTest, SnapshotPruningUnderEachHealth) {
  // Ids and versions run in step, so snapshot n is taken at version n and the assertions can name
  // the survivor by its number.
  for (uint64_t version = 1; version <= 4; ++version) {
    append(seed(), {r(kSeed, "k" + std::to_string(version), version)});
    visible = v(version);
    checkpoint(version);
  }
  ASSERT_EQ(snapshots.list_snapshots().value().size(), 4u);

  // Data may be lost: the open's facts only, and they prove nothing here.
  health = RecoveryHealth::degraded(0, {RecoveryFault{"lost", std::nullopt, 0}});
  // The 1 is the number of snapshots to keep. runner() passes nullopt for every open fact, so
  // under this health there is nothing to prove a deletion with and all four snapshots must stay.
  auto blocked = run(MaintenanceTaskRequest::snapshot_pruning(1));
  ASSERT_TRUE(blocked.has_value()) << blocked.error().to_string();
  EXPECT_TRUE(blocked->is_deferred()) << debug_string(*blocked);
  EXPECT_EQ(snapshots.list_snapshots().value().size(), 4u);

  // Only the quarantine inventory is affected: a fresh proof prunes.
  health = RecoveryHealth::degraded(2, {RecoveryFault{"inventory", std::nullopt, 10}});
  auto pruned = run(MaintenanceTaskRequest::snapshot_pruning(1));
  ASSERT_TRUE(pruned.has_value()) << pruned.error().to_string();
  EXPECT_TRUE(pruned->is_completed()) << debug_string(*pruned);
  // Four snapshots less the one to keep gives 3 deletions, and the newest is the one that stays.
  EXPECT_EQ(pruned->unit_count, 3u);
  const auto left = snapshots.list_snapshots().value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].snapshot_id, 4u);
}

TEST_F(CloseRunnerTest, GlobalRetentionPrunesAndReportsTheDelegatedFamilies) {
  for (uint64_t version = 1; version <= 3; ++version) {
    append(seed(), {r(kSeed, "k" + std::to_string(version), version)});
    visible = v(version);
    checkpoint(version);
  }
  auto outcome = run(MaintenanceTaskRequest::retention(1));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::Retention);
  // With three snapshots and one to keep, the unit count is the 2 deleted ones. The kept snapshot
  // is listed among the objects but not counted.
  EXPECT_EQ(outcome->unit_count, 2u);
  EXPECT_EQ(snapshots.list_snapshots().value().size(), 1u);
  // Deleted first, then the kept one.
  ASSERT_GE(outcome->objects.size(), 3u);
  EXPECT_EQ(outcome->objects[0], "snapshots/0000000000000001");
  EXPECT_EQ(outcome->objects[1], "snapshots/0000000000000002");
  EXPECT_EQ(outcome->objects[2], "snapshots/0000000000000003");
}

// Calls the merging function directly with hand-made halves, without files or a runner. The
// pruning half has already deleted an object when the retention half turns out incomplete, so the
// merged outcome must defer and still report what is gone.
TEST(GlobalRetentionOutcomeTest, AnIncompleteHalfDefersButKeepsTheDeletedNames) {
  LifecycleSnapshotPruningOutcome pruning;
  pruning.pruned.push_back(service::SnapshotObject{.object = ObjectName::create("snapshots/0000000000000001").value(),
                                                   .snapshot_id = 1});
  pruning.retained.push_back(service::SnapshotObject{.object = ObjectName::create("snapshots/0000000000000002").value(),
                                                     .snapshot_id = 2});
  LifecycleRetentionOutcome retention;
  retention.status = LifecycleRetentionStatus::ProofIncomplete;
  retention.recovery_health = RecoveryHealth::degraded(2, {RecoveryFault{"retention proof is incomplete", std::nullopt, 9}});
  // A decision without an object adds no name, so the merged list holds the two snapshots only.
  retention.decisions.push_back(LifecycleRetentionDecisionRecord{.object = std::nullopt,
                                                                 .family = LifecycleRetentionFamily::WalObjects,
                                                                 .decision = LifecycleRetentionDecision::Defer,
                                                                 .reason = LifecycleRetentionReason::WalDelegated});

  const MaintenanceOutcome outcome = global_retention_maintenance_outcome(pruning, retention);
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, "retention proof is incomplete");
  EXPECT_EQ(outcome.kind, MaintenanceTaskKind::Retention);
  EXPECT_EQ(outcome.objects, (std::vector<std::string>{"snapshots/0000000000000001", "snapshots/0000000000000002"}));
  EXPECT_EQ(outcome.recovery_health, retention.recovery_health);

  // The deferring WAL decision is still in the list, yet the outcome now completes: the status
  // decides, not the single decisions.
  retention.status = LifecycleRetentionStatus::Proven;
  retention.recovery_health.reset();
  const MaintenanceOutcome proven = global_retention_maintenance_outcome(pruning, retention);
  EXPECT_TRUE(proven.is_completed());
  EXPECT_FALSE(proven.recovery_health.has_value());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
