// Explicit maintenance operations of an opened durable directory: rotation
// under a short budget, a flush that writes its table and manifest (and one
// that finds the publish slot busy), compaction drains and the sweep they
// queue, checkpoints and the snapshot id that follows, retention proofs,
// snapshot pruning and the reclaim sweep of one branch, and the refusal of
// every operation once the runtime is no longer open.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace {


// Runs explicit maintenance calls against a runtime on a real temporary directory and checks both
// the returned report and the state left behind. Each test opens the runtime once, commits rows,
// and usually rotates and flushes them before the operation it is about. Operations that cannot
// proceed for now mostly return a value with an empty or deferred outcome, so the tests look
// inside the result and not just at has_value(). Follow-up work lands in the maintenance queue,
// where tests count it or run it by task id. State is observed through branch state, the queue,
// point reads and files on disk.
constexpr std::string_view kNotOpen = "operation is not admitted in current lifecycle state";

// Each request keeps one snapshot and allows degraded health, so a proof that is still blocked on
// health was blocked in spite of that flag.
LifecycleRetentionRequest retention_request(LifecycleRetentionScope scope) {
  return LifecycleRetentionRequest{.keep_latest_snapshots = 1, .scope = scope, .allow_degraded_health = true};
}

class DurableExplicitMaintenanceTest : public ::testing::Test {
 protected:
  // Without a budget the plan's own configuration stands. Called once per test, before any other
  // helper, since those use the runtime and the seed branch id set here.
  void open(std::optional<StorageRuntimeBudget> budget = std::nullopt) {
    StorageOpenPlan plan = test::durable_open::durable_plan();
    if (budget) plan.config = plan.config.with_storage_budget(*budget).value();
    auto opened = test::durable_open::open_runtime_at(dir.path(), LifecycleDurableLocalOpenRequest::for_plan(plan, 4096));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
  }

  // The key is built from the batch's branch, not from the seed, so a row for another branch
  // carries that branch's byte.
  void commit(std::string_view key, std::string_view value = "v", std::optional<core::BranchId> branch = std::nullopt) {
    commit::CommitBatch batch;
    batch.branch_id = branch.value_or(seed);
    batch.durability = storage::commit::CommitDurability::Standard;
    batch.mutations.push_back(commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, batch.branch_id.bytes()[0]),
                                                std::vector<uint8_t>(value.begin(), value.end())});
    auto committed = runtime->commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  // Names no frozen memtable and leaves the choice to the flush. The same request can therefore be
  // repeated, also when nothing is frozen.
  FlushFrozenRequest flush_request() const {
    return FlushFrozenRequest{.frozen_index = std::nullopt,
                              .table_identity_seed = "explicit-flush",
                              .table_object_id = "explicit-flush",
                              .branch_id = seed,
                              .level = 0};
  }

  // Commits `keys`, rotates and flushes them into one level-0 table.
  void flushed_table(std::initializer_list<std::string_view> keys) {
    // All keys are committed before the one rotation, so they share a memtable, together with
    // anything the test had left in the active one.
    for (std::string_view key : keys) commit(key);
    ASSERT_TRUE(runtime->explicit_maintenance().rotate_active_for_flush(seed).has_value());
    auto flushed = runtime->explicit_maintenance().flush_frozen(flush_request());
    ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
    // A flush that found the slot busy also returns a value, but with no tables; this makes sure a
    // table was really written.
    ASSERT_FALSE(flushed->tables.empty());
  }

  // The branch must exist in the catalog, as the lookup is dereferenced directly.
  const branch::BranchLocalState& state_of(const core::BranchId& branch) {
    return **runtime->branch_catalog().branch_state(branch);
  }
  const branch::BranchLocalState& seed_state() { return state_of(seed); }

  // Returns a count and not a flag, so that a task queued twice would show as 2. Tasks already
  // running are not included.
  size_t queued_of(const MaintenanceTaskRequest& request) {
    size_t count = 0;
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) count += task.request == request;
    return count;
  }

  void enqueue_request(const MaintenanceTaskRequest& request) {
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    ASSERT_TRUE(receipt.has_value()) << receipt.error().to_string();
  }

  // Looks on disk directly, past the runtime, so it proves the file itself and not what the
  // runtime believes. The backend's suffix is part of the file name.
  bool object_file(const std::string& name) {
    return std::filesystem::exists(dir / (name + std::string(backend::local_fs::kObjectSuffix)));
  }

  // Declared before the runtime so that it is destroyed after it.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

