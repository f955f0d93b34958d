// Retention maintenance on a running durable runtime: which tasks the runner
// takes and refuses, the release plans a retention task takes out and the
// pending-releases manifest republished without them, the table-object
// decision over the pinned list, the global task with a fresh proof and with
// an untrusted health (which reads nothing), and the sweep a completed task
// queues.
#include "storage/lifecycle/durable/retention_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fixtures/durable_runtime_seam.h"
#include "retention_fixture.h"
#include "storage/lifecycle/durable/table_retention.h"
#include "storage/lifecycle/reclaim/table_reachability.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::other_branch;

// Drives the retention runner of an opened durable runtime: a test sets up state, queues one
// request, runs one step and compares what has to agree afterwards. That is the returned outcome,
// the release plans still in memory with their sequence number, and the manifest loaded back from
// storage. Tests that expect an idle runner or an error call the runner directly, because run_once
// turns an empty result into a failure. The last two tests use no runtime and check the functions
// that build an outcome from plain values.
core::BranchId branch_of(uint8_t fill) {
  core::BranchId::Bytes bytes{};
  bytes.fill(fill);
  return core::BranchId(bytes);
}

class DurableRetentionMaintenanceTest : public DurableRetentionFixture {
 protected:
  // The runner answers in three ways: an error, an empty optional when no task was taken, or an
  // outcome. Here the empty case fails the test and also becomes an error, so a caller that has
  // asserted has_value() can dereference the outcome.
  LifecycleResult<MaintenanceOutcome> run_once() {
    auto ran = runtime->reclaim().run_next_retention_maintenance();
    if (!ran) return std::unexpected(std::move(ran).error());
    EXPECT_TRUE(ran->has_value());
    if (!ran->has_value()) return std::unexpected(LifecycleError::maintenance_failed("nothing ran"));
    return **ran;
  }

  // Each call adds a plan of its own, even for a branch that already has one, so two calls for one
  // branch leave two plans to be taken or kept.
  void owe_release(const core::BranchId& branch, std::vector<std::string> names) {
    DurableRuntimeTestSeam::owe_release_plan(
        *runtime, branch::BranchReleasePlan::from_releasable_tables(branch, std::move(names)));
  }

  // An empty result means that no manifest is stored. A failed load returns empty too, but the
  // expectation records it as a test failure, so the two cannot be confused.
  std::optional<format::pending_releases_manifest::PendingReleasesManifest> stored_pending_releases() {
    auto loaded = runtime->services().pending_releases_manifests.load_current();
    EXPECT_TRUE(loaded.has_value());
    return loaded.has_value() ? *loaded : std::nullopt;
  }

  // Joins the names in plan order and keeps duplicates: plans {t1, t2} and {t2} give t1, t2, t2.
  // The stored manifest merges names per branch, so the two views can differ in length.
  std::vector<std::string> release_names_left() const {
    std::vector<std::string> names;
    for (const auto& plan : runtime->branch_parts().pending_release_plans)
      names.insert(names.end(), plan.releasable_tables().begin(), plan.releasable_tables().end());
    return names;
  }

  // A database manifest naming a live checkpoint snapshot: retention's proof is then complete.
  void attest_checkpoint() {
    // Starts from the current manifest and changes just the snapshot pair, so the other fields
    // stay as published. A failed ASSERT in here returns from this helper alone; the calling test
    // goes on.
    auto current = runtime->services().database_manifests.load_required();
    ASSERT_TRUE(current.has_value());
    service::DatabaseManifest manifest = *current;
    manifest.snapshot_id = 1;
    manifest.snapshot_watermark = 1;
    ASSERT_TRUE(runtime->services().database_manifests.publish_current(manifest).has_value());
  }

  // Exact match on one entry at any position, for tests where other decided objects may stand
  // around it.
  bool notes_contain(const MaintenanceOutcome& outcome, const std::string& note) {
    return std::find(outcome.objects.begin(), outcome.objects.end(), note) != outcome.objects.end();
  }
};

