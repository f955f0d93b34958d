// Raising the flush watermark in background turns on an opened durable
// directory: the candidate rules, the off-lock proof over real tables, the
// checkpoint-covered shortcut, the coverage path with its apply step, and
// every way a proof goes stale between capture and apply.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>

#include "fixtures/durable_runtime_seam.h"
#include "selection_fixture.h"
#include "storage/branch/branch_fork.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/flush_watermark_coverage.h"
#include "storage/lifecycle/table_manifest/flush_coverage_fixture.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using morvex::testing::kCoverageBranch;
using morvex::testing::manifest_for;
using morvex::testing::owned;
using test::durable_selection::DurableSelectionTest;

// --- the candidate list and the off-lock proof, over real tables ---

TEST(FlushWatermarkCandidates, DistinctTableVersionsAboveTheFloorUpToVisibleLargestFirst) {
  branch::BranchLevels levels(2);
  levels[0] = {owned("t9", {9}), owned("t7a", {7}), owned("t7b", {7}), owned("t5", {5})};
  levels[1] = {owned("t3", {3}, 1)};
  const auto manifest = manifest_for(kCoverageBranch, 1, levels);
  EXPECT_EQ(flush_watermark_candidates_from_manifest(manifest, 3, 8), (std::vector<uint64_t>{7, 5}));
  EXPECT_EQ(flush_watermark_candidates_from_manifest(manifest, 0, 100), (std::vector<uint64_t>{9, 7, 5, 3}));
  EXPECT_TRUE(flush_watermark_candidates_from_manifest(manifest, 9, 100).empty());
}

TEST(FlushWatermarkCandidates, DurableFloorAndHealthEpoch) {
  struct Case {
    std::optional<uint64_t> snapshot, flushed;
    uint64_t floor;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 0}, Case{4, std::nullopt, 4}, Case{std::nullopt, 6, 6},
                        Case{4, 6, 6}, Case{8, 6, 8}}) {
    service::DatabaseManifest manifest;
    manifest.snapshot_watermark = c.snapshot;
    manifest.flushed_through_commit_id = c.flushed;
    EXPECT_EQ(flush_watermark_durable_floor(manifest), c.floor);
  }
  const RecoveryFault fault{"f", std::nullopt, 10};
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::healthy()), 1u);
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::degraded(2, {})), 1u);
  EXPECT_EQ(flush_watermark_recovery_health_epoch(RecoveryHealth::degraded(2, {fault, fault, fault})), 3u);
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
  auto candidates = flush_watermark_candidates_from_manifest(manifest, floor, 1000);
  std::vector<FlushWatermarkBranchInputs> branches;
  branches.push_back(FlushWatermarkBranchInputs{kCoverageBranch, std::move(manifest), std::move(layout), {}, unflushed});
  return FlushWatermarkCoverageInputs{MaintenanceTask{}, requested, std::move(candidates), floor, 1,
                                      std::move(branches)};
}

// One branch's captured inputs over tables of `owner` holding one row per
// listed version; `published` false leaves the branch without a manifest.
FlushWatermarkBranchInputs branch_inputs(uint8_t tag, const std::vector<std::vector<uint64_t>>& tables,
                                         std::optional<uint64_t> unflushed, bool published = true) {
  const core::BranchId owner = test::branch(tag);
  branch::BranchLevels levels(1);
  int n = 0;
  for (const auto& versions : tables) {
    levels[0].push_back(owned("b" + std::to_string(tag) + "t" + std::to_string(n++), versions, 0, owner));
  }
  std::optional<format::table_manifest::TableManifest> manifest;
  if (published) manifest = manifest_for(owner, tag, levels);
  return FlushWatermarkBranchInputs{owner, std::move(manifest),
                                    std::make_shared<branch::BranchLayout>(branch::BranchLayout{levels}), {},
                                    unflushed};
}