// Rotation has to fit the active memtable into the frozen pool. The test covers the two answers
// when it does not fit, which differ by whether the branch already has something frozen to flush.
TEST_F(DurableExplicitMaintenanceTest, RotationUnderAShortBudgetFlushesWhatIsFrozenOrFails) {
  // A 1400-byte frozen pool: one memtable of a 600-byte row (with its
  // commit's timeline pair) fits, a second does not.
  open(StorageRuntimeBudget::from_parts(64ull << 20, 0, 8ull << 20, 4096, 1400, 1 << 16, 8ull << 20, 1, 64, 8, 64)
           .value());
  // Nothing frozen to make room: the budget's refusal is returned.
  commit("big", std::string(1500, 'y'));
  // The value of 1500 bytes alone exceeds the pool of 1400, so no flush could ever make room for
  // it.
  auto refused = runtime->explicit_maintenance().rotate_active_for_flush(seed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::StorageBudgetExceeded);
  EXPECT_TRUE(seed_state().frozen().empty());

  // Short again, but something is frozen: success without rotating.
  const core::BranchId other = test::durable_open::other_branch();
  // A second branch is needed because the seed's active memtable still holds the oversized row and
  // would be refused again.
  ASSERT_TRUE(runtime->branch_operations().create_branch(other, 1, std::nullopt).has_value());
  commit("a", std::string(600, 'x'), other);
  ASSERT_TRUE(runtime->explicit_maintenance().rotate_active_for_flush(other).has_value());
  ASSERT_EQ(state_of(other).frozen().size(), 1u);
  commit("b", std::string(600, 'x'), other);
  // Success here means there is something to flush, not that "b" was frozen. The two checks below
  // tell the cases apart: still one frozen memtable, and "b" still active.
  ASSERT_TRUE(runtime->explicit_maintenance().rotate_active_for_flush(other).has_value());
  EXPECT_EQ(state_of(other).frozen().size(), 1u);
  EXPECT_EQ(state_of(other).active().facts().row_count, 1u);

  // An unknown branch is the commit runtime's refusal.
  auto unknown = runtime->explicit_maintenance().rotate_active_for_flush(test::branch(0x77));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().reason(), "commit runtime failed");
}

