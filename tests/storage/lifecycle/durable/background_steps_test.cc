// Background maintenance turns of a durable runtime over a real directory,
// driven phase by phase as a drain round drives them (select, build without
// the lock, publish, manifest write, finish), with the runtime changed
// between the phases the way concurrent commits and maintenance change it:
// which flush is started, what a flush or compaction leaves on disk and in
// the branch, and each re-validation at publish that turns a change made
// meanwhile into a deferral or skip.
#include <gtest/gtest.h>

#include <variant>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/checkpoint/checkpoint_collection.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::other_branch;
using StepKind = DurableBackgroundMaintenanceStep::Kind;

// Returns nullopt on failure instead of asserting, because gtest's fatal assertions need a void
// function. The test is already marked failed then, and callers check the optional before using
// it.
std::optional<LifecycleDurableLocalRuntime> open_fresh(const std::filesystem::path& path) {
  auto opened = test::durable_open::open_runtime_at(path);
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  if (!opened) return std::nullopt;
  return std::move(opened).value();
}

// The key takes the branch's first id byte, and the fixture's read() builds its key the same way.
// If the two drifted apart, reads would miss rows that were committed.
commit::CommitBatch put(const core::BranchId& branch, std::string_view key, std::string_view value) {
  commit::CommitBatch batch;
  batch.branch_id = branch;
  batch.durability = storage::commit::CommitDurability::Standard;
  batch.mutations.push_back(commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, branch.bytes()[0]),
                                              test::bytes_of(value)});
  return batch;
}

// Splits one maintenance turn into helpers that run on the test's own thread: enqueue, select,
// build, publish. A test places a commit, delete, close or rival rewrite between two helpers,
// which gives a fixed interleaving where real workers would race.
class DurableBackgroundStepsTest : public ::testing::Test {
 protected:
  // The runtime is created here and not in a constructor because opening it can fail. A fatal
  // failure in SetUp makes gtest skip the test body, so tests may dereference the optional freely.
  void SetUp() override {
    auto opened = open_fresh(dir.path());
    ASSERT_TRUE(opened.has_value());
    runtime.emplace(std::move(*opened));
    seed = runtime->seed_branch_id();
  }