TEST(FlushWatermarkCoverageProof, PicksTheRequestedElseTheLargestProvableCandidate) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint64_t>> tables;
    uint64_t requested;
    uint64_t floor;
    std::optional<uint64_t> unflushed;
    std::optional<uint64_t> proven;
  };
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
    const auto proven = inputs_over(c.tables, c.requested, c.floor, c.unflushed).prove();
    ASSERT_EQ(proven.has_value(), c.proven.has_value());
    if (!proven) continue;
    EXPECT_EQ(proven->candidate, *c.proven);
    EXPECT_EQ(proven->proof.candidate(), *c.proven);
    EXPECT_EQ(proven->proof.manifest_epoch(), 4u);
  }
  // A manifest of another branch proves nothing.
  EXPECT_FALSE(inputs_over({{1}, {2}}, 2, 0, std::nullopt, test::branch(0x33)).prove().has_value());
}

// Each commit writes one branch: the branches together hold every version,
// and a branch whose rows at or below a candidate are still in memory, or in
// a table no published manifest names, holds every candidate below them.
TEST(FlushWatermarkCoverageProof, EveryActiveBranchBoundsTheProof) {
  struct Case {
    const char* what;
    std::vector<FlushWatermarkBranchInputs> branches;
    std::optional<uint64_t> proven;
  };
  const Case cases[] = {
      {"versions spread over branches", {branch_inputs(1, {{1, 3}}, {}), branch_inputs(2, {{2}, {4}}, {})}, 4},
      {"a version no branch holds caps the proof", {branch_inputs(1, {{1, 3}}, {}), branch_inputs(2, {{4}}, {})}, 1},
      {"a branch's unflushed rows cap every branch",
       {branch_inputs(1, {{1, 3, 4}}, {}), branch_inputs(2, {{2}}, 3)},
       2},
      // Version 3 is also in a table of the first branch (a fork copies rows
      // with their versions): the union alone would prove 4.
      {"a copy elsewhere does not stand for rows held in memory",
       {branch_inputs(1, {{1, 2}, {3, 4}}, {}), branch_inputs(2, {{1}}, 3)},
       2},
      {"a branch without a manifest and without rows is no bound",
       {branch_inputs(1, {{1, 2}}, {}), branch_inputs(2, {}, {}, false)},
       2},
      {"an unpublished table caps the proof below its versions",
       {branch_inputs(1, {{1, 2, 3}}, {}), branch_inputs(2, {{2, 3}}, {}, false)},
       1},
      {"a branch whose tables all lie above the candidate",
       {branch_inputs(1, {{1, 2}}, {}), branch_inputs(2, {{5}}, {})},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FlushWatermarkBranchInputs> branches = c.branches;
    auto candidates = flush_watermark_candidates_from_branches(branches, 0, 1000);
    const FlushWatermarkCoverageInputs inputs{MaintenanceTask{}, 1000, std::move(candidates), 0, 1,
                                              std::move(branches)};
    const auto proven = inputs.prove();
    ASSERT_EQ(proven.has_value(), c.proven.has_value()) << (proven ? proven->candidate : 0);
    if (!proven) continue;
    EXPECT_EQ(proven->candidate, *c.proven);
  }
}

// --- the selector and the apply step on an opened directory ---

class DurableFlushWatermarkTest : public DurableSelectionTest {
 public:
  // Commits `versions` single-row commits to the seed, flushed into one table.
  void flushed_commits(int count) {
    for (int i = 0; i < count; ++i) commit(seed);
    flush(seed);
  }

  DurableBackgroundStepResult select() {
    return runtime->background().start_next_background_flush_watermark_maintenance();
  }

  size_t queued_watermark_tasks() const {
    size_t count = 0;
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      count += task.request.kind == MaintenanceTaskKind::FlushWatermark ? 1 : 0;
    }
    return count;
  }

  // A level-0 compaction of the seed built off the lock, as a worker builds it.
  std::optional<DurableBackgroundMaintenanceBuilt> built_level_zero_compaction() {
    enqueue(MaintenanceTaskRequest::compaction(seed, 0));
    auto rewrite = runtime->background().start_next_background_table_rewrite_maintenance();
    EXPECT_TRUE(rewrite.has_value() && rewrite->has_value()) << (rewrite ? "no step" : rewrite.error().to_string());
    if (!rewrite.has_value() || !rewrite->has_value()) return std::nullopt;
    auto built = DurableBackgroundMaintenanceBuild::build(std::move(*(*rewrite)->take_build()));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    if (!built.has_value()) return std::nullopt;
    return std::move(built).value();
  }

  // Installs a built compaction under the lock; its manifest is still to be written.
  std::optional<PreparedPublish> installed_unpublished(DurableBackgroundMaintenanceBuilt built) {
    auto phase = runtime->publication().begin_publish_phase(std::move(built));
    EXPECT_TRUE(phase.has_value() && std::holds_alternative<PreparedPublish>(*phase));
    if (!phase.has_value() || !std::holds_alternative<PreparedPublish>(*phase)) return std::nullopt;
    return std::move(std::get<PreparedPublish>(*phase));
  }

  // What the selector captures for a watermark task of `candidate`.
  DurableStepPayload<FlushWatermarkCoverageInputs> captured_watermark(uint64_t candidate) {
    enqueue(flush_watermark(candidate));
    auto step = select();
    EXPECT_TRUE(step.has_value() && step->has_value());
    if (!step.has_value() || !step->has_value()) return {nullptr, nullptr};
    return (*step)->take_flush_watermark_coverage();
  }

  // Runs a coverage step the way a drain round does: proof off the lock, then apply.
  MaintenanceOutcome prove_and_apply(DurableBackgroundStepResult step) {
    EXPECT_TRUE(step.has_value() && step->has_value());
    EXPECT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::FlushWatermarkCoverage);
    auto inputs = (*step)->take_flush_watermark_coverage();
    auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, inputs->prove());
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
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());

  ASSERT_TRUE(runtime->commits().current_durable_coverage().has_value());
  const MaintenanceOutcome outcome = prove_and_apply(std::move(step));
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(outcome.task_id, id);
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 3u);
  // The cached coverage is stale and the next reader reloads it.
  EXPECT_TRUE(runtime->checkpoint_schedule().coverage().stale());
  auto reloaded = runtime->commits().current_durable_coverage();
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(*reloaded, core::CommitVersion(3));
  // The raised watermark queues the truncation of the log it now covers, and
  // nothing else is left.
  const auto& queued_now = runtime->maintenance_executor().queued();
  ASSERT_EQ(queued_now.size(), 1u);
  EXPECT_EQ(queued_now.front().request.kind, MaintenanceTaskKind::WalTruncation);
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableFlushWatermarkTest, UnprovableRequestFallsBackToTheLargestListedCandidate) {
  flushed_commits(2);
  commit(seed);  // version 3 stays in the memtable
  const uint64_t id = enqueue(flush_watermark(3));
  const MaintenanceOutcome outcome = prove_and_apply(select());
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(outcome.task_id, id);
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 2u);
}