// The same frozen memtable meets two obstacles in turn and must come through each untouched, so
// that the last flush can still write it.
TEST_F(DurableExplicitMaintenanceTest, FlushWritesTablesAndManifestUnlessThePublishSlotIsBusy) {
  open();
  commit("k1");
  commit("k2");
  ASSERT_TRUE(runtime->explicit_maintenance().rotate_active_for_flush(seed).has_value());
  ASSERT_EQ(seed_state().frozen().size(), 1u);

  {
    // Holds the branch's publish slot until the end of this block. Were it held longer, the later
    // flushes would find the slot busy too.
    std::optional<BranchPublishGuard> held = runtime->commits().try_acquire_branch_publish_guard(seed);
    ASSERT_TRUE(held.has_value());
    auto busy = runtime->explicit_maintenance().flush_frozen(flush_request());
    ASSERT_TRUE(busy.has_value()) << busy.error().to_string();
    // A busy slot is reported as success without tables or install report, and the memtable stays
    // frozen for a later try.
    EXPECT_TRUE(busy->tables.empty());
    EXPECT_FALSE(busy->install_report.has_value());
    EXPECT_EQ(busy->branch_id, seed);
    EXPECT_EQ(seed_state().frozen().size(), 1u);
    EXPECT_EQ(seed_state().own_tables().table_count(), 0u);
  }

  // Rows a write group applied above the visible version stay in memory
  // until the group publishes them.
  const uint64_t visible = runtime->commit_parts().visible.current_visible().get();
  // The lowest version above the visible one is enough to hold the flush back.
  DurableRuntimeTestSeam::note_group_rows_applied(*runtime, seed, core::CommitVersion(visible + 1));
  auto in_flight = runtime->explicit_maintenance().flush_frozen(flush_request());
  ASSERT_TRUE(in_flight.has_value()) << in_flight.error().to_string();
  EXPECT_TRUE(in_flight->tables.empty());
  EXPECT_EQ(seed_state().frozen().size(), 1u);
  // Must come before the next flush, which would otherwise come back empty for the same reason.
  DurableRuntimeTestSeam::forget_group_rows_applied(*runtime);

  // Keeps the cache preheat from starting, so that it can be seen as pending but not active after
  // the flush.
  DurableRuntimeTestSeam::hold_back_cache_preheat(*runtime);
  auto flushed = runtime->explicit_maintenance().flush_frozen(flush_request());
  ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
  EXPECT_TRUE(flushed->maintenance_outcome().is_completed()) << debug_string(*flushed);
  // Two rows, each with its commit's timeline pair.
  EXPECT_EQ(flushed->rows, 6u);
  EXPECT_TRUE(seed_state().frozen().empty());
  EXPECT_EQ(seed_state().own_tables().table_count(), 1u);
  // Both the manifest and the table it names must be on disk, not just in the branch state.
  EXPECT_TRUE(object_file("tables/" + core::to_string(seed) + "/manifest"));
  ASSERT_TRUE(flushed->tables[0].object.has_value());
  EXPECT_TRUE(object_file(flushed->tables[0].object->text()));
  EXPECT_TRUE(runtime->cache_preheat().pending());
  EXPECT_FALSE(runtime->cache_preheat().active());
  EXPECT_TRUE(runtime->recovery_health().is_healthy());
  // The slot was given back.
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());

  // Nothing frozen: an empty outcome.
  auto nothing = runtime->explicit_maintenance().flush_frozen(flush_request());
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->tables.empty());
}