// Having nothing to take is a success with an empty optional, not an error. The queue still holds
// both tasks, and sequence 0 shows that the owed plan did not cause a republish.
TEST_F(DurableRetentionMaintenanceTest, NothingRunsWithoutARetentionOrPruningTask) {
  enqueue(MaintenanceTaskRequest::flush(seed));
  enqueue(MaintenanceTaskRequest::quarantine());
  owe_release(other_branch(), {"t1"});
  auto ran = runtime->reclaim().run_next_retention_maintenance();
  ASSERT_TRUE(ran.has_value());
  EXPECT_FALSE(ran->has_value());
  EXPECT_EQ(runtime->maintenance_executor().queued().size(), 2u);
  EXPECT_EQ(runtime->branch_parts().pending_release_plans.size(), 1u);
  EXPECT_EQ(runtime->branch_parts().pending_releases_sequence, 0u);
}

// Hands tasks straight to the runner through the seam, because the normal path would pass over the
// flush and quarantine kinds and the runner's own check would not be reached.
TEST_F(DurableRetentionMaintenanceTest, RunnerRefusesOtherKindsAndScopes) {
  struct RefusalCase {
    MaintenanceTaskRequest request;
    std::string_view reason;
  };
  // Right kind, wrong scope: this case gets past the kind check and can be refused for its scope
  // alone, which is why its reason differs from the other two.
  MaintenanceTaskRequest wal_scoped = MaintenanceTaskRequest::retention(1);
  wal_scoped.scope = MaintenanceTaskScope::wal();
  const std::vector<RefusalCase> cases = {
      {MaintenanceTaskRequest::flush(seed), kRetentionRequiresRetentionTask},
      {MaintenanceTaskRequest::quarantine(), kRetentionRequiresRetentionTask},
      {wal_scoped, kRetentionScopeInvalid},
  };
  // Owed to the branch the flush case names, so a runner that took plans before it checked the
  // task would lose this one.
  owe_release(seed, {"t1"});
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.reason);
    auto ran = DurableRuntimeTestSeam::run_retention_runner(*runtime, MaintenanceTask{c.request, 1});
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().code(), "failed_precondition.lifecycle.maintenance_task");
    EXPECT_EQ(ran.error().reason(), c.reason);
  }
  // A refused task takes no release plan.
  EXPECT_EQ(runtime->branch_parts().pending_release_plans.size(), 1u);
}

// The owed plans alternate between the two branches, so taking the right ones depends on the
// branch id and not on position in the list. The names left in memory and the entry left in the
// manifest must both belong to the other branch.
TEST_F(DurableRetentionMaintenanceTest, BranchTaskTakesItsPlansRepublishesTheRestAndQueuesASweep) {
  const core::BranchId mine = branch_of(0x44);
  const core::BranchId theirs = branch_of(0x11);
  // A plan keeps its names sorted.
  owe_release(mine, {"m2", "m1"});
  owe_release(theirs, {"t2", "t1"});
  owe_release(mine, {"m3"});
  owe_release(theirs, {"t2"});
  // Stored under seed although the task below is for another branch; the outcome is still expected
  // to name it.
  const ObjectName stray = write_stray_table(seed, "unreachable");
  enqueue(MaintenanceTaskRequest::table_object_retention(mine));

  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::Retention);
  // The decided objects first, then one note per taken name, in plan order.
  ASSERT_GE(outcome->objects.size(), 3u);
  // The size assertion above is fatal, which keeps end() - 3 inside the vector.
  const std::vector<std::string> tail(outcome->objects.end() - 3, outcome->objects.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"branch-release:m1", "branch-release:m2", "branch-release:m3"}));
  EXPECT_EQ(outcome->object_count, outcome->objects.size());
  EXPECT_TRUE(notes_contain(*outcome, stray.text()));

  // Memory keeps the two remaining plans apart, so t2 appears twice. The manifest checked below
  // holds one entry for the branch with t2 once.
  EXPECT_EQ(release_names_left(), (std::vector<std::string>{"t1", "t2", "t2"}));
  // One republish moves the sequence from 0 to 1, and the stored manifest has to carry the same
  // number.
  EXPECT_EQ(runtime->branch_parts().pending_releases_sequence, 1u);
  const auto stored = stored_pending_releases();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->sequence(), 1u);
  ASSERT_EQ(stored->entries().size(), 1u);
  EXPECT_EQ(stored->entries()[0].branch_id(), theirs);
  EXPECT_EQ(stored->entries()[0].released_tables(), (std::vector<std::string>{"t1", "t2"}));

  // The completed task queues a sweep and is itself gone from the queue, so nothing would run
  // retention a second time.
  EXPECT_TRUE(queued(MaintenanceTaskKind::Quarantine));
  EXPECT_FALSE(queued(MaintenanceTaskKind::Retention));
}