  // Commits through the normal execution path, so versions become visible in the order of the
  // calls. Several tests depend on that order to say which row is older.
  void commit(const core::BranchId& branch, std::string_view key, std::string_view value = "v") {
    auto committed = runtime->commits().execute_commit(put(branch, key, value), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  // The branch must be in the catalog, as the lookup is dereferenced without a check. Tests call
  // this again after each phase to see the live state and do not hold on to an earlier reference.
  const branch::BranchLocalState& state_of(const core::BranchId& branch) {
    return **runtime->branch_catalog().branch_state(branch);
  }

  // Returns the id of the queued task, or 0 after marking the test failed when the queue refuses
  // the request.
  uint64_t enqueue(const MaintenanceTaskRequest& request) {
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
    return receipt.has_value() ? receipt->task_id : 0;
  }

  // Expects that a flush can be started. Tests that expect none, or expect an error, call the
  // selector directly, since this helper would dereference an empty result.
  DurableBackgroundMaintenanceStep select_flush() {
    auto step = runtime->background().start_next_background_flush_maintenance();
    EXPECT_TRUE(step.has_value()) << step.error().to_string();
    EXPECT_TRUE(step.has_value() && step->has_value());
    return std::move(**step);
  }

  // Takes the step by value because its inputs are moved out and can be built once. The build is a
  // static call on those inputs and does not go through the runtime, which is why tests may change
  // the runtime around it.
  DurableBackgroundMaintenanceBuilt build(DurableBackgroundMaintenanceStep step) {
    EXPECT_EQ(step.kind(), StepKind::Build);
    auto built = DurableBackgroundMaintenanceBuild::build(std::move(*step.take_build()));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return std::move(built).value();
  }

  // The publish half of a drain turn: begin, write the reserved manifest, finish.
  MaintenanceOutcome publish(DurableBackgroundMaintenanceBuilt built) {
    // The first phase either ends the turn at once with an outcome, as for an empty, deferred or
    // deleted target, or hands back a prepared publish whose manifest still has to be written.
    auto phase = runtime->publication().begin_publish_phase(std::move(built));
    EXPECT_TRUE(phase.has_value()) << phase.error().to_string();
    if (auto* finished = std::get_if<MaintenanceOutcome>(&*phase)) return *finished;
    PreparedPublish& prepared = std::get<PreparedPublish>(*phase);
    auto written = prepared.persist();
    EXPECT_TRUE(written.has_value()) << written.error().to_string();
    // The write's result is passed on rather than judged here: the finish phase settles the task
    // and frees the branch's publish guard whether the write succeeded or failed.
    auto finished = runtime->publication().finish_publish_phase(std::move(prepared), std::move(written));
    EXPECT_TRUE(finished.has_value()) << finished.error().to_string();
    return std::move(finished).value();
  }

  // Gives nullopt when the branch has no such row, so a comparison with an expected value also
  // fails for a lost row. The view is taken anew on each call and read at the latest version.
  std::optional<std::string> read(const core::BranchId& branch, std::string_view key) {
    auto view = runtime->read_view_for_branch(branch);
    EXPECT_TRUE(view.has_value());
    auto row = branch::read_point(*view, test::pkey(key, "default", 0x20, branch.bytes()[0]),
                                  branch::BranchReadBound::latest());
    EXPECT_TRUE(row.has_value());
    if (!row || !row->has_value()) return std::nullopt;
    const auto& value = (*row)->row.value;
    return std::string(value.begin(), value.end());
  }

  // Looks at waiting tasks alone, whatever their branch. A task that has been started is in the
  // active list and is not found here.
  bool queued_kind(MaintenanceTaskKind kind) {
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      if (task.request.kind == kind) return true;
    }
    return false;
  }

  // Declared before the runtime so that it is destroyed after it: the files must outlast the
  // runtime that has them open.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

// Follows one flush from start to end. Row a is frozen by the selection and written by the build;
// row b arrives in between and stays in memory, so the publish must install the table without
// disturbing b.
TEST_F(DurableBackgroundStepsTest, FlushWritesTheRotatedMemtableWhileCommitsContinueAndPublishesItsManifest) {
  commit(seed, "a", "1");
  enqueue(MaintenanceTaskRequest::flush(seed));
  DurableBackgroundMaintenanceStep step = select_flush();
  // The selector rotated the active memtable under the lock: the build's copy
  // holds it frozen, and the active one is free for the next commit.
  EXPECT_EQ(state_of(seed).frozen().size(), 1u);
  EXPECT_EQ(state_of(seed).memtables().active_row_count(), 0u);
  // The task counts as active from selection until its publish finishes, also during the phase
  // that runs without the lock.
  ASSERT_EQ(runtime->maintenance_executor().active().size(), 1u);

  DurableBackgroundMaintenanceBuilt built = build(std::move(step));
  commit(seed, "b", "2");  // lands while the build is unpublished
  const MaintenanceOutcome outcome = publish(std::move(built));
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);

  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  EXPECT_TRUE(state_of(seed).frozen().empty());
  EXPECT_EQ(state_of(seed).own_tables().table_count(), 1u);
  // The two rows now live in different places, a in the new table and b in a memtable, and one
  // read view has to cover both.
  EXPECT_EQ(read(seed, "a"), "1");
  EXPECT_EQ(read(seed, "b"), "2");
  // Loads the manifest through the service to show that it was really written, while the next
  // checks look at the runtime's own record of what is published.
  auto manifest = runtime->branch_parts().table_manifests.load_current(seed);
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  EXPECT_EQ(runtime->table_catalog().published_frontier().at(seed)->size(), 1u);
  EXPECT_TRUE(runtime->table_catalog().pending_publications().empty());
  // The guard is taken as a temporary and released at the end of the statement. Success means the
  // publish gave the branch's slot back.
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());
  EXPECT_TRUE(runtime->in_flight_table_outputs()->empty());
  // Only the seed branch is active: the WAL the table now covers is reclaimed.
  bool watermark_for_visible = false;
  for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
    // The kind alone is not enough: the candidate must be the version visible now, after both
    // commits.
    watermark_for_visible |= task.request.kind == MaintenanceTaskKind::FlushWatermark &&
                             task.request.flush_watermark_candidate ==
                                 runtime->commit_parts().visible.current_visible().get();
  }
  EXPECT_TRUE(watermark_for_visible);
  EXPECT_TRUE(queued_kind(MaintenanceTaskKind::WalTruncation));
}