// A sweep is worth queuing when tables were replaced, so the test compares the queue after an idle
// drain, a deferred one and one that rewrote.
TEST_F(DurableExplicitMaintenanceTest, CompactionQueuesOneSweepOnlyWhenItReplacedTables) {
  open();
  auto drain = LifecycleCompactionDrainRequest::create(seed, "explicit-compaction");
  ASSERT_TRUE(drain.has_value()) << drain.error().to_string();
  const MaintenanceTaskRequest sweep = MaintenanceTaskRequest::table_object_retention(seed);

  // Nothing to compact: no sweep.
  auto idle = runtime->explicit_maintenance().compact_branch_tables_to_fixed_point(*drain);
  ASSERT_TRUE(idle.has_value()) << idle.error().to_string();
  EXPECT_EQ(idle->rewrites, 0u);
  EXPECT_EQ(queued_of(sweep), 0u);

  // The two tables overlap in "c". Commits run a=1, c=2, b=3, c=4, so the merged table has to
  // answer "c" with version 4.
  flushed_table({"a", "c"});
  flushed_table({"b", "c"});
  ASSERT_EQ(seed_state().own_tables().table_count(), 2u);

  {
    // Blocks the drain as a publish in progress would; released at the end of the block so the
    // next drain can run.
    std::optional<BranchPublishGuard> held = runtime->commits().try_acquire_branch_publish_guard(seed);
    auto busy = runtime->explicit_maintenance().compact_branch_tables_to_fixed_point(*drain);
    ASSERT_TRUE(busy.has_value()) << busy.error().to_string();
    // The deferral is an ordinary result with a reason. It still reports the current layout, and
    // it queues no sweep because nothing was replaced.
    EXPECT_EQ(busy->operations, 0u);
    EXPECT_EQ(busy->deferral_reason, std::optional<std::string_view>("table manifest publish slot is busy for this branch"));
    EXPECT_EQ(busy->final_source_layout, seed_state().source_layout());
    EXPECT_TRUE(busy->maintenance_outcome().is_deferred());
    EXPECT_EQ(seed_state().own_tables().table_count(), 2u);
    EXPECT_EQ(queued_of(sweep), 0u);
  }

  auto drained = runtime->explicit_maintenance().compact_branch_tables_to_fixed_point(*drain);
  ASSERT_TRUE(drained.has_value()) << drained.error().to_string();
  EXPECT_GT(drained->rewrites, 0u) << debug_string(*drained);
  EXPECT_EQ(queued_of(sweep), 1u);
  // The guard taken for this check is a temporary and is given back at the end of the statement.
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());
  EXPECT_EQ(seed_state().own_tables().table_count(), 1u);
  // Every key still reads after the rewrite, "c" at its newer version.
  auto view = runtime->read_view_for_branch(seed);
  ASSERT_TRUE(view.has_value());
  for (std::string_view key : {"a", "b", "c"}) {
    auto found = branch::read_point(*view, test::pkey(key, "default", 0x20, seed.bytes()[0]),
                                    branch::BranchReadBound::latest());
    ASSERT_TRUE(found.has_value() && found->has_value()) << key;
    if (key == "c") {
      EXPECT_EQ((*found)->row.commit_version.get(), 4u);
    }
  }
}

TEST_F(DurableExplicitMaintenanceTest, CheckpointAdvancesTheSnapshotIdAndStalesTheCoverage) {
  open();
  commit("k1");
  // The rotation in here also takes "k1", which was still active, so both keys end up in the table
  // and "k3" is the one row outside it.
  flushed_table({"k2"});
  commit("k3");
  // A fresh runtime starts at 1; starting at 7 shows that the checkpoint uses the stored next id.
  DurableRuntimeTestSeam::set_next_checkpoint_snapshot_id(*runtime, 7);
  // The coverage must be current beforehand, or finding it stale after the checkpoint would say
  // nothing about the checkpoint.
  ASSERT_FALSE(runtime->checkpoint_schedule().coverage().stale());

  auto checkpointed = runtime->explicit_maintenance().checkpoint_for_explicit_maintenance(seed, false);
  ASSERT_TRUE(checkpointed.has_value()) << checkpointed.error().to_string();
  EXPECT_EQ(checkpointed->status, LifecycleCheckpointStatus::Completed);
  EXPECT_EQ(checkpointed->snapshot_id, std::optional<uint64_t>(7));
  // The flushed table is named by the published manifest: only the row
  // outside it goes into the snapshot.
  EXPECT_EQ(checkpointed->row_count, 1u);
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 8u);
  EXPECT_TRUE(runtime->checkpoint_schedule().coverage().stale());
  // The next reader reloads the coverage from the database manifest: the
  // checkpoint covers every visible version.
  auto coverage = runtime->commits().current_durable_coverage();
  ASSERT_TRUE(coverage.has_value()) << coverage.error().to_string();
  // The reloaded coverage equals the checkpoint's watermark, and loading it clears the stale mark.
  EXPECT_EQ(*coverage, checkpointed->snapshot_watermark);
  EXPECT_FALSE(runtime->checkpoint_schedule().coverage().stale());

  // Nothing new visible is still a checkpoint of the same rows under the next id.
  auto again = runtime->explicit_maintenance().checkpoint_for_explicit_maintenance(seed, false);
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // The first checkpoint used 7, this one uses 8 and leaves 9, so an id is spent even when no new
  // row came in.
  EXPECT_EQ(again->snapshot_id, std::optional<uint64_t>(8));
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 9u);
}