TEST_F(DurableFlushWatermarkTest, NoProvableCandidateDefersTheTask) {
  flushed_commits(1);
  enqueue(flush_watermark(1));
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
  ASSERT_EQ(inputs->branches.size(), 1u);
  EXPECT_EQ(inputs->branches[0].unflushed_bound, held);
  EXPECT_TRUE(inputs->candidates.empty());
  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, inputs->prove());
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_EQ((*applied)->task_id, id);
  EXPECT_TRUE((*applied)->is_deferred());
  EXPECT_EQ((*applied)->reason, kFlushWatermarkNotProvable);
  EXPECT_FALSE((*applied)->source_error.has_value());
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 1u);
}

TEST_F(DurableFlushWatermarkTest, CheckpointCoveredCandidateCompletesWithoutAWrite) {
  for (int i = 0; i < 5; ++i) commit(seed);
  record_checkpoint_watermark(5);
  // At the watermark (not only below it) the checkpoint covers the candidate.
  // Nothing is written: a flushed-through version below the snapshot
  // watermark would read at recovery as a delta checkpoint without its base.
  for (const uint64_t candidate : {uint64_t{3}, uint64_t{5}}) {
    const uint64_t id = enqueue(flush_watermark(candidate));
    const MaintenanceOutcome outcome = completed_outcome(select());
    EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
    EXPECT_EQ(outcome.task_id, id);
    EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  }

  // Above the watermark, with no table manifest, nothing can be proven.
  commit(seed);
  enqueue(flush_watermark(6));
  const MaintenanceOutcome deferred = completed_outcome(select());
  EXPECT_TRUE(deferred.is_deferred());
  EXPECT_EQ(deferred.reason, kFlushWatermarkNotProvable);
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

TEST_F(DurableFlushWatermarkTest, AfterARealCheckpointACoveredCandidateLeavesTheDirectoryOpenable) {
  for (int i = 0; i < 3; ++i) commit(seed);
  // A background checkpoint, collected and published.
  enqueue(MaintenanceTaskRequest::checkpoint_with_options({}));
  auto step = runtime->background().start_next_background_checkpoint_maintenance();
  ASSERT_TRUE(step.has_value() && step->has_value());
  auto built = DurableBackgroundMaintenanceBuild::build(std::move(*(*step)->take_build()));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  auto published = runtime->publication().begin_publish_phase(std::move(built).value());
  ASSERT_TRUE(published.has_value()) << published.error().to_string();
  ASSERT_EQ(database_manifest().snapshot_watermark, 3u);

  enqueue(flush_watermark(2));
  EXPECT_TRUE(completed_outcome(select()).is_completed());
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  reopen_strict();
  ASSERT_TRUE(runtime.has_value());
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
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
}

TEST_F(DurableFlushWatermarkTest, ApplyDefersWhenTheProofWentStale) {
  // `retried`: a manifest was published meanwhile, so the task is queued
  // again to be proven on the new state; otherwise it waits for the next flush.
  struct Case {
    const char* what;
    std::function<void(DurableFlushWatermarkTest&)> change;
    std::string source;
    bool retried;
  };
  const Case cases[] = {
      {"a branch the proof did not see has published rows at or below the candidate",
       [](DurableFlushWatermarkTest& t) {
         const core::BranchId child = test::durable_open::other_branch();
         ASSERT_TRUE(t.runtime->branch_operations()
                         .fork_at_retained_version(t.seed, child, 1, core::CommitVersion(t.visible()),
                                                   core::CommitVersion(0), core::CommitVersion(t.visible()))
                         .has_value());
       },
       // The child's manifest names the seed's tables: the newest manifest the
       // watermark rests on is not the one the proof saw.
       "table manifest flush proof is stale", true},
      {"health worsened below the mildest level",
       [](DurableFlushWatermarkTest& t) {
         t.runtime->maintenance_queue().record_recovery_health(
             RecoveryHealth::degraded(1, {RecoveryFault{"lost", std::nullopt, 1}}));
       },
       "unsafe recovery health cannot prove table manifest flush watermark", false},
      {"a newer table manifest",
       [](DurableFlushWatermarkTest& t) {
         t.commit(t.seed);
         t.flush(t.seed);
       },
       "table manifest flush proof is stale", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_fresh("case" + std::to_string(&c - cases));
    flushed_commits(2);
    enqueue(flush_watermark(2));
    auto step = select();
    ASSERT_TRUE(step.has_value() && step->has_value());
    auto inputs = (*step)->take_flush_watermark_coverage();
    auto proven = inputs->prove();
    ASSERT_TRUE(proven.has_value());
    c.change(*this);
    auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, proven);
    ASSERT_TRUE(applied.has_value() && applied->has_value()) << (applied ? "" : applied.error().to_string());
    EXPECT_TRUE((*applied)->is_deferred()) << debug_string(**applied);
    EXPECT_EQ((*applied)->reason, kFlushWatermarkProofStale);
    EXPECT_EQ(source_reason(**applied), c.source);
    ASSERT_TRUE((*applied)->source_error.has_value());
    EXPECT_EQ((*applied)->source_error->code(), "failed_precondition.lifecycle.wal_retention");
    EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
    EXPECT_EQ(queued_watermark_tasks(), c.retried ? 1u : 0u);
  }
}

TEST_F(DurableFlushWatermarkTest, AManifestReservedBeforeTheCaptureAndWrittenAfterItStillRetries) {
  // A compaction takes its manifest sequence under the lock and writes the
  // manifest off it; the proof captured in between rests on the manifest the
  // compaction replaces. Compactions queue no watermark of their own, so
  // without the retry the last run's log stays until some later flush.
  for (int i = 0; i < 6; ++i) flushed_commits(1);
  enqueue(flush_watermark(visible()));
  ASSERT_TRUE(prove_and_apply(select()).is_completed());
  auto built = built_level_zero_compaction();
  ASSERT_TRUE(built.has_value());
  // Rows above the watermark reach a table of their own meanwhile; the
  // compacted tables lie wholly below it, so the proof need not wait for them.
  flushed_commits(1);
  auto installed_compaction = installed_unpublished(std::move(*built));
  ASSERT_TRUE(installed_compaction.has_value());
  PreparedPublish compaction = std::move(*installed_compaction);

  const uint64_t candidate = visible();
  auto inputs = captured_watermark(candidate);
  ASSERT_TRUE(inputs);
  auto proven = inputs->prove();
  ASSERT_TRUE(proven.has_value());

  auto written = compaction.persist();
  ASSERT_TRUE(written.has_value()) << written.error().to_string();
  auto installed = runtime->publication().finish_publish_phase(std::move(compaction), std::move(written));
  ASSERT_TRUE(installed.has_value() && installed->is_completed());

  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, proven);
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_EQ((*applied)->reason, kFlushWatermarkProofStale) << debug_string(**applied);
  ASSERT_EQ(queued_watermark_tasks(), 1u);
  // Proven again on the compacted tables, the same candidate goes through.
  EXPECT_TRUE(prove_and_apply(select()).is_completed());
  EXPECT_EQ(database_manifest().flushed_through_commit_id, candidate);
}