// A branch written once and then left alone keeps its row in memory for the
// whole run, and the flush watermark can pass no version above that row: the
// open would replay the WAL from there every time. A published flush sends a
// branch holding rows older than what it wrote to its own flush, and leaves
// a branch whose rows are all newer in memory (so a flush it sends never
// sends one back).
TEST_F(DurableBackgroundStepsTest, PublishedFlushFlushesOnlyBranchesHoldingOlderRows) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  // Compares the branch as well as the kind, because queued_kind would take a flush of the seed
  // branch for one of the other branch.
  const auto flush_queued_for = [this](const core::BranchId& branch) {
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      if (task.request.kind == MaintenanceTaskKind::Flush && task.request.scope.branch_id == branch) return true;
    }
    return false;
  };
  commit(seed, "a", "1");
  enqueue(MaintenanceTaskRequest::flush(seed));
  DurableBackgroundMaintenanceBuilt first = build(select_flush());
  // Commits run in the order a, newer-than-a, b. The first flush writes a, which is older than the
  // other branch's row, so that branch is left alone. The second writes b, which is newer, so the
  // other branch now holds an older row and is sent to flush.
  commit(other_branch(), "newer-than-a");
  ASSERT_FALSE(flush_queued_for(other_branch()));
  ASSERT_TRUE(publish(std::move(first)).is_completed());
  EXPECT_FALSE(flush_queued_for(other_branch()));

  commit(seed, "b", "2");
  enqueue(MaintenanceTaskRequest::flush(seed));
  DurableBackgroundMaintenanceBuilt second = build(select_flush());
  // Asserted right before the publish, so a flush found afterwards must have been queued by that
  // publish and not by the commits or the build.
  ASSERT_FALSE(flush_queued_for(other_branch()));
  ASSERT_TRUE(publish(std::move(second)).is_completed());
  EXPECT_TRUE(flush_queued_for(other_branch()));
  EXPECT_TRUE(queued_kind(MaintenanceTaskKind::FlushWatermark));
}

// With no rows the turn still runs through selection and build, and ends in the first publish
// phase.
TEST_F(DurableBackgroundStepsTest, FlushOfAnEmptyBranchFinishesWithoutAManifestOrWalReclaim) {
  enqueue(MaintenanceTaskRequest::flush(seed));
  // Read before the build so the later comparison covers both phases: an unchanged sequence means
  // no manifest number was reserved.
  const uint64_t sequence = runtime->table_catalog().next_manifest_sequence();
  DurableBackgroundMaintenanceBuilt built = build(select_flush());
  // Called directly because publish() accepts both results of this phase, and here the turn must
  // end without a prepared manifest.
  auto phase = runtime->publication().begin_publish_phase(std::move(built));
  ASSERT_TRUE(phase.has_value()) << phase.error().to_string();
  ASSERT_TRUE(std::holds_alternative<MaintenanceOutcome>(*phase));
  EXPECT_EQ(std::get<MaintenanceOutcome>(*phase).reason,
            std::optional<std::string_view>("flush drain has no frozen state to publish"));
  EXPECT_EQ(runtime->table_catalog().next_manifest_sequence(), sequence);
  // An empty queue shows that the finished flush asked for no follow-up work, neither a watermark
  // nor a truncation.
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableBackgroundStepsTest, GlobalFlushIsNeverStartedInTheBackground) {
  MaintenanceTaskRequest global = MaintenanceTaskRequest::flush(seed);
  // The request starts as a branch flush and then has its scope replaced, so the scope is what
  // differs from the flushes that other tests start.
  global.scope = MaintenanceTaskScope::global();
  enqueue(global);
  auto step = runtime->background().start_next_background_flush_maintenance();
  ASSERT_TRUE(step.has_value()) << step.error().to_string();
  EXPECT_FALSE(step->has_value());
  // The selector leaves the task waiting instead of dropping or failing it, and reports success
  // with no step.
  EXPECT_EQ(runtime->maintenance_executor().queued().size(), 1u);
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

// The seed's flush is queued second in each case. Classes 3 and 1 let it overtake, 1 and 3 leave
// the older one first, and the tie of 3 and 3 falls back to queue order.
TEST(DurableBackgroundFlushOrder, LowerPriorityClassWinsThenTheOlderTask) {
  struct Case {
    uint8_t other_class;  // queued first
    uint8_t seed_class;   // queued second
    bool seed_wins;
  };
  for (const Case& c : {Case{3, 1, true}, Case{1, 3, false}, Case{3, 3, false}}) {
    SCOPED_TRACE(::testing::Message() << int(c.other_class) << " vs " << int(c.seed_class));
    // Each case gets its own directory and runtime. The flush started in a case is left unfinished
    // and would keep the lane occupied for the next one.
    morvex::testing::ScopedTempDir dir;
    std::optional<LifecycleDurableLocalRuntime> runtime = open_fresh(dir.path());
    ASSERT_TRUE(runtime.has_value());
    const core::BranchId seed = runtime->seed_branch_id();
    ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
    MaintenanceTaskRequest first = MaintenanceTaskRequest::flush(other_branch());
    first.priority_class = c.other_class;
    MaintenanceTaskRequest second = MaintenanceTaskRequest::flush(seed);
    second.priority_class = c.seed_class;
    ASSERT_TRUE(runtime->maintenance_queue().enqueue_maintenance(first).has_value());
    ASSERT_TRUE(runtime->maintenance_queue().enqueue_maintenance(second).has_value());
    auto step = runtime->background().start_next_background_flush_maintenance();
    ASSERT_TRUE(step.has_value() && step->has_value());
    ASSERT_EQ((*step)->kind(), StepKind::Build);
    EXPECT_EQ((*step)->build_inputs().task().request.scope.branch_id, c.seed_wins ? seed : other_branch());
    // The lane holds one flush: the other waits.
    auto next = runtime->background().start_next_background_flush_maintenance();
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->has_value());
  }
}