TEST_F(DurableExplicitMaintenanceTest, SnapshotPruningKeepsTheLiveSnapshotAndNeedsATrustedProof) {
  open();
  commit("k1");
  ASSERT_TRUE(runtime->explicit_maintenance().checkpoint_for_explicit_maintenance(seed, false).has_value());
  commit("k2");
  // The two checkpoints get ids 1 and 2, which the pruning checks rely on.
  ASSERT_TRUE(runtime->explicit_maintenance().checkpoint_for_explicit_maintenance(seed, false).has_value());

  auto global = runtime->explicit_maintenance().prove_retention(retention_request(LifecycleRetentionScope::global()));
  ASSERT_TRUE(global.has_value()) << global.error().to_string();
  EXPECT_EQ(global->status, LifecycleRetentionStatus::Proven) << debug_string(*global);
  // One of two snapshots is beyond the one to keep. The proof only counts it; snapshot 1 is still
  // there for the pruning call to delete.
  EXPECT_EQ(global->prune_count, 1u);

  auto pruned =
      runtime->explicit_maintenance().prune_snapshots(retention_request(LifecycleRetentionScope::snapshot_objects()));
  ASSERT_TRUE(pruned.has_value()) << pruned.error().to_string();
  ASSERT_EQ(pruned->pruned.size(), 1u) << debug_string(*pruned);
  EXPECT_EQ(pruned->pruned[0].snapshot_id, 1u);
  ASSERT_EQ(pruned->retained.size(), 1u);
  EXPECT_EQ(pruned->retained[0].snapshot_id, 2u);
  EXPECT_TRUE(pruned->maintenance_outcome().is_completed());

  // Health that may not be trusted: the proof rests on the facts recorded at
  // open and is blocked, so nothing is deleted though snapshot 2 is now old.
  commit("k3");
  ASSERT_TRUE(runtime->explicit_maintenance().checkpoint_for_explicit_maintenance(seed, false).has_value());
  // Recorded after snapshot 3 was written, so there is something to prune and health is what stops
  // it.
  runtime->maintenance_queue().record_recovery_health(
      RecoveryHealth::degraded(0, {RecoveryFault{"lost", std::nullopt, 1}}));
  auto untrusted =
      runtime->explicit_maintenance().prune_snapshots(retention_request(LifecycleRetentionScope::snapshot_objects()));
  ASSERT_TRUE(untrusted.has_value()) << untrusted.error().to_string();
  // Blocked health is a status in a normal result, and its outcome is deferred, not failed.
  EXPECT_EQ(untrusted->status, LifecycleSnapshotPruningStatus::HealthBlocked);
  EXPECT_TRUE(untrusted->pruned.empty());
  EXPECT_TRUE(untrusted->maintenance_outcome().is_deferred());
  auto listed = runtime->services().snapshots.list_snapshots();
  ASSERT_TRUE(listed.has_value());
  // Snapshots 2 and 3 both remain; a pruning that went ahead would have left one.
  EXPECT_EQ(listed->size(), 2u);
  auto blocked = runtime->explicit_maintenance().prove_retention(retention_request(LifecycleRetentionScope::global()));
  ASSERT_TRUE(blocked.has_value());
  EXPECT_EQ(blocked->status, LifecycleRetentionStatus::HealthBlocked);
  EXPECT_EQ(blocked->prune_count, 0u);
}

