// Raising the flush watermark in background turns on an opened durable
// directory: the candidate rules, the off-lock proof over real tables, the
// checkpoint-covered shortcut, the coverage path with its apply step, and
// every way a proof goes stale between capture and apply.
#include <gtest/gtest.h>

#include "../flush_coverage_fixture.h"
#include "durable_selection_fixture.h"
#include "storage/lifecycle/durable/durable_background_build.h"
#include "storage/lifecycle/durable/durable_flush_watermark_coverage.h"
#include "storage/lifecycle/durable_branch_operations.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using morvex::testing::kCoverageBranch;
using morvex::testing::manifest_for;
using morvex::testing::owned;
using test::durable_selection::DurableSelectionTest;

// --- the candidate list and the off-lock proof, over real tables ---

TEST(FlushWatermarkCandidates, DistinctTableVersionsAboveTheFloorUpToVisibleLargestFirst) {
  branch::BranchLevels levels(2);
  // Versions 9, 7, 7, 5 and 3 spread over two levels. The two tables at version 7 are there to
  // show that a version held by several tables is listed once.
  levels[0] = {owned("t9", {9}), owned("t7a", {7}), owned("t7b", {7}), owned("t5", {5})};
  levels[1] = {owned("t3", {3}, 1)};
  const auto manifest = manifest_for(kCoverageBranch, 1, levels);
  // The floor is exclusive and the visible bound cuts from above: with floor 3 and visible 8,
  // version 9 is not yet visible and 3 is already durable, which leaves 7 and 5, largest first.
  EXPECT_EQ(flush_watermark_candidates_from_manifest(manifest, 3, 8), (std::vector<uint64_t>{7, 5}));
  // With floor 0 the version from level 1 is listed as well, so the candidates come from the whole
  // manifest and not from level 0 alone.
  EXPECT_EQ(flush_watermark_candidates_from_manifest(manifest, 0, 100), (std::vector<uint64_t>{9, 7, 5, 3}));
  // The largest table version equals the floor, so nothing is left to raise the watermark to.
  EXPECT_TRUE(flush_watermark_candidates_from_manifest(manifest, 9, 100).empty());
}

// The floor is the larger of the snapshot watermark and the flushed-through version, with a
// missing one counting as 0. The health epoch is a number only for health that still allows a
// proof, and empty otherwise.
TEST(FlushWatermarkCandidates, DurableFloorAndHealthEpoch) {
  struct Case {
    std::optional<uint64_t> snapshot, flushed;
    uint64_t floor;
  };
  // Both orders of the two watermarks are tried, 4 with 6 and 8 with 6, so a rule that simply
  // preferred one field would fail one of them.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 0}, Case{4, std::nullopt, 4}, Case{std::nullopt, 6, 6},
                        Case{4, 6, 6}, Case{8, 6, 8}}) {
    service::DatabaseManifest manifest;
    manifest.snapshot_watermark = c.snapshot;
    manifest.flushed_through_commit_id = c.flushed;
    EXPECT_EQ(flush_watermark_durable_floor(manifest), c.floor);
  }
  const RecoveryFault fault{"f", std::nullopt, 10};
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::healthy()), 1u);
  // Degraded at level 2 without faults gives the same epoch as healthy, 1, while three faults give
  // 3. The epoch is therefore never 0 in these cases.
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::degraded(2, {})), 1u);
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::degraded(2, {fault, fault, fault})), 3u);
  // Below level 2 a single fault is enough to leave no epoch, and without an epoch no flush proof
  // can be made.
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::degraded(1, {fault})), std::nullopt);
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::degraded(0, {fault})), std::nullopt);
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::single_fault(fault)), std::nullopt);
}