// Up to three kinds of table exist here: one flushed and published, one reserved as an output in
// progress, and one that nothing refers to. Only the last may become a candidate.
TEST_F(DurableRetentionMaintenanceTest, PinnedAndPublishedObjectsAreNeverCandidates) {
  commit_and_flush(seed, "a");
  const ObjectName stray = write_stray_table(seed, "unreachable");
  const ObjectName building = write_stray_table(seed, "being-built");
  // Declared at test scope so that the reservation is held during both the direct decision and the
  // queued run.
  InFlightOutputsGuard reservation(runtime->in_flight_table_outputs());
  reservation.reserve(building);
  enqueue(MaintenanceTaskRequest::table_object_retention(seed));

  // The decision records carry the object names; look at them directly.
  auto request = table_object_retention_request(runtime->services(), seed, RecoveryHealth::healthy());
  ASSERT_TRUE(request.has_value());
  // The pinned list has to be added to the request by hand here. It is what covers the reserved
  // table, which no manifest names.
  request->protected_objects = runtime->reclaim().reclaim_pinned_table_objects();
  const std::vector<ObjectName> candidates = table_object_retention_outcome(*request).value().quarantine_candidates();
  EXPECT_EQ(candidates, std::vector<ObjectName>{stray});

  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed());
  // Retention decides and reports; nothing has moved.
  EXPECT_TRUE(object_exists(stray));
  EXPECT_TRUE(object_exists(building));
  EXPECT_TRUE(queued(MaintenanceTaskKind::Quarantine));
}

// Plans leave memory before the manifest is written, and an error does not put them back. The bad
// name belongs to a plan the task did not take, yet it stops the write, because the manifest is
// encoded from all the plans that remain.
TEST_F(DurableRetentionMaintenanceTest, FailedRepublishLosesTheTakenPlansButKeepsTheOthers) {
  const core::BranchId mine = branch_of(0x44);
  owe_release(mine, {"m1"});
  // A name the pending-releases format refuses: the republish cannot encode.
  owe_release(branch_of(0x11), {"bad/name"});
  enqueue(MaintenanceTaskRequest::table_object_retention(mine));

  auto outcome = runtime->reclaim().run_next_retention_maintenance();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().reason(), "pending releases manifest encode failed");
  EXPECT_EQ(release_names_left(), std::vector<std::string>{"bad/name"});
  // Encoding fails before anything is stored, so there is still no manifest at all rather than a
  // partial one.
  EXPECT_FALSE(stored_pending_releases().has_value());
  EXPECT_FALSE(queued(MaintenanceTaskKind::Quarantine));
  // The failed task must not stay in the active list.
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

// Adding one to the largest uint64_t would wrap to 0 and make the newest manifest look like the
// oldest. The sequence stays at its maximum instead, and the republish still goes through.
TEST_F(DurableRetentionMaintenanceTest, SaturatedSequenceStaysAtTheTop) {
  DurableRuntimeTestSeam::set_pending_releases_sequence(*runtime, std::numeric_limits<uint64_t>::max());
  owe_release(seed, {"s1"});
  enqueue(MaintenanceTaskRequest::table_object_retention(seed));
  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(runtime->branch_parts().pending_releases_sequence, std::numeric_limits<uint64_t>::max());
  const auto stored = stored_pending_releases();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->sequence(), std::numeric_limits<uint64_t>::max());
  // The only plan was taken, so the manifest is written with no entries; an empty remainder does
  // not skip the write.
  EXPECT_TRUE(stored->entries().empty());
}

TEST_F(DurableRetentionMaintenanceTest, GlobalTaskWithAFreshCompleteProofDecidesAndQueuesASweep) {
  // Has to come before the run: with no snapshot in the manifest the same task is deferred and
  // queues no sweep.
  attest_checkpoint();
  const ObjectName stray = write_stray_table(seed, "unreachable");
  owe_release(other_branch(), {"o1"});
  enqueue(MaintenanceTaskRequest::retention(1));

  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::Retention);
  EXPECT_TRUE(notes_contain(*outcome, stray.text()));
  // Release notes come after the decided objects, so the single released name is the last entry.
  EXPECT_EQ(outcome->objects.back(), "branch-release:o1");
  // A global task takes every plan.
  EXPECT_TRUE(runtime->branch_parts().pending_release_plans.empty());
  EXPECT_TRUE(queued(MaintenanceTaskKind::Quarantine));
  EXPECT_TRUE(object_exists(stray));
}