TEST_F(DurableExplicitMaintenanceTest, ReclaimQueuesAQuarantineTaskOnlyForUnreachableObjects) {
  open();
  flushed_table({"a"});
  const auto request = retention_request(LifecycleRetentionScope::table_objects(seed));
  auto clean = runtime->explicit_maintenance().prove_retention(request);
  ASSERT_TRUE(clean.has_value()) << clean.error().to_string();
  EXPECT_EQ(clean->status, LifecycleRetentionStatus::Proven) << debug_string(*clean);
  // The live table is reachable, so a proven result alone does not queue a quarantine task.
  EXPECT_EQ(queued_of(MaintenanceTaskRequest::quarantine()), 0u);

  // A table object nothing refers to.
  const ObjectName orphan = ObjectLayout::table_object(core::to_string(seed), 0, "orphan").value();
  ASSERT_TRUE(runtime->services().backend.write_object(orphan, format::Bytes(32, 1)).has_value());
  auto found = runtime->explicit_maintenance().prove_retention(request);
  ASSERT_TRUE(found.has_value()) << found.error().to_string();
  bool orphan_decided = false;
  for (const LifecycleRetentionDecisionRecord& record : found->decisions) {
    // Collected over all records, because the live table may have a record as well and the order
    // is not assumed.
    orphan_decided |= record.object == orphan;
  }
  EXPECT_TRUE(orphan_decided) << debug_string(*found);
  EXPECT_EQ(queued_of(MaintenanceTaskRequest::quarantine()), 1u);
  // Decided only: the object is still where it was.
  EXPECT_TRUE(object_file(orphan.text()));
}

TEST_F(DurableExplicitMaintenanceTest, UnreachableObjectsGoFromReclaimThroughQuarantineToPurge) {
  open();
  flushed_table({"live"});
  std::vector<ObjectName> strays;
  // One more than the 32 objects a single quarantine task moves here, so that exactly one is left
  // over.
  for (int i = 0; i < 33; ++i) {
    char id[16];
    // Two digits keep the names equally long; "stray-32" and its terminator take 9 of the 16
    // bytes.
    std::snprintf(id, sizeof id, "stray-%02d", i);
    strays.push_back(ObjectLayout::table_object(core::to_string(seed), 0, id).value());
    ASSERT_TRUE(runtime->services().backend.write_object(strays.back(), format::Bytes(32, 1)).has_value());
  }
  ASSERT_TRUE(runtime->explicit_maintenance()
                  .prove_retention(retention_request(LifecycleRetentionScope::table_objects(seed)))
                  .has_value());
  const MaintenanceTaskRequest quarantine = MaintenanceTaskRequest::quarantine();
  const MaintenanceTaskRequest purge = MaintenanceTaskRequest::purge_quarantine(seed);
  const MaintenanceTaskRequest retention = MaintenanceTaskRequest::table_object_retention(seed);
  ASSERT_EQ(queued_of(quarantine), 1u);
  // Finds the id at the moment of use, since a request queued again need not have its earlier id.
  // Returns 0 when no such task is queued.
  auto task_id = [&](const MaintenanceTaskRequest& request) -> uint64_t {
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      if (task.request == request) return task.id;
    }
    return 0;
  };

  // A reader still holds a replaced view: nothing moves, nothing follows.
  {
    branch::SharedBranchReadView held = branch::load_from_registry(*runtime->branch_views(), seed);
    ASSERT_NE(held, nullptr);
    // Replaces the published views, which makes the held one a retired view. A reader may still
    // reach old tables through it, so the sweep has to wait.
    runtime->republish_all_branch_snapshots();
    auto deferred = runtime->reclaim().run_quarantine_maintenance_task(task_id(quarantine));
    ASSERT_TRUE(deferred.has_value() && deferred->has_value()) << deferred.error().to_string();
    EXPECT_TRUE((*deferred)->is_deferred());
    EXPECT_EQ((*deferred)->reason,
              std::optional<std::string_view>("table-object sweep deferred: retired read view still held"));
    EXPECT_EQ(queued_of(purge), 0u);
    for (const ObjectName& stray : strays) EXPECT_TRUE(object_file(stray.text()));
  }

  // The view is gone: 32 move, the 33rd waits for the retention task queued for it.
  enqueue_request(quarantine);
  auto moved = runtime->reclaim().run_quarantine_maintenance_task(task_id(quarantine));
  ASSERT_TRUE(moved.has_value() && moved->has_value()) << moved.error().to_string();
  EXPECT_TRUE((*moved)->is_completed()) << debug_string(**moved);
  EXPECT_EQ((*moved)->unit_count, 32u);
  size_t left = 0;
  // Adds 1 for each stray still in place: 33 less the 32 moved leaves 1.
  for (const ObjectName& stray : strays) left += object_file(stray.text());
  EXPECT_EQ(left, 1u);
  // The move leads to two follow-ups: a purge for what is now in quarantine and a retention task
  // for the stray left behind.
  EXPECT_EQ(queued_of(purge), 1u);
  EXPECT_EQ(queued_of(retention), 1u);
  const auto& facts = runtime->services().facts;
  auto listed = runtime->services().quarantine.load_inventory(seed, facts.database_id, facts.codec_id);
  ASSERT_TRUE(listed.has_value());
  // The inventory must list all 32 moved objects, as the purge below is expected to work off the
  // same number.
  EXPECT_EQ(listed->inventory.entries().size(), 32u);

  auto purged = runtime->reclaim().run_purge_maintenance_task(task_id(purge));
  ASSERT_TRUE(purged.has_value() && purged->has_value()) << purged.error().to_string();
  EXPECT_TRUE((*purged)->is_completed()) << debug_string(**purged);
  EXPECT_EQ((*purged)->unit_count, 32u);
  listed = runtime->services().quarantine.load_inventory(seed, facts.database_id, facts.codec_id);
  // Purged objects leave the inventory too, so a later purge would not meet them again.
  EXPECT_TRUE(listed->inventory.entries().empty());
  // The live table was never touched.
  auto view = runtime->read_view_for_branch(seed);
  ASSERT_TRUE(view.has_value());
  auto found = branch::read_point(*view, test::pkey("live", "default", 0x20, seed.bytes()[0]),
                                  branch::BranchReadBound::latest());
  ASSERT_TRUE(found.has_value() && found->has_value());
}