// Inputs over tables holding one row per listed version (own level 0).
FlushWatermarkCoverageInputs inputs_over(const std::vector<std::vector<uint64_t>>& tables, uint64_t requested,
                                         uint64_t floor, std::optional<uint64_t> unflushed,
                                         core::BranchId manifest_branch = kCoverageBranch) {
  branch::BranchLevels levels(1);
  int n = 0;
  for (const auto& versions : tables) levels[0].push_back(owned("t" + std::to_string(n++), versions));
  auto layout = std::make_shared<branch::BranchLayout>(branch::BranchLayout{levels});
  auto manifest = manifest_for(manifest_branch, 4, levels);
  // The visible bound of 1000 lies far above every version used here, so the list is limited by
  // the floor alone. The requested version does not shorten it, which lets prove() fall back to
  // other candidates.
  auto candidates = flush_watermark_candidates_from_manifest(manifest, floor, 1000);
  // Layout and manifest are built from the same levels, so they agree unless a caller passes
  // another manifest_branch. The coverage branch stays kCoverageBranch, and that mismatch is what
  // the last check of the proof test relies on.
  return FlushWatermarkCoverageInputs{MaintenanceTask{}, requested, std::move(candidates), std::move(manifest),
                                      floor, 1, kCoverageBranch, std::move(layout), {}, unflushed};
}

// A candidate is provable when the tables hold every version above the floor up to it and it lies
// below the smallest unflushed version. The requested version is tried first, then the listed ones
// from the largest down.
TEST(FlushWatermarkCoverageProof, PicksTheRequestedElseTheLargestProvableCandidate) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint64_t>> tables;
    uint64_t requested;
    uint64_t floor;
    std::optional<uint64_t> unflushed;
    std::optional<uint64_t> proven;
  };
  // In the gap case with tables 1, 2 and 4, candidate 4 fails because version 3 is in no table, so
  // 2 is proven. With floor 3 only version 4 itself has to be found, and 4 is proven. With
  // unflushed bound 3, candidates 4 and 3 are both refused although their tables exist, which
  // leaves 2.
  const Case cases[] = {
      {"requested provable", {{1, 2}, {3}}, 3, 0, std::nullopt, 3},
      {"requested beyond the tables: largest listed", {{1, 2}, {3}, {4}}, 9, 0, std::nullopt, 4},
      {"a gap above the floor caps the proof below it", {{1}, {2}, {4}}, 9, 0, std::nullopt, 2},
      {"the floor closes the gap", {{1}, {2}, {4}}, 9, 3, std::nullopt, 4},
      {"a candidate equal to the unflushed bound is refused", {{1}, {2}, {3}, {4}}, 9, 0, 3, 2},
      {"at the floor there is nothing left to prove", {{1}, {2}}, 2, 2, std::nullopt, 2},
      {"only memtable rows", {{1}, {2}}, 2, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No runtime takes part here: prove() works on the captured inputs alone, which is what allows
    // it to run without the lock.
    const auto proven = inputs_over(c.tables, c.requested, c.floor, c.unflushed).prove();
    ASSERT_EQ(proven.has_value(), c.proven.has_value());
    if (!proven) continue;
    EXPECT_EQ(proven->candidate, *c.proven);
    EXPECT_EQ(proven->proof.candidate(), *c.proven);
    // 4 is the number inputs_over gives to manifest_for. The proof carries it along so that the
    // apply step can tell whether the manifest has changed since the capture.
    EXPECT_EQ(proven->proof.manifest_epoch(), 4u);
  }
  // A manifest of another branch proves nothing.
  EXPECT_FALSE(inputs_over({{1}, {2}}, 2, 0, std::nullopt, test::branch(0x33)).prove().has_value());
}

// --- the selector and the apply step on an opened directory ---

class DurableFlushWatermarkTest : public DurableSelectionTest {
 public:
  // Commits `versions` single-row commits to the seed, flushed into one table.
  void flushed_commits(int count) {
    // On a fresh directory the commits take versions 1 to `count`, which is why the tests below
    // can write versions as plain numbers: flushed_commits(2) and one more commit leave version 3
    // in the memtable.
    for (int i = 0; i < count; ++i) commit(seed);
    flush(seed);
  }