// A deferral is a normal outcome and not an error, but unlike a completed task it leads to no
// sweep.
TEST_F(DurableRetentionMaintenanceTest, GlobalTaskWithoutACheckpointIsDeferredAndQueuesNoSweep) {
  enqueue(MaintenanceTaskRequest::retention(1));
  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_deferred()) << debug_string(*outcome);
  EXPECT_EQ(outcome->reason, std::optional<std::string_view>("retention proof is incomplete"));
  EXPECT_FALSE(queued(MaintenanceTaskKind::Quarantine));
}

TEST_F(DurableRetentionMaintenanceTest, UntrustedHealthRestsOnOpenFactsAndReadsNothing) {
  const RecoveryFault fault{"lost something", std::nullopt, 1};
  // Recorded before the task runs, since the health at that time decides whether the proof is read
  // at all.
  runtime->maintenance_queue().record_recovery_health(RecoveryHealth::degraded(1, {fault}));
  // Any read of the database manifest would now fail.
  write_object(ObjectLayout::database_manifest().value(), "garbage");
  enqueue(MaintenanceTaskRequest::retention(1));

  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_TRUE(outcome->is_deferred()) << debug_string(*outcome);
  EXPECT_EQ(outcome->reason, std::optional<std::string_view>("recovery health blocks retention"));
  EXPECT_FALSE(queued(MaintenanceTaskKind::Quarantine));
  // The health is still exactly the one recorded above, so the deferral added no fault of its own.
  EXPECT_EQ(runtime->recovery_health(), RecoveryHealth::degraded(1, {fault}));

  // A table-object task still decides, whatever the health.
  const ObjectName stray = write_stray_table(seed, "unreachable");
  // The database manifest still holds garbage, so this task reaches its outcome without a readable
  // one.
  enqueue(MaintenanceTaskRequest::table_object_retention(seed));
  auto tables = run_once();
  ASSERT_TRUE(tables.has_value()) << tables.error().to_string();
  EXPECT_FALSE(tables->is_failed()) << debug_string(*tables);
}

// The counterpart of the untrusted case: with healthy state the proof is read, and the same
// garbage gives an error instead of a deferral.
TEST_F(DurableRetentionMaintenanceTest, HealthyGlobalTaskFailsWhenTheManifestCannotBeRead) {
  write_object(ObjectLayout::database_manifest().value(), "garbage");
  enqueue(MaintenanceTaskRequest::retention(1));
  auto outcome = runtime->reclaim().run_next_retention_maintenance();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().reason(), "manifest service failed");
}

// Pruning goes through the same runner as retention, so this checks that the plan handling is tied
// to the task kind: the plan stays, the sequence stays 0 and no sweep is queued.
TEST_F(DurableRetentionMaintenanceTest, SnapshotPruningNeverTouchesReleasePlans) {
  attest_checkpoint();
  owe_release(seed, {"s1"});
  enqueue(MaintenanceTaskRequest::snapshot_pruning(1));
  auto outcome = run_once();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::SnapshotPruning);
  EXPECT_TRUE(outcome->is_completed()) << debug_string(*outcome);
  EXPECT_EQ(runtime->branch_parts().pending_release_plans.size(), 1u);
  EXPECT_EQ(runtime->branch_parts().pending_releases_sequence, 0u);
  EXPECT_FALSE(queued(MaintenanceTaskKind::Quarantine));

  // Zero is refused when the task runs, and the caller gets an error rather than an outcome.
  enqueue(MaintenanceTaskRequest::snapshot_pruning(0));
  auto zero = runtime->reclaim().run_next_retention_maintenance();
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().code(), "invalid_argument.lifecycle.config");
}