TEST_F(DurableFlushWatermarkTest, AProofCapturedBeforeACompactionPublishesIsTriedAgainAfterIt) {
  // A compaction installs its output under the lock and writes the manifest
  // off it. A proof captured in between finds tables no manifest names and
  // proves nothing. The last flush of a run queues no later watermark, so
  // one of the two orders must queue the retry: the apply (the manifest is
  // already out) or the publication (it lands after the apply).
  for (const bool written_before_apply : {true, false}) {
    SCOPED_TRACE(written_before_apply ? "manifest written before the apply" : "manifest written after the apply");
    open_fresh(written_before_apply ? "before" : "after");
    for (int i = 0; i < 6; ++i) flushed_commits(1);
    auto built = built_level_zero_compaction();
    ASSERT_TRUE(built.has_value());
    auto installed_compaction = installed_unpublished(std::move(*built));
    ASSERT_TRUE(installed_compaction.has_value());
    PreparedPublish compaction = std::move(*installed_compaction);

    const uint64_t candidate = visible();
    auto inputs = captured_watermark(candidate);
    ASSERT_TRUE(inputs);
    ASSERT_FALSE(inputs->prove().has_value()) << "the installed output is not published yet";

    auto publish = [&] {
      auto written = compaction.persist();
      ASSERT_TRUE(written.has_value()) << written.error().to_string();
      auto installed = runtime->publication().finish_publish_phase(std::move(compaction), std::move(written));
      ASSERT_TRUE(installed.has_value() && installed->is_completed());
    };
    if (written_before_apply) publish();
    auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, std::nullopt);
    ASSERT_TRUE(applied.has_value() && applied->has_value());
    EXPECT_EQ((*applied)->reason, kFlushWatermarkNotProvable) << debug_string(**applied);
    EXPECT_EQ(queued_watermark_tasks(), written_before_apply ? 1u : 0u);
    if (!written_before_apply) publish();
    ASSERT_EQ(queued_watermark_tasks(), 1u);
    EXPECT_TRUE(prove_and_apply(select()).is_completed());
    EXPECT_EQ(database_manifest().flushed_through_commit_id, candidate);
    // Owed no longer: a later publication queues nothing.
    EXPECT_EQ(queued_watermark_tasks(), 0u);
  }
}