  // The outer layer of the result holds an error, the inner one is empty when no such task is
  // queued. A step that is there carries either a finished outcome or inputs that still need a
  // proof and an apply.
  DurableBackgroundStepResult select() { return runtime->start_next_background_flush_watermark_maintenance(); }

  // Runs a coverage step the way a drain round does: proof off the lock, then apply.
  MaintenanceOutcome prove_and_apply(DurableBackgroundStepResult step) {
    // The step must hold coverage inputs: a step that the selector already finished has none to
    // take. ASSERT macros return void and so cannot be used in a function that returns an outcome.
    EXPECT_TRUE(step.has_value() && step->has_value());
    EXPECT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::FlushWatermarkCoverage);
    auto inputs = (*step)->take_flush_watermark_coverage();
    auto applied = runtime->apply_flush_watermark_coverage(*inputs, inputs->prove());
    EXPECT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_TRUE(applied->has_value());
    return **applied;
  }
};

TEST_F(DurableFlushWatermarkTest, CoveragePathProvesOffTheLockAndPersistsUnderIt) {
  flushed_commits(3);
  // Without a snapshot watermark every task takes the coverage path.
  ASSERT_FALSE(database_manifest().snapshot_watermark.has_value());
  const uint64_t id = enqueue(flush_watermark(visible()));
  auto step = select();
  ASSERT_TRUE(step.has_value() && step->has_value());
  ASSERT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::FlushWatermarkCoverage);
  // Still queued while it is proven: a larger request merges into it.
  EXPECT_TRUE(queued(id));
  // Selecting does not start the task. It becomes active only in the apply step, so a proof that
  // is dropped leaves nothing to roll back in the executor.
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());

  // Reading the coverage before the apply fills the cache, so the stale check further down shows
  // that the apply invalidated a loaded value and not that none was ever loaded.
  ASSERT_TRUE(runtime->current_durable_coverage().has_value());
  const MaintenanceOutcome outcome = prove_and_apply(std::move(step));
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(outcome.task_id, id);
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 3u);
  // The cached coverage is stale and the next reader reloads it.
  EXPECT_TRUE(runtime->durable_coverage_watermark().stale());
  auto reloaded = runtime->current_durable_coverage();
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(*reloaded, core::CommitVersion(3));
  // The apply both started and finished the task, so it is neither queued nor active any more.
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableFlushWatermarkTest, UnprovableRequestFallsBackToTheLargestListedCandidate) {
  flushed_commits(2);
  commit(seed);  // version 3 stays in the memtable
  // Version 3 is requested but equals the smallest memtable version, so it is refused. The table
  // holds 1 and 2, and 2 is the largest of them that can be proven.
  const uint64_t id = enqueue(flush_watermark(3));
  const MaintenanceOutcome outcome = prove_and_apply(select());
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(outcome.task_id, id);
  // The task counts as completed although the watermark stops at 2, short of the requested 3.
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 2u);
}

TEST_F(DurableFlushWatermarkTest, NoProvableCandidateDefersTheTask) {
  flushed_commits(1);
  enqueue(flush_watermark(1));
  // This first round raises the floor to 1, so the only table version is no longer a candidate in
  // the second round.
  ASSERT_TRUE(prove_and_apply(select()).is_completed());
  ASSERT_EQ(database_manifest().flushed_through_commit_id, 1u);
  // Version 2 is the smallest memtable version: the requested candidate
  // equals it, and no table version lies above the floor.
  const uint64_t held = commit(seed);
  const uint64_t id = enqueue(flush_watermark(held));
  auto step = select();
  ASSERT_TRUE(step.has_value() && step->has_value());
  ASSERT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::FlushWatermarkCoverage);
  auto inputs = (*step)->take_flush_watermark_coverage();
  EXPECT_EQ(inputs->unflushed_bound, held);
  EXPECT_TRUE(inputs->candidates.empty());
  // The proof is empty here and is still handed to the apply step, because that step is what
  // starts the task and ends it as deferred. Without the call the task would stay queued.
  auto applied = runtime->apply_flush_watermark_coverage(*inputs, inputs->prove());
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_EQ((*applied)->task_id, id);
  EXPECT_TRUE((*applied)->is_deferred());
  EXPECT_EQ((*applied)->reason, kFlushWatermarkNotProvable);
  // Having no provable candidate is an ordinary result and not a failure, so no error is attached,
  // unlike a proof that went stale.
  EXPECT_FALSE((*applied)->source_error.has_value());
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 1u);
}