// The delete lands between enqueue and selection. The selector has to notice it, since a build
// would have no branch to read from.
TEST_F(DurableBackgroundStepsTest, FlushOfABranchDeletedBeforeItStartsIsFinishedUnderTheLock) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit(other_branch(), "k");
  enqueue(MaintenanceTaskRequest::flush(other_branch()));
  ASSERT_TRUE(runtime->branch_operations().delete_branch(other_branch(), 1, std::nullopt).has_value());
  DurableBackgroundMaintenanceStep step = select_flush();
  // A completed step carries its outcome and has no inputs to build. The task is gone from both
  // the active list and the queue, so it cannot be selected again.
  ASSERT_EQ(step.kind(), StepKind::Completed);
  EXPECT_EQ(step.outcome().reason, std::optional<std::string_view>("maintenance target branch was deleted after enqueue"));
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  EXPECT_FALSE(queued_kind(MaintenanceTaskKind::Flush));
}

// The close stops waiting for a slow worker after its timeout: a build still
// running for another branch must neither fail the close nor install or
// write anything once the close has begun.
TEST_F(DurableBackgroundStepsTest, ABuildThatOutlivesTheOpenRuntimeInstallsNothingAndDoesNotFailTheClose) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit(other_branch(), "k");
  enqueue(MaintenanceTaskRequest::flush(other_branch()));
  // The step is kept across the close, playing the worker that was already started and has not
  // come back yet.
  DurableBackgroundMaintenanceStep step = select_flush();
  ASSERT_EQ(runtime->maintenance_executor().active().size(), 1u);
  auto closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // The close drops the task from the active list even though its build has not run, so nothing
  // waits for the late worker.
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());

  // The build still succeeds after the close because it works from the inputs it was given. The
  // stop has to come at the publish, which checks the lifecycle state again.
  auto inputs = step.take_build();
  auto built = DurableBackgroundMaintenanceBuild::build(std::move(*inputs));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  auto phase = runtime->publication().begin_publish_phase(std::move(built).value());
  ASSERT_FALSE(phase.has_value());
  EXPECT_EQ(phase.error().reason(), "operation is not admitted in current lifecycle state");
  // Checks the branch and the catalog separately: the late table must appear neither in the
  // branch's own tables nor among the runtime's known ones.
  EXPECT_EQ(state_of(other_branch()).own_tables().table_count(), 0u);
  EXPECT_TRUE(runtime->table_catalog().tables().empty());
}