TEST_F(DurableExplicitMaintenanceTest, EveryOperationRefusesARuntimeThatIsNotOpen) {
  open();
  commit("k");
  ASSERT_TRUE(runtime->close().has_value());
  auto drain = LifecycleCompactionDrainRequest::create(seed, "explicit-compaction").value();
  // Reduces results of different types to an optional error, so they fit in one table; nullopt
  // means the call succeeded.
  auto error_of = [](const auto& result) -> std::optional<LifecycleError> {
    if (result.has_value()) return std::nullopt;
    return result.error();
  };
  // Every call has run by the time the table is complete, so one unexpected success does not keep
  // the others from being tried.
  const std::vector<std::pair<std::string_view, std::optional<LifecycleError>>> refused = {
      {"rotate", error_of(runtime->explicit_maintenance().rotate_active_for_flush(seed))},
      {"flush", error_of(runtime->explicit_maintenance().flush_frozen(flush_request()))},
      {"compaction", error_of(runtime->explicit_maintenance().compact_branch_tables_to_fixed_point(drain))},
      {"checkpoint", error_of(runtime->explicit_maintenance().checkpoint_for_explicit_maintenance(seed, false))},
      {"retention",
       error_of(runtime->explicit_maintenance().prove_retention(retention_request(LifecycleRetentionScope::global())))},
      {"reclaim", error_of(runtime->explicit_maintenance().prove_retention(
                      retention_request(LifecycleRetentionScope::table_objects(seed))))},
      {"pruning", error_of(runtime->explicit_maintenance().prune_snapshots(
                      retention_request(LifecycleRetentionScope::snapshot_objects())))},
  };
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), "failed_precondition.lifecycle.state");
    EXPECT_EQ(error->reason(), kNotOpen);
  }
  // The refused checkpoint did not use up a snapshot id.
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 1u);
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