TEST_F(DurableFlushWatermarkTest, ALargerCandidateMergedWhileTheProofIsBuiltIsQueuedAgain) {
  // The selector leaves its task queued while the proof is built off the
  // lock, and a larger watermark queued meanwhile merges into it. The proof
  // covers only the candidate captured, so the larger one must be queued
  // again: after the last flush of a run nothing else would queue it, and the
  // log above the captured candidate would stay on disk. A flush landing in
  // between also makes the captured proof stale (its manifest moved), and
  // the retry must carry the larger candidate, not the captured one.
  for (const bool flushed_between : {true, false}) {
    SCOPED_TRACE(flushed_between ? "a flush published in between" : "rows committed in between");
    open_fresh(flushed_between ? "flushed" : "committed");
    for (int i = 0; i < 6; ++i) flushed_commits(1);
    const uint64_t captured = visible();
    auto inputs = captured_watermark(captured);
    ASSERT_TRUE(inputs);
    auto proven = inputs->prove();
    ASSERT_TRUE(proven.has_value());
    if (flushed_between) {
      flushed_commits(2);
    } else {
      commit(seed, 2);
    }
    const uint64_t later = visible();
    ASSERT_GT(later, captured);
    enqueue(flush_watermark(later));
    ASSERT_EQ(queued_watermark_tasks(), 1u) << "the larger watermark merges into the task being proven";

    auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, proven);
    ASSERT_TRUE(applied.has_value() && applied->has_value());
    if (flushed_between) {
      EXPECT_EQ((*applied)->reason, kFlushWatermarkProofStale) << debug_string(**applied);
      EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
    } else {
      EXPECT_TRUE((*applied)->is_completed()) << debug_string(**applied);
      EXPECT_EQ(database_manifest().flushed_through_commit_id, captured);
      flush(seed);
    }
    // Exactly one task carries the larger candidate on, and it goes through.
    ASSERT_EQ(queued_watermark_tasks(), 1u);
    EXPECT_TRUE(prove_and_apply(select()).is_completed());
    EXPECT_EQ(database_manifest().flushed_through_commit_id, later);
    EXPECT_EQ(queued_watermark_tasks(), 0u);
  }
}