// Here the delete comes after the build has written its outputs, so the publish phase must find
// out that the target is gone.
TEST_F(DurableBackgroundStepsTest, FlushOfABranchDeletedWhileItBuildsInstallsNothing) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit(other_branch(), "k");
  enqueue(MaintenanceTaskRequest::flush(other_branch()));
  DurableBackgroundMaintenanceBuilt built = build(select_flush());
  // The build's outputs are reserved from here until the turn ends. Without the reservation a
  // sweep could take them for unreferenced objects before the publish installs them.
  EXPECT_FALSE(runtime->in_flight_table_outputs()->empty());
  ASSERT_TRUE(runtime->branch_operations().delete_branch(other_branch(), 1, std::nullopt).has_value());
  const MaintenanceOutcome outcome = publish(std::move(built));
  EXPECT_EQ(outcome.reason, std::optional<std::string_view>("maintenance target branch was deleted after enqueue"));
  EXPECT_TRUE(runtime->table_catalog().tables().empty());
  // The outputs are no longer reserved: the sweep may take them.
  EXPECT_TRUE(runtime->in_flight_table_outputs()->empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableBackgroundStepsTest, RowsOfAWriteGroupNotYetVisibleDeferTheFlush) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  // One member for each of two branches, so the group spans both and publication is a separate
  // step after the rows are applied.
  std::vector<DurableGroupMember> members;
  members.push_back({put(seed, "g", "1"), 0});
  members.push_back({put(other_branch(), "g", "1"), 0});
  const DurableCommitParts& commits = runtime->commit_parts();
  DurableGroupBegin begin = runtime->commits().begin_commit_group(std::move(members));
  ASSERT_TRUE(begin.begun);
  std::vector<DurableGroupApplyDone> dones;
  // Applies each deferred part by hand and collects the results. The group is then held between
  // apply and finish, a state that a plain commit would pass through in one call.
  for (auto& work : runtime->commits().take_deferred_apply_work(begin)) dones.push_back(std::move(work).apply());
  const bool incomplete =
      runtime->commits().finish_deferred_apply_work(std::move(dones), begin.participation.first_version);
  ASSERT_FALSE(incomplete);
  // Applied, but the group's covering sync has not returned: not visible yet.
  ASSERT_TRUE(commits.group_publish_in_flight(seed) || commits.group_publish_in_flight(other_branch()));

  // Picks whichever branch reports a publish in flight, so the test does not depend on how the
  // group assigns its branches.
  const core::BranchId applied = commits.group_publish_in_flight(seed) ? seed : other_branch();
  enqueue(MaintenanceTaskRequest::flush(applied));
  DurableBackgroundMaintenanceStep step = select_flush();
  ASSERT_EQ(step.kind(), StepKind::Completed);
  // Flushing now would put rows into a table before they are visible. The selector defers under
  // the lock, and the table count below confirms that nothing was written into the branch.
  EXPECT_TRUE(step.outcome().is_deferred());
  EXPECT_EQ(step.outcome().reason,
            std::optional<std::string_view>("flush deferred: write-group publish in flight on this branch"));
  ASSERT_TRUE(step.outcome().source_error.has_value());
  EXPECT_EQ(step.outcome().source_error->kind(), LifecycleError::Kind::InvalidLifecycleState);
  EXPECT_EQ(state_of(applied).own_tables().table_count(), 0u);

  // Finishing with a sync that is not needed completes the group, after which the in-flight mark
  // must be gone.
  auto results =
      runtime->commits().finish_commit_group(std::move(begin), DurableGroupSyncOutcome::not_needed(), incomplete);
  for (const auto& member : results) ASSERT_TRUE(member.result.has_value()) << member.result.error().to_string();
  EXPECT_FALSE(commits.group_publish_in_flight(applied));
  // The same request on the same branch now gets as far as a build, so the publish in flight was
  // what held it back.
  enqueue(MaintenanceTaskRequest::flush(applied));
  EXPECT_EQ(select_flush().kind(), StepKind::Build);
}

// Both selectors have to check the lifecycle state before looking at the queue. The queue is empty
// here, so a missing check would show up as success with no step.
TEST_F(DurableBackgroundStepsTest, SelectorsRefuseARuntimeThatIsNotOpen) {
  ASSERT_TRUE(runtime->close().has_value());
  const auto flush = runtime->background().start_next_background_flush_maintenance();
  const auto rewrite = runtime->background().start_next_background_table_rewrite_maintenance();
  for (const auto* result : {&flush, &rewrite}) {
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().reason(), "operation is not admitted in current lifecycle state");
  }
}

TEST_F(DurableBackgroundStepsTest, OutputClaimedByASweepDefersTheFlushAndInstallsNothing) {
  commit(seed, "k");
  enqueue(MaintenanceTaskRequest::flush(seed));
  DurableBackgroundMaintenanceBuilt built = build(select_flush());
  // Looks into the product before it is moved into publish(), because the output names exist only
  // once the build has run. The reference must not be used after that move.
  const auto& flush = std::get<DurableBackgroundMaintenanceBuilt::Flush>(built.product);
  ASSERT_FALSE(flush.prepared.flushes.empty());
  for (const ObjectName& name : flush.prepared.flushes.front().output_object_names()) {
    // Registers the names as a sweep would when it is about to delete them. Installing such a
    // table would leave the branch pointing at objects that may vanish.
    runtime->in_flight_sweep_objects()->add(name);
  }
  const MaintenanceOutcome outcome = publish(std::move(built));
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, std::optional<std::string_view>("flush output raced a table-object sweep"));
  EXPECT_EQ(state_of(seed).own_tables().table_count(), 0u);
  // The rows remain in the frozen memtable, so the deferral loses nothing: the read below still
  // finds them and a later flush can write them.
  EXPECT_EQ(state_of(seed).frozen().size(), 1u);
  EXPECT_EQ(read(seed, "k"), "v");
}