TEST_F(DurableFlushWatermarkTest, CheckpointCoveredCandidateCompletesWithoutAWrite) {
  // None of these commits is flushed, so with no table to prove anything from, only the checkpoint
  // can cover the candidates.
  for (int i = 0; i < 5; ++i) commit(seed);
  record_checkpoint_watermark(5);
  // At the watermark (not only below it) the checkpoint covers the candidate.
  // Nothing is written: a flushed-through version below the snapshot
  // watermark would read at recovery as a delta checkpoint without its base.
  for (const uint64_t candidate : {uint64_t{3}, uint64_t{5}}) {
    const uint64_t id = enqueue(flush_watermark(candidate));
    // The selector settles a covered candidate itself: the step already holds the outcome, with no
    // proof or apply to follow.
    const MaintenanceOutcome outcome = completed_outcome(select());
    EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
    EXPECT_EQ(outcome.task_id, id);
    EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  }

  // Above the watermark, with no table manifest, nothing can be proven.
  commit(seed);
  enqueue(flush_watermark(6));
  // completed_outcome returns the outcome of a step that is finished, which may be a deferral as
  // it is here.
  const MaintenanceOutcome deferred = completed_outcome(select());
  EXPECT_TRUE(deferred.is_deferred());
  EXPECT_EQ(deferred.reason, kFlushWatermarkNotProvable);
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

TEST_F(DurableFlushWatermarkTest, AfterARealCheckpointACoveredCandidateLeavesTheDirectoryOpenable) {
  for (int i = 0; i < 3; ++i) commit(seed);
  // A background checkpoint, collected and published.
  enqueue(MaintenanceTaskRequest::checkpoint_with_options({}));
  // The checkpoint goes through its three stages in order: select, build, publish. The snapshot
  // watermark is looked at only after the publish.
  auto step = runtime->start_next_background_checkpoint_maintenance();
  ASSERT_TRUE(step.has_value() && step->has_value());
  auto built = DurableBackgroundMaintenanceBuild::build(std::move(*(*step)->take_build()));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  auto published = runtime->begin_publish_phase(std::move(built).value());
  ASSERT_TRUE(published.has_value()) << published.error().to_string();
  ASSERT_EQ(database_manifest().snapshot_watermark, 3u);

  enqueue(flush_watermark(2));
  EXPECT_TRUE(completed_outcome(select()).is_completed());
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  reopen_strict();
  ASSERT_TRUE(runtime.has_value());
  // All three commits are visible again, so completing the task for version 2 left a directory
  // from which recovery restores everything.
  EXPECT_EQ(visible(), 3u);
}

TEST_F(DurableFlushWatermarkTest, SelectorDefersWhatItCannotProveHere) {
  // No queued task: no step.
  auto none = select();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The seed branch has no table manifest yet.
  commit(seed);
  enqueue(flush_watermark(1));
  MaintenanceOutcome outcome = completed_outcome(select());
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, kFlushWatermarkNotProvable);

  // Two active branches.
  flush(seed);
  // The flush just before gave the seed its table manifest, so version 1 would now be provable.
  // The second branch is the only obstacle left.
  ASSERT_TRUE(create_branch(runtime->branch_parts(), test::durable_open::other_branch(), 1, std::nullopt).has_value());
  enqueue(flush_watermark(1));
  outcome = completed_outcome(select());
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, kFlushWatermarkNotProvable);
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  // A deferred task leaves the queue as well, so the same unprovable request is not selected again
  // on the next turn.
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
}