TEST_F(DurableFlushWatermarkTest, MemtableRowsAtOrBelowTheCandidateDeferTheApply) {
  flushed_commits(1);
  const uint64_t held = commit(seed);  // version 2, only in the memtable
  enqueue(flush_watermark(1));
  auto step = select();
  auto inputs = (*step)->take_flush_watermark_coverage();
  // A proof claiming version 2 is durable, as a racing writer could leave it.
  const uint64_t sequence = inputs->branches.at(0).manifest->manifest_sequence();
  auto coverage =
      LifecycleTableManifestBranchCoverage::new_with_versions(seed, 1, held, {1, held}, sequence, "m", 1, kCoverageAll);
  ASSERT_TRUE(coverage.has_value());
  auto proof = LifecycleTableManifestFlushCoverageProof::create(held, sequence, 1, {*coverage});
  ASSERT_TRUE(proof.has_value()) << proof.error().to_string();
  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, FlushWatermarkCoverage{held, *proof});
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_TRUE((*applied)->is_deferred());
  EXPECT_EQ((*applied)->reason, kFlushWatermarkProofStale);
  EXPECT_EQ(source_reason(**applied), "mutable rows at or below flush watermark are not covered by table manifest");
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
  // Nothing was published since the capture: trying again now would go stale the same way.
  EXPECT_EQ(queued_watermark_tasks(), 0u);
}

TEST_F(DurableFlushWatermarkTest, MildlyDegradedHealthProvesWithItsFaultCountAsEpoch) {
  const RecoveryFault fault{"inventory", std::nullopt, 10};
  runtime->maintenance_queue().record_recovery_health(RecoveryHealth::degraded(2, {fault, fault, fault}));
  flushed_commits(2);
  enqueue(flush_watermark(2));
  auto step = select();
  ASSERT_TRUE(step.has_value() && step->has_value());
  auto inputs = (*step)->take_flush_watermark_coverage();
  EXPECT_EQ(inputs->recovery_health_epoch, 3u);
  auto proven = inputs->prove();
  ASSERT_TRUE(proven.has_value());
  EXPECT_EQ(proven->proof.recovery_health_epoch(), 3u);
  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, proven);
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_TRUE((*applied)->is_completed()) << debug_string(**applied);
  EXPECT_EQ(database_manifest().flushed_through_commit_id, 2u);
}

TEST_F(DurableFlushWatermarkTest, UnsafeHealthAtSelectionDefersInsteadOfStallingTheTurn) {
  flushed_commits(2);
  enqueue(flush_watermark(2));
  runtime->maintenance_queue().record_recovery_health(
      RecoveryHealth::degraded(1, {RecoveryFault{"lost", std::nullopt, 1}}));
  const MaintenanceOutcome outcome = completed_outcome(select());
  EXPECT_TRUE(outcome.is_deferred());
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
  auto started = runtime->maintenance_queue().start_next_maintenance_task(task_with_id(inputs->task.id));
  ASSERT_TRUE(started.has_value() && started->has_value());
  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, inputs->prove());
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(applied->has_value());
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