TEST_F(DurableBackgroundStepsTest, BusyPublishSlotDefersAtReservationAndTheSequenceStaysUsed) {
  commit(seed, "k");
  enqueue(MaintenanceTaskRequest::flush(seed));
  DurableBackgroundMaintenanceBuilt built = build(select_flush());
  // Holds the branch's publish guard for the rest of the test, as another publication of the same
  // branch would.
  std::optional<BranchPublishGuard> held = runtime->commits().try_acquire_branch_publish_guard(seed);
  ASSERT_TRUE(held.has_value());
  const uint64_t sequence = runtime->table_catalog().next_manifest_sequence();
  auto phase = runtime->publication().begin_publish_phase(std::move(built));
  ASSERT_TRUE(phase.has_value()) << phase.error().to_string();
  ASSERT_TRUE(std::holds_alternative<MaintenanceOutcome>(*phase));
  const MaintenanceOutcome& outcome = std::get<MaintenanceOutcome>(*phase);
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, std::optional<std::string_view>("table manifest publish slot is busy for this branch"));
  // The number is spent before the guard is tried. If the sequence was n it is n + 1 after the
  // deferral although no manifest was written, so gaps between written manifests are normal.
  EXPECT_EQ(runtime->table_catalog().next_manifest_sequence(), sequence + 1);
  // The deferral must also withdraw the reservation. A pending entry left behind would pin names
  // that no one is going to publish.
  EXPECT_TRUE(runtime->table_catalog().pending_publications().empty());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableBackgroundStepsTest, FailedManifestWriteBecomesPublishDebtAndReclaimsNoWal) {
  commit(seed, "k");
  enqueue(MaintenanceTaskRequest::flush(seed));
  auto phase = runtime->publication().begin_publish_phase(build(select_flush()));
  ASSERT_TRUE(phase.has_value()) << phase.error().to_string();
  // Throws if the first phase already ended the turn, which would mean there was no manifest write
  // left to fail.
  PreparedPublish& prepared = std::get<PreparedPublish>(*phase);
  const auto pending = runtime->table_catalog().pending_publications();
  ASSERT_EQ(pending.count(seed), 1u);
  // The prepared manifest is not persisted; an error is handed over in place of the write's
  // result, which gives the failed write without a faulty disk.
  auto finished = runtime->publication().finish_publish_phase(
      std::move(prepared), std::unexpected(LifecycleError::table_manifest_publication_failed("disk full")));
  ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
  EXPECT_TRUE(finished->is_completed());  // the flush took effect
  // The flush is complete for the branch in memory, so the failure has to be carried beside the
  // status, as manifest debt or as a health report.
  EXPECT_TRUE(finished->manifest_debt || finished->recovery_health.has_value()) << debug_string(*finished);
  EXPECT_FALSE(runtime->recovery_health().is_healthy());
  // The reserved names stay pinned for recovery; nothing is reclaimed.
  EXPECT_EQ(runtime->table_catalog().pending_publications().count(seed), 1u);
  // No written manifest names the new table yet, so after a restart the WAL would be the way back
  // to its rows. Queuing a watermark or truncation here could discard them.
  EXPECT_FALSE(queued_kind(MaintenanceTaskKind::FlushWatermark));
  EXPECT_FALSE(queued_kind(MaintenanceTaskKind::WalTruncation));
  // The guard comes back even though the write failed; otherwise no later publication of this
  // branch could repair the debt.
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());
}