TEST(DurableRetentionOutcomeTest, ReleaseNotesFollowTheOutcomesNotes) {
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::Retention);
  outcome.objects = {"tables/x"};
  outcome.object_count = 1;
  // With no plans the outcome comes back unchanged, count included.
  EXPECT_EQ(append_released_table_names(outcome, {}), outcome);
  // Branch 2 stands before branch 1 on purpose: notes follow the order of the plans, not of the
  // branch ids. The count grows from 1 by three names to 4.
  const TakenReleasePlans plans = {branch::BranchReleasePlan::from_releasable_tables(branch_of(2), {"a", "b"}),
                                   branch::BranchReleasePlan::from_releasable_tables(branch_of(1), {"c"})};
  const MaintenanceOutcome appended = append_released_table_names(outcome, plans);
  EXPECT_EQ(appended.objects,
            (std::vector<std::string>{"tables/x", "branch-release:a", "branch-release:b", "branch-release:c"}));
  EXPECT_EQ(appended.object_count, 4u);
}

TEST(DurableRetentionOutcomeTest, GlobalMergeOrdersNotesPicksHealthAndDefersWhenBlocked) {
  const auto record = [](std::string_view name) {
    return LifecycleRetentionDecisionRecord{ObjectName::create(name).value(), LifecycleRetentionFamily::TableObjects,
                                            LifecycleRetentionDecision::Quarantine,
                                            LifecycleRetentionReason::Unreachable};
  };
  LifecycleSnapshotPruningOutcome pruning;
  pruning.pruned = {service::SnapshotObject{ObjectLayout::snapshot(1).value(), 1}};
  LifecycleRetentionOutcome delegated;
  // A decision without an object name adds no note. One pruned snapshot, one named delegated
  // record and one table record therefore give a count of 3, not 4.
  delegated.decisions = {LifecycleRetentionDecisionRecord{std::nullopt, LifecycleRetentionFamily::WalObjects,
                                                          LifecycleRetentionDecision::Defer,
                                                          LifecycleRetentionReason::WalDelegated},
                         record("tables/d")};
  LifecycleRetentionOutcome tables;
  tables.decisions = {record("tables/t")};
  // The only degraded health among the inputs at this point, so the merged outcome has to carry
  // it.
  const RecoveryHealth table_health = RecoveryHealth::degraded(2, {RecoveryFault{"t", std::nullopt, 9}});
  tables.recovery_health = table_health;

  MaintenanceOutcome merged = global_retention_maintenance_outcome(pruning, delegated, tables);
  EXPECT_TRUE(merged.is_completed());
  EXPECT_EQ(merged.kind, MaintenanceTaskKind::Retention);
  EXPECT_EQ(merged.objects, (std::vector<std::string>{ObjectLayout::snapshot(1).value().text(), "tables/d", "tables/t"}));
  EXPECT_EQ(merged.object_count, 3u);
  EXPECT_EQ(merged.recovery_health, table_health);

  // Differs from the table health in the fault's reason alone, so neither is more severe; on such
  // a tie the delegated health wins.
  const RecoveryHealth delegated_health = RecoveryHealth::degraded(2, {RecoveryFault{"d", std::nullopt, 9}});
  delegated.recovery_health = delegated_health;
  EXPECT_EQ(global_retention_maintenance_outcome(pruning, delegated, tables).recovery_health, delegated_health);

  // The defaults block nothing, so each case below names just the one part that does.
  struct BlockCase {
    std::string name;
    LifecycleSnapshotPruningStatus pruning = LifecycleSnapshotPruningStatus::Completed;
    LifecycleRetentionStatus delegated = LifecycleRetentionStatus::Proven;
    LifecycleRetentionStatus tables = LifecycleRetentionStatus::Proven;
  };
  const std::vector<BlockCase> blocks = {
      {"pruning", LifecycleSnapshotPruningStatus::HealthBlocked},
      {"delegated", LifecycleSnapshotPruningStatus::Completed, LifecycleRetentionStatus::ProofIncomplete},
      {"tables", LifecycleSnapshotPruningStatus::Completed, LifecycleRetentionStatus::Proven,
       LifecycleRetentionStatus::HealthBlocked},
  };
  for (const BlockCase& c : blocks) {
    SCOPED_TRACE(c.name);
    // All three statuses are set in every round, so a block from the previous case does not carry
    // over.
    pruning.status = c.pruning;
    delegated.status = c.delegated;
    tables.status = c.tables;
    merged = global_retention_maintenance_outcome(pruning, delegated, tables);
    EXPECT_TRUE(merged.is_deferred());
    // The reason is the same whichever part blocks, even when that part reports blocked health.
    EXPECT_EQ(merged.reason, std::optional<std::string_view>("retention proof is incomplete"));
    EXPECT_EQ(merged.reason_class, std::optional(MaintenanceReasonClass::Deferral));
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