TEST_F(DurableFlushWatermarkTest, PersistRefusesARuntimeThatIsNotOpen) {
  for (int i = 0; i < 2; ++i) commit(seed);
  record_checkpoint_watermark(2);
  ASSERT_TRUE(DurableRuntimeTestSeam::begin_closing(*runtime).has_value());
  auto persisted = runtime->background().persist_flush_watermark(
      2, LifecycleFlushWatermarkProof{LifecycleFlushWatermarkProof::Checkpoint{2}});
  ASSERT_FALSE(persisted.has_value());
  EXPECT_EQ(persisted.error().reason(), "operation is not admitted in current lifecycle state");
  EXPECT_FALSE(database_manifest().flushed_through_commit_id.has_value());
}

// --- every kind of branch, end to end ---

class DurableFlushWatermarkBranchesTest : public DurableFlushWatermarkTest {
 public:
  const core::BranchId plain = test::branch(0x51);
  const core::BranchId fork = test::branch(0x52);
  const core::BranchId fork_of_fork = test::branch(0x53);
  const core::BranchId late_fork = test::branch(0x54);

  void create(const core::BranchId& branch) {
    auto created = runtime->branch_operations().create_branch(branch, 1, core::CommitVersion(visible()));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
  }
  // Forks at the source's latest commit, as the storage API does.
  void fork_into(const core::BranchId& source, const core::BranchId& child) {
    auto state = runtime->branch_catalog().branch_state(source);
    ASSERT_TRUE(state.has_value());
    const core::CommitVersion at = (*state)->max_commit_version().value_or(core::CommitVersion(0));
    auto forked = runtime->branch_operations().fork_at_retained_version(source, child, 1, at, core::CommitVersion(0),
                                                                        core::CommitVersion(visible()));
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  }

  // Every row each active branch sees at the visible version.
  std::map<core::BranchId, std::set<std::string>> all_rows() const {
    std::map<core::BranchId, std::set<std::string>> out;
    for (const core::BranchId& branch : runtime->branch_catalog().registry().active_branch_ids()) {
      auto state = runtime->branch_catalog().branch_state(branch);
      EXPECT_TRUE(state.has_value());
      if (!state) continue;
      auto rows = branch::BranchForkSource(*(*state)).fork_snapshot_rows(core::CommitVersion(visible()), branch);
      EXPECT_TRUE(rows.has_value());
      if (!rows) continue;
      for (const StorageRow& row : *rows) out[branch].insert(debug_string(row));
    }
    return out;
  }

  MaintenanceOutcome raise_watermark() {
    enqueue(flush_watermark(visible()));
    return prove_and_apply(select());
  }

  // A background WAL truncation, built and published; the segments it deleted.
  uint64_t truncate_wal() {
    enqueue(MaintenanceTaskRequest::wal_truncation());
    auto step = runtime->background().start_next_background_wal_truncation_maintenance();
    EXPECT_TRUE(step.has_value() && step->has_value() &&
                (*step)->kind() == DurableBackgroundMaintenanceStep::Kind::Build);
    if (!step.has_value() || !step->has_value()) return 0;
    auto built = DurableBackgroundMaintenanceBuild::build(std::move(*(*step)->take_build()));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    if (!built) return 0;
    const uint64_t deleted =
        std::get<DurableBackgroundMaintenanceBuilt::WalTruncation>(built->product).outcome.deleted_count;
    auto published = runtime->publication().begin_publish_phase(std::move(built).value());
    EXPECT_TRUE(published.has_value()) << published.error().to_string();
    return deleted;
  }
};