// Sorts build errors into those caused by concurrent work, which defer the task, and real
// failures. The race is tried both bare and wrapped inside a publication error, so the check has
// to look through the error's sources.
TEST_F(DurableBackgroundStepsTest, BuildErrorsFinishDeferredOnARaceOrAStaleCandidateElseFailed) {
  const LifecycleError raced = LifecycleError::rewrite_output_raced_sweep(*ObjectName::create("tables/x.sst"));
  const LifecycleError stale = LifecycleError::lower_layer_with(
      LifecycleLowerLayer::BranchRuntime, "branch runtime failed",
      branch::BranchRuntimeError(branch::branch_error::InvalidCompaction{
          branch::BranchCompactionInvalidity(branch::BranchCompactionInvalidity::Kind::StaleCandidate)}));
  const LifecycleError other = LifecycleError::maintenance_failed("disk on fire");
  struct Case {
    LifecycleError error;
    MaintenanceOutcomeStatus status;
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases = {
      {raced, MaintenanceOutcomeStatus::Deferred, "build output raced a table-object sweep"},
      {LifecycleError::rewrite_publication_failed("publish failed", core::make_error_source(raced)),
       MaintenanceOutcomeStatus::Deferred, "build output raced a table-object sweep"},
      {stale, MaintenanceOutcomeStatus::Deferred, "compaction candidate superseded by concurrent maintenance"},
      {other, MaintenanceOutcomeStatus::Failed, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    enqueue(MaintenanceTaskRequest::flush(seed));
    // Starts the task straight from the queue, without the selector, because finishing an error
    // needs an active task but no build inputs.
    auto started = runtime->maintenance_queue().start_next_maintenance_task(task_of_kind(MaintenanceTaskKind::Flush));
    ASSERT_TRUE(started.has_value() && started->has_value());
    auto finished = runtime->publication().finish_background_build_error(**started, c.error);
    ASSERT_TRUE(finished.has_value()) << finished.error().to_string();
    EXPECT_EQ(finished->status, c.status);
    // The failed case has no fixed reason to compare; its cause is checked through the source
    // error instead.
    if (c.reason) {
      EXPECT_EQ(finished->reason, c.reason);
    }
    if (c.status == MaintenanceOutcomeStatus::Failed) {
      ASSERT_TRUE(finished->source_error.has_value());
      // A failed outcome keeps the original error unchanged, so whoever reads the outcome can
      // still see what went wrong.
      EXPECT_EQ(*finished->source_error, c.error);
    }
    // Also a condition for the next round, which queues and starts another flush on the same
    // runtime.
    EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  }
}


// Sets the next id to 5 and follows it through: the checkpoint is published as 5, the stored
// manifest names 5, and the schedule moves on to 6.
TEST_F(DurableBackgroundStepsTest, CheckpointPublishAdvancesTheSnapshotIdAndMakesTheCoverageStale) {
  commit(seed, "a", "1");
  commit(seed, "b", "2");
  DurableRuntimeTestSeam::set_next_checkpoint_snapshot_id(*runtime, 5);
  enqueue(MaintenanceTaskRequest::checkpoint_with_options({}));
  // Checkpoints have a selector of their own, so the flush helper cannot be used; the build and
  // publish helpers are the same.
  auto step = runtime->background().start_next_background_checkpoint_maintenance();
  ASSERT_TRUE(step.has_value() && step->has_value());
  const MaintenanceOutcome outcome = publish(build(std::move(**step)));
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 6u);
  EXPECT_TRUE(runtime->checkpoint_schedule().coverage().stale());
  // Reads the stored manifest again, because the schedule alone would not show that the snapshot
  // id was written.
  auto manifest = runtime->services().database_manifests.load_required();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->snapshot_id, std::optional<uint64_t>(5));
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableBackgroundStepsTest, CheckpointWithSnapshotIdZeroFailsWithTheConfigError) {
  commit(seed, "a", "1");
  enqueue(MaintenanceTaskRequest::checkpoint_with_options({}));
  // Bypasses the background selector so that the request can be filled in by hand with an id the
  // test chooses.
  auto started =
      runtime->maintenance_queue().start_next_maintenance_task(task_of_kind(MaintenanceTaskKind::Checkpoint));
  ASSERT_TRUE(started.has_value() && started->has_value());
  LifecycleCheckpointRequest request;
  request.branch_id = seed;
  request.snapshot_id = 0;
  // The product is assembled directly, without a build. The id of zero therefore first meets a
  // check in the publish phase.
  DurableBackgroundMaintenanceBuilt built{DurableBackgroundMaintenanceBuilt::Checkpoint{
      .task = **started,
      .request = request,
      .rows = {},
      .timeline_groups = {},
      .flush_boundary = std::nullopt,
      .version_bound = runtime->commit_parts().visible.current_visible()}};
  const MaintenanceOutcome outcome = publish(std::move(built));
  // The rejected id ends the task with a failed outcome and not with an error from the publish
  // call, so the task is still settled in the usual way.
  EXPECT_TRUE(outcome.is_failed());
  ASSERT_TRUE(outcome.source_error.has_value());
  EXPECT_EQ(outcome.source_error->code(), "invalid_argument.lifecycle.config");
  // A failed checkpoint must leave no trace: the next id stays 1, coverage is not marked stale,
  // and the manifest names no snapshot.
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 1u);
  EXPECT_FALSE(runtime->checkpoint_schedule().coverage().stale());
  auto manifest = runtime->services().database_manifests.load_required();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_FALSE(manifest->snapshot_id.has_value());
}

// Fixture state with `tables` level-0 tables on the seed branch, each holding
// distinct keys, flushed inline.
class DurableBackgroundRewriteTest : public DurableBackgroundStepsTest {
 protected:
  // Writes four rows per round and flushes them at once, giving one table per round; t = 1, k = 2
  // stores key k1-2 with value 1. The keys do not overlap, so a rewrite has no reason to drop any
  // row. Flushing by task id runs the task just queued.
  void flush_tables(int tables) {
    for (int t = 0; t < tables; ++t) {
      for (int k = 0; k < 4; ++k) commit(seed, "k" + std::to_string(t) + "-" + std::to_string(k), std::to_string(t));
      const uint64_t id = enqueue(MaintenanceTaskRequest::flush(seed));
      auto ran = runtime->inline_maintenance().run_flush_maintenance_task(id);
      ASSERT_TRUE(ran.has_value() && ran->has_value());
      ASSERT_TRUE((*ran)->is_completed()) << debug_string(**ran);
    }
    ASSERT_EQ(state_of(seed).own_tables().table_count(), static_cast<uint64_t>(tables));
  }

  // The counterpart of select_flush for table rewrites: some step must be startable, but it may
  // already be completed, as when no candidate is left.
  DurableBackgroundMaintenanceStep select_rewrite() {
    auto step = runtime->background().start_next_background_table_rewrite_maintenance();
    EXPECT_TRUE(step.has_value()) << step.error().to_string();
    EXPECT_TRUE(step.has_value() && step->has_value());
    return std::move(**step);
  }