// Each change is made after a valid proof was taken, so only the checks that the apply step
// repeats under the lock can catch it.
TEST_F(DurableFlushWatermarkTest, ApplyDefersWhenTheProofWentStale) {
  struct Case {
    const char* what;
    std::function<void(DurableFlushWatermarkTest&)> change;
    std::string source;
  };
  const Case cases[] = {
      {"second active branch",
       [](DurableFlushWatermarkTest& t) {
         ASSERT_TRUE(
             create_branch(t.runtime->branch_parts(), test::durable_open::other_branch(), 1, std::nullopt).has_value());
       },
       "table manifest flush proof requires all active branches to be loaded"},
      {"health worsened below the mildest level",
       [](DurableFlushWatermarkTest& t) {
         // Level 1 has no health epoch, while the proof was taken under healthy recovery with
         // epoch 1.
         t.runtime->record_recovery_health(RecoveryHealth::degraded(1, {RecoveryFault{"lost", std::nullopt, 1}}));
       },
       "unsafe recovery health cannot prove table manifest flush watermark"},
      {"a newer table manifest",
       [](DurableFlushWatermarkTest& t) {
         // The new flush adds version 3 and does not make the claim about version 2 untrue. The
         // proof is refused all the same, because it is tied to the manifest it was captured from.
         t.commit(t.seed);
         t.flush(t.seed);
       },
       "table manifest flush proof is stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a directory of its own, named by its index in the array, so that a second
    // branch or a worsened health does not carry over into the next case.
    open_fresh("case" + std::to_string(&c - cases));
    flushed_commits(2);
    enqueue(flush_watermark(2));
    auto step = select();
    ASSERT_TRUE(step.has_value() && step->has_value());
    auto inputs = (*step)->take_flush_watermark_coverage();
    auto proven = inputs->prove();
    ASSERT_TRUE(proven.has_value());
    c.change(*this);
    auto applied = runtime->apply_flush_watermark_coverage(*inputs, proven);
    ASSERT_TRUE(applied.has_value() && applied->has_value()) << (applied ? "" : applied.error().to_string());
    EXPECT_TRUE((*applied)->is_deferred()) << debug_string(**applied);
    // The reason tells a proof that was overtaken from one that could not be made at all
    // (kFlushWatermarkNotProvable). The exact cause is in the source error.
    EXPECT_EQ((*applied)->reason, kFlushWatermarkProofStale);
    EXPECT_EQ(source_reason(**applied), c.source);
    ASSERT_TRUE((*applied)->source_error.has_value());
    EXPECT_EQ((*applied)->source_error->code(), "failed_precondition.lifecycle.wal_retention");
    EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  }
}

TEST_F(DurableFlushWatermarkTest, MemtableRowsAtOrBelowTheCandidateDeferTheApply) {
  flushed_commits(1);
  const uint64_t held = commit(seed);  // version 2, only in the memtable
  enqueue(flush_watermark(1));
  auto step = select();
  auto inputs = (*step)->take_flush_watermark_coverage();
  // A proof claiming version 2 is durable, as a racing writer could leave it.
  auto coverage = LifecycleTableManifestBranchCoverage::new_with_versions(
      seed, 1, held, {1, held}, inputs->manifest.manifest_sequence(), "m", 1, kCoverageAll);
  ASSERT_TRUE(coverage.has_value());
  // The proof is put together by hand because prove() would refuse version 2, the unflushed bound.
  // It carries the sequence of the captured manifest, so it does not fail as outdated and the
  // memtable check is what has to stop it.
  auto proof = LifecycleTableManifestFlushCoverageProof::create(held, inputs->manifest.manifest_sequence(), 1,
                                                                {*coverage});
  ASSERT_TRUE(proof.has_value()) << proof.error().to_string();
  auto applied = runtime->apply_flush_watermark_coverage(*inputs, FlushWatermarkCoverage{held, *proof});
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_TRUE((*applied)->is_deferred());
  EXPECT_EQ((*applied)->reason, kFlushWatermarkProofStale);
  // The apply step looks at the memtable itself and does not rely on the proof. Version 2 exists
  // only there and in the WAL, so a watermark of 2 would claim a table that does not hold it.
  EXPECT_EQ(source_reason(**applied), "mutable rows at or below flush watermark are not covered by table manifest");
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

TEST_F(DurableFlushWatermarkTest, MildlyDegradedHealthProvesWithItsFaultCountAsEpoch) {
  const RecoveryFault fault{"inventory", std::nullopt, 10};
  // The health is recorded before the selection, so the captured inputs already carry it: three
  // faults at level 2 give epoch 3.
  runtime->record_recovery_health(RecoveryHealth::degraded(2, {fault, fault, fault}));
  flushed_commits(2);
  enqueue(flush_watermark(2));
  auto step = select();
  ASSERT_TRUE(step.has_value() && step->has_value());
  auto inputs = (*step)->take_flush_watermark_coverage();
  EXPECT_EQ(inputs->recovery_health_epoch, 3u);
  auto proven = inputs->prove();
  ASSERT_TRUE(proven.has_value());
  EXPECT_EQ(proven->proof.recovery_health_epoch(), 3u);
  auto applied = runtime->apply_flush_watermark_coverage(*inputs, proven);
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  // The health is the same at capture and apply, so the proof still holds: mild degradation alone
  // does not block the watermark.
  EXPECT_TRUE((*applied)->is_completed()) << debug_string(**applied);
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 2u);
}

TEST_F(DurableFlushWatermarkTest, UnsafeHealthAtSelectionDefersInsteadOfStallingTheTurn) {
  flushed_commits(2);
  enqueue(flush_watermark(2));
  // The health worsens while the task is still queued, so it is the selector that meets it and not
  // the apply step.
  runtime->record_recovery_health(RecoveryHealth::degraded(1, {RecoveryFault{"lost", std::nullopt, 1}}));
  const MaintenanceOutcome outcome = completed_outcome(select());
  EXPECT_TRUE(outcome.is_deferred());
  // The source text is the one the apply step gives for the same health, but the reason differs:
  // at selection no proof exists yet that could have gone stale.
  EXPECT_EQ(outcome.reason, kFlushWatermarkNotProvable);
  EXPECT_EQ(source_reason(outcome), "unsafe recovery health cannot prove table manifest flush watermark");
  // The queue is free for the selectors after this one.
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableFlushWatermarkTest, ApplyOfATaskThatCannotStartDoesNothing) {
  flushed_commits(1);
  enqueue(flush_watermark(1));
  auto step = select();
  auto inputs = (*step)->take_flush_watermark_coverage();
  // The task was taken by someone else meanwhile.
  auto started = runtime->maintenance_executor().start_next_matching(runtime->lifecycle_state(),
                                                                     task_with_id(inputs->task.id));
  ASSERT_TRUE(started.has_value() && started->has_value());
  auto applied = runtime->apply_flush_watermark_coverage(*inputs, inputs->prove());
  ASSERT_TRUE(applied.has_value());
  // The result is neither an error nor an outcome: whoever started the task reports how it ends.
  // The proof was good, yet nothing is written without owning the task.
  EXPECT_FALSE(applied->has_value());
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

TEST_F(DurableFlushWatermarkTest, PersistRefusesARuntimeThatIsNotOpen) {
  for (int i = 0; i < 2; ++i) commit(seed);
  // The checkpoint covers version 2, so the proof passed below is sound and the closed lifecycle
  // state is the only ground for refusal.
  record_checkpoint_watermark(2);
  ASSERT_TRUE(runtime->lifecycle_state().transition(LifecycleEvent::close()).has_value());
  auto persisted =
      runtime->persist_flush_watermark(2, LifecycleFlushWatermarkProof{LifecycleFlushWatermarkProof::Checkpoint{2}});
  // Called directly, the persist step returns an error and not a deferral, since no maintenance
  // task is involved that could be put off.
  ASSERT_FALSE(persisted.has_value());
  EXPECT_EQ(persisted.error().reason(), "operation is not admitted in current lifecycle state");
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