// A commit writes one branch, so the WAL below the watermark may go only
// when no branch still needs it: a plain branch's row held in memory is
// lost at the next open if the watermark passes it on the other branches'
// tables, even when a fork copied that row, version and all, into a table.
TEST_F(DurableFlushWatermarkBranchesTest, TheWatermarkPassesOnlyWhatEveryBranchHoldsInPublishedTables) {
  commit(seed, 2);
  flush(seed);
  create(plain);
  commit(plain, 2);
  flush(plain);
  fork_into(seed, fork);
  commit(fork, 2);
  flush(fork);
  ASSERT_FALSE(HasFatalFailure());

  // Every branch flushed: the watermark reaches the visible version.
  MaintenanceOutcome outcome = raise_watermark();
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  const uint64_t all_flushed = visible();
  EXPECT_EQ(database_manifest().flushed_through_commit_id, all_flushed);

  const uint64_t held = commit(plain);
  fork_into(plain, late_fork);
  commit(seed);
  flush(seed);
  ASSERT_FALSE(HasFatalFailure());
  enqueue(flush_watermark(visible()));
  auto step = select();
  ASSERT_TRUE(step.has_value() && step->has_value());
  auto inputs = (*step)->take_flush_watermark_coverage();
  EXPECT_EQ(inputs->branches.size(), 4u);
  EXPECT_FALSE(inputs->prove().has_value());
  // Left out, the plain branch no longer bounds the proof: the late fork's
  // copy and the seed's table hold every version. The apply step looks at
  // every active branch as it is and refuses it.
  FlushWatermarkCoverageInputs without_plain = *inputs;
  std::erase_if(without_plain.branches, [&](const FlushWatermarkBranchInputs& b) { return b.branch_id == plain; });
  const auto forged = without_plain.prove();
  ASSERT_TRUE(forged.has_value());
  EXPECT_EQ(forged->candidate, visible());
  auto applied = runtime->background().apply_flush_watermark_coverage(*inputs, forged);
  ASSERT_TRUE(applied.has_value() && applied->has_value());
  EXPECT_TRUE((*applied)->is_deferred()) << debug_string(**applied);
  EXPECT_EQ(source_reason(**applied), "mutable rows at or below flush watermark are not covered by table manifest");
  EXPECT_EQ(database_manifest().flushed_through_commit_id, all_flushed);
  EXPECT_GT(held, all_flushed);

  // Flushed, the plain branch lets the watermark pass; the WAL below it goes
  // and a strict reopen finds every row of every branch in tables.
  flush(plain);
  outcome = raise_watermark();
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(database_manifest().flushed_through_commit_id, visible());
  const auto before = all_rows();
  EXPECT_EQ(before.size(), 4u);
  EXPECT_GE(truncate_wal(), 1u);
  reopen_strict();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(runtime->wal_replay().records_replayed, 0u);
  EXPECT_EQ(all_rows(), before);
}

// A fork of a fork is a full copy stored as one table of its own; once a
// flush of its rows publishes its manifest, the watermark rises past them.
TEST_F(DurableFlushWatermarkBranchesTest, AForkOfAForkProvesItsRowsThroughItsManifest) {
  commit(seed, 2);
  flush(seed);
  fork_into(seed, fork);
  commit(fork, 2);
  flush(fork);
  MaintenanceOutcome outcome = raise_watermark();
  ASSERT_TRUE(outcome.is_completed()) << debug_string(outcome);

  fork_into(fork, fork_of_fork);
  const uint64_t own = commit(fork_of_fork, 2);
  flush(fork_of_fork);
  commit(seed);
  flush(seed);
  ASSERT_FALSE(HasFatalFailure());
  auto manifest = runtime->branch_parts().table_manifests.load_current(fork_of_fork);
  ASSERT_TRUE(manifest.has_value());
  ASSERT_TRUE(manifest->has_value());
  outcome = raise_watermark();
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_GE(database_manifest().flushed_through_commit_id, own);
}

// A fork of a fork keeps its own flushed rows at a strict reopen after a
// watermark the seeded branch alone proved before the forks existed.
TEST_F(DurableFlushWatermarkBranchesTest, AForkOfAForkKeepsItsOwnRowsAcrossAReopenAboveTheWatermark) {
  commit(seed, 2);
  flush(seed);
  ASSERT_TRUE(raise_watermark().is_completed());
  fork_into(seed, fork);
  commit(fork, 2);
  flush(fork);
  fork_into(fork, fork_of_fork);
  commit(fork_of_fork, 2);
  flush(fork_of_fork);
  ASSERT_FALSE(HasFatalFailure());
  const auto before = all_rows();
  reopen_strict();
  ASSERT_TRUE(runtime.has_value());
  EXPECT_EQ(all_rows(), before);
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