  // Expects the value written by flush_tables, the table's index, so a row that is lost or mixed
  // up with another table's is noticed.
  void expect_every_row_readable(int tables) {
    for (int t = 0; t < tables; ++t) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(read(seed, "k" + std::to_string(t) + "-" + std::to_string(k)), std::to_string(t));
      }
    }
  }
};

TEST_F(DurableBackgroundRewriteTest, CompactionBuildsOffTheLockAndPublishesItsManifestThenQueuesRetention) {
  flush_tables(6);
  enqueue(MaintenanceTaskRequest::compaction(seed, 0));
  DurableBackgroundMaintenanceStep step = select_rewrite();
  ASSERT_EQ(step.kind(), StepKind::Build) << debug_string(step);
  ASSERT_EQ(step.build_inputs().kind(), DurableBackgroundMaintenanceBuild::Kind::Compaction);
  DurableBackgroundMaintenanceBuilt built = build(std::move(step));
  commit(seed, "late", "x");  // the live branch moves on meanwhile
  // Read after the build and the extra commit, so the single step forward seen later belongs to
  // the publish phase.
  const uint64_t sequence = runtime->table_catalog().next_manifest_sequence();
  const MaintenanceOutcome outcome = publish(std::move(built));
  EXPECT_TRUE(outcome.is_completed()) << debug_string(outcome);
  // The inputs must be replaced and not merely joined by the output. The exact count is left open,
  // since it depends on how many tables the candidate took.
  EXPECT_LT(state_of(seed).own_tables().table_count(), 6u);
  EXPECT_EQ(runtime->table_catalog().next_manifest_sequence(), sequence + 1);
  expect_every_row_readable(6);
  EXPECT_EQ(read(seed, "late"), "x");
  // The replaced tables are no longer part of the branch, and the retention task queued here is
  // the follow-up to that.
  EXPECT_TRUE(queued_kind(MaintenanceTaskKind::Retention));
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
  EXPECT_TRUE(runtime->in_flight_table_outputs()->empty());
  EXPECT_TRUE(runtime->commits().try_acquire_branch_publish_guard(seed).has_value());
}

// Two rewrites are planned from the same six tables. The one that lands second was built from
// tables the branch no longer has, and installing it would bring back rows already held by the
// first one's output.
TEST_F(DurableBackgroundRewriteTest, CompactionWhoseTablesWereRewrittenMeanwhileIsDeferredAsSuperseded) {
  flush_tables(6);
  enqueue(MaintenanceTaskRequest::compaction(seed, 0));
  DurableBackgroundMaintenanceBuilt built = build(select_rewrite());
  // A second rewrite of the same tables lands first.
  auto rewritten = DurableRuntimeTestSeam::run_compaction_outside_queue(
      *runtime, seed, MaintenanceTask{MaintenanceTaskRequest::compaction(seed, 0), 999});
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().to_string();
  ASSERT_TRUE(rewritten->is_completed()) << debug_string(*rewritten);
  // Taken after the rival rewrite and before the stale publish, so an equal count afterwards shows
  // that the late result changed nothing.
  const uint64_t tables_after_inline = state_of(seed).own_tables().table_count();

  const MaintenanceOutcome outcome = publish(std::move(built));
  EXPECT_TRUE(outcome.is_deferred()) << debug_string(outcome);
  EXPECT_EQ(outcome.reason,
            std::optional<std::string_view>("compaction candidate superseded by concurrent maintenance"));
  EXPECT_EQ(state_of(seed).own_tables().table_count(), tables_after_inline);
  expect_every_row_readable(6);
  // A deferred publish must release its reserved outputs too, or these unused objects would stay
  // protected from the sweep.
  EXPECT_TRUE(runtime->in_flight_table_outputs()->empty());
}

TEST_F(DurableBackgroundRewriteTest, CompactionWithoutACandidateIsDeferredUnderTheLock) {
  // The branch has no tables, so the request names a compaction for which no candidate can be
  // found once it is started.
  const uint64_t id = enqueue(MaintenanceTaskRequest::compaction(seed, 0));
  DurableBackgroundMaintenanceStep step = select_rewrite();
  ASSERT_EQ(step.kind(), StepKind::Completed);
  EXPECT_TRUE(step.outcome().is_deferred());
  EXPECT_EQ(step.outcome().reason, std::optional<std::string_view>("compaction task no longer has a pressure candidate"));
  // The outcome carries the id given at enqueue, which lets a caller match a deferral decided
  // under the lock to its request.
  EXPECT_EQ(step.outcome().task_id, std::optional<uint64_t>(id));
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
