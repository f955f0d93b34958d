// Background drain rounds of a durable runtime over a real directory: queued
// flushes run and write their tables, the task limit of zero runs nothing,
// a round with foreground work waiting takes one step and stops, a
// retention task's sweep and purge take an unreachable table object away,
// and a compaction whose build a stop (a close) overtook leaves no output.
#include "storage/api/background_drain_durable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_point_read.h"
#include "storage/layout.h"
#include "storage/lifecycle/durable/open_fixture.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"

namespace morvex::storage::api {
namespace {

using lifecycle::MaintenanceTaskRequest;
using lifecycle::durable::LifecycleDurableLocalRuntime;
using lifecycle::durable::LifecycleDurableLocalShell;

// Fixture for rounds over a runtime opened with the open fixture's default request. The tests
// queue work, call round() with a chosen task limit and then compare the branch state, the
// executor's queue and the published manifests.
class DurableDrainRoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = test::durable_open::open_runtime_at(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    shared = std::make_shared<GuardedRuntime<LifecycleDurableLocalRuntime>>(std::move(opened).value());
    seed = shared->runtime.seed_branch_id();
  }

  LifecycleDurableLocalRuntime& runtime() { return shared->runtime; }

  // Commits a row and seals the active memtable, then queues a flush of the seed branch.
  void commit_freeze_and_queue_flush(std::string_view key) {
    commit::CommitBatch batch;
    batch.branch_id = seed;
    batch.durability = storage::commit::CommitDurability::Standard;
    batch.mutations.push_back(
        commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, seed.bytes()[0]), std::vector<uint8_t>{'v'}});
    auto committed = runtime().commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    // Moves the committed row from the active memtable to the frozen list. Tests tell whether a
    // flush ran by that list: it holds one entry before the flush and none after it.
    auto rotated = runtime().explicit_maintenance().rotate_active_for_flush(seed);
    ASSERT_TRUE(rotated.has_value()) << rotated.error().to_string();
    ASSERT_TRUE(runtime().maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed)).has_value());
  }

  // The outer dereference opens the result of the lookup and the inner one follows the pointer it
  // holds, so the seed branch has to exist. Tests call this again after a round instead of keeping
  // the reference.
  const branch::BranchLocalState& seed_state() { return **runtime().branch_catalog().branch_state(seed); }

  // A nonzero waiting count stands for foreground work that wants the lock. It stays fixed for the
  // whole round, since nothing else holds the counter, and the manual clock keeps the 60 second
  // limit from depending on the machine's speed.
  BackgroundDrainRound round(uint64_t max_tasks, uint64_t waiting = 0) {
    return drain_durable_background_round(shared, std::make_shared<std::atomic<uint64_t>>(waiting),
                                          BackgroundDrainLimits{max_tasks, core::Duration::from_secs(60)},
                                          std::make_shared<lifecycle::ManualMaintenanceClock>());
  }

  // Destroyed after the runtime below it, which still uses the directory until then.
  morvex::testing::ScopedTempDir dir;
  SharedRuntime<LifecycleDurableLocalRuntime> shared;
  core::BranchId seed;
};

TEST_F(DurableDrainRoundTest, RunsQueuedFlushIntoATable) {
  commit_freeze_and_queue_flush("k");
  ASSERT_EQ(seed_state().frozen().size(), 1u);
  const BackgroundDrainRound ran = round(8);
  EXPECT_GE(ran.tasks_run, 1u) << debug_string(ran);
  EXPECT_TRUE(ran.progressed);
  // The frozen memtable goes and one table of the branch's own takes its place, so the row is held
  // in exactly one of the two.
  EXPECT_TRUE(seed_state().frozen().empty());
  EXPECT_EQ(seed_state().own_tables().table_count(), 1u);
  EXPECT_TRUE(runtime().maintenance_executor().active().empty());
  // The table is named by the branch's published manifest, not only installed.
  auto manifest = runtime().branch_parts().table_manifests.load_current(seed);
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  EXPECT_EQ(runtime().table_catalog().published_frontier().at(seed)->size(), 1u);
  // An output is tracked as in flight while it is built and published; an entry left here would
  // mean the finished flush had not let go of its table.
  EXPECT_TRUE(runtime().in_flight_table_outputs()->empty());
  // The published flush asks for the log it covers to be reclaimed, and the
  // same round raises the flush watermark over the new table.
  auto database = runtime().services().database_manifests.load_required();
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(database->flushed_through_commit_id, runtime().commit_parts().visible.visible().get());
  // A pending preheat is not in the executor's queue, yet the round counts it as one more piece of
  // waiting work. With an empty queue and a preheat pending, queued_after is 1.
  const uint64_t preheat = runtime().cache_preheat().pending() ? 1 : 0;
  EXPECT_EQ(ran.queued_after, runtime().maintenance_executor().queued().size() + preheat);
}

// A limit of zero still yields a report: queued_after counts the flush that waits, while the
// frozen memtable and the queue stay as they were.
TEST_F(DurableDrainRoundTest, TaskLimitOfZeroRunsNoStep) {
  commit_freeze_and_queue_flush("k");
  const BackgroundDrainRound idle = round(0);
  EXPECT_EQ(idle.tasks_run, 0u);
  EXPECT_EQ(idle.queued_after, 1u);
  EXPECT_EQ(seed_state().frozen().size(), 1u);
  EXPECT_EQ(runtime().maintenance_executor().queued().size(), 1u);
}

TEST_F(DurableDrainRoundTest, WaitingForegroundWorkGetsTheLockAfterOneStep) {
  commit_freeze_and_queue_flush("a");
  // A queued compaction stays behind the flush when a committer waits.
  ASSERT_TRUE(
      runtime().maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::compaction(seed, 0)).has_value());
  // The limit of 8 would allow both tasks, so it is the waiting count of 1 that ends the round
  // after the first.
  const BackgroundDrainRound ran = round(8, 1);
  EXPECT_EQ(ran.tasks_run, 1u) << debug_string(ran);
  EXPECT_TRUE(seed_state().frozen().empty());
  // Searched by kind instead of by queue length, because the flush that ran may have queued
  // follow-up tasks of its own.
  bool compaction_queued = false;
  for (const auto& task : runtime().maintenance_executor().queued()) {
    compaction_queued |= task.request.kind == lifecycle::MaintenanceTaskKind::Compaction;
  }
  EXPECT_TRUE(compaction_queued);
  EXPECT_TRUE(runtime().maintenance_executor().active().empty());
}

// A background round has to pass over a flush of global scope even when it is first in line, and
// may not leave it marked as active either.
TEST_F(DurableDrainRoundTest, GlobalFlushIsLeftQueuedForCloseAndExplicitMaintenance) {
  commit_freeze_and_queue_flush("k");
  const auto& executor = runtime().maintenance_executor();
  ASSERT_EQ(executor.queued().size(), 1u);
  // Kept so that the branch flush can be started by id below, when two flushes are in the queue.
  const uint64_t branch_flush = executor.queued()[0].id;
  // Built as a flush of the seed branch and then widened by replacing its scope.
  MaintenanceTaskRequest flush_all = MaintenanceTaskRequest::flush(seed);
  flush_all.scope = lifecycle::MaintenanceTaskScope::global();
  auto global = runtime().maintenance_queue().enqueue_maintenance(flush_all);
  ASSERT_TRUE(global.has_value()) << global.error().to_string();
  // Make the global flush the first in line: the branch flush goes.
  auto started = runtime().maintenance_queue().start_next_maintenance_task(lifecycle::task_with_id(branch_flush));
  ASSERT_TRUE(started.has_value() && started->has_value());
  // Finishing the started task with a default outcome takes the branch flush out of the queue
  // without building a table. If it stayed active, the final check for no active tasks would fail.
  ASSERT_TRUE(runtime()
                  .maintenance_queue()
                  .finish_started_maintenance_task(**started, lifecycle::MaintenanceOutcome{})
                  .has_value());

  round(8);
  bool global_queued = false;
  // Compared by the id the enqueue returned, so that another flush queued during the round is not
  // mistaken for this one.
  for (const auto& task : executor.queued()) global_queued |= task.id == global->task_id;
  EXPECT_TRUE(global_queued);
  EXPECT_TRUE(executor.active().empty());
}

TEST_F(DurableDrainRoundTest, RetentionThenSweepMoveAStrayTableIntoQuarantine) {
  // The name lies where the seed branch keeps its level 0 tables, but the object is written
  // straight to the backend, so no manifest refers to it and retention finds it unreachable.
  const ObjectName stray = ObjectLayout::table_object(core::to_string(seed), 0, "stray").value();
  const std::string bytes = "nothing names this";
  ASSERT_TRUE(runtime()
                  .services()
                  .backend.write_object(stray, format::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                                bytes.size()))
                  .has_value());
  ASSERT_TRUE(runtime()
                  .maintenance_queue()
                  .enqueue_maintenance(MaintenanceTaskRequest::table_object_retention(seed))
                  .has_value());

  // Retention decides, the sweep moves it into quarantine, the purge deletes it.
  const BackgroundDrainRound ran = round(8);
  EXPECT_GE(ran.tasks_run, 3u) << debug_string(ran);
  // The object has to be gone from its first place, and the checks below make sure it is not
  // merely parked: the inventory has no entry and the quarantine copy is deleted as well.
  EXPECT_FALSE(runtime().services().backend.read_object(stray).has_value());
  const auto& facts = runtime().services().facts;
  auto inventory = runtime().services().quarantine.load_inventory(seed, facts.database_id, facts.codec_id);
  ASSERT_TRUE(inventory.has_value());
  EXPECT_TRUE(inventory->inventory.entries().empty());
  // The copy's name is derived from the stray's own name, so its absence can be checked without
  // having seen the sweep.
  const ObjectName copy =
      ObjectLayout::quarantine_object(core::to_string(seed), lifecycle::quarantine_object_id(stray).value()).value();
  EXPECT_FALSE(runtime().services().backend.read_object(copy).has_value());
  // The sweep tracks the objects it is moving; once the purge is done none may remain listed.
  EXPECT_TRUE(runtime().in_flight_sweep_objects()->empty());
  EXPECT_GE(runtime().maintenance_executor().stats().completed, 3u);
}

// Commits from one thread while drain rounds run on another: the rounds build
// flushes and compactions without the runtime lock and publish them while
// commits keep landing. Every key reads its last committed value afterwards,
// and every table the branch holds is named by its published manifest.
TEST_F(DurableDrainRoundTest, RoundsOnAWorkerKeepEveryCommitReadableWhileCommitsContinue) {
  // The trace prints the seed on failure, so the same sequence of keys can be run again. How the
  // two threads interleave is not repeated by it.
  const uint64_t seed_value = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed_value));
  std::mt19937_64 rng(seed_value);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> rounds_with_work{0};
  std::jthread worker([&] {
    while (!stop.load()) {
      // The small limit gives many short rounds, so that commits land between a round's steps as
      // well as between rounds.
      if (round(4).tasks_run > 0) rounds_with_work.fetch_add(1);
      std::this_thread::yield();
    }
  });

  std::map<std::string, std::string> model;
  for (int i = 0; i < 600; ++i) {
    // 600 commits over 150 keys overwrite a key about four times on average, so an older value
    // that came back after a compaction would show up in the final reads.
    const std::string key = "key-" + std::to_string(rng() % 150);
    const std::string value = "v" + std::to_string(i);
    commit::CommitBatch batch;
    batch.branch_id = seed;
    batch.durability = storage::commit::CommitDurability::Standard;
    batch.mutations.push_back(commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, seed.bytes()[0]),
                                                test::bytes_of(value)});
    // Held for the commit and for the requests below, since the worker's rounds use the same
    // runtime. It is let go at the end of each pass, which gives the worker its chance to publish.
    std::lock_guard lock(shared->mutex);
    auto committed = runtime().commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    // Updated only after the commit succeeded, so the model holds the last committed value of each
    // key.
    model[key] = value;
    // Asks for a flush at i = 39, 79 and so on up to 599, 15 times in all; the compaction below is
    // asked for at 149, 299, 449 and 599.
    if (i % 40 == 39) {
      ASSERT_TRUE(runtime().maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed)).has_value());
    }
    if (i % 150 == 149) {
      ASSERT_TRUE(
          runtime().maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::compaction(seed, 0)).has_value());
    }
  }
  stop.store(true);
  // Joined before the final rounds, so that from here on this thread alone drives the runtime.
  worker.join();
  // Works off what is still queued and stops at the first round that ran nothing. The bound of 20
  // keeps a task that queues itself again from looping here for good.
  for (int i = 0; i < 20 && round(64).tasks_run > 0; ++i) {
  }

  // Taken only after the last round, because the rounds are called without the lock held.
  std::lock_guard lock(shared->mutex);
  // The flushes ran in background rounds (queued flushes absorb later requests).
  EXPECT_GT(seed_state().own_tables().table_count(), 0u);
  EXPECT_GT(runtime().maintenance_executor().stats().completed, 0u);
  auto view = runtime().read_view_for_branch(seed);
  ASSERT_TRUE(view.has_value());
  for (const auto& [key, value] : model) {
    // Reads at the latest bound through one view, so a row is found whether it is still in memory
    // or already in a table.
    auto row = branch::read_point(*view, test::pkey(key, "default", 0x20, seed.bytes()[0]),
                                  branch::BranchReadBound::latest());
    ASSERT_TRUE(row.has_value() && row->has_value()) << key;
    EXPECT_EQ(std::string((*row)->row.value.begin(), (*row)->row.value.end()), value) << key;
  }
  EXPECT_TRUE(runtime().maintenance_executor().active().empty());
  EXPECT_TRUE(runtime().in_flight_table_outputs()->empty());
  // With no publication pending and no publish debt, what the branch has installed and what its
  // manifest names can be compared one to one below.
  EXPECT_TRUE(runtime().table_catalog().pending_publications().empty());
  EXPECT_FALSE(runtime().table_catalog().publish_debt());
  if (seed_state().own_tables().table_count() > 0) {
    auto manifest = runtime().branch_parts().table_manifests.load_current(seed);
    ASSERT_TRUE(manifest.has_value() && manifest->has_value());
    EXPECT_EQ(runtime().table_catalog().published_frontier().at(seed)->size(), seed_state().own_tables().table_count());
  }
}

// The close stops the background work while a compaction is built: the
// product is never installed, so the level-1 objects it published go with it
// instead of waiting for a sweep; the level-0 tables it read stay installed.
TEST(DurableDrainAbandonTest, ACompactionOvertakenByAStopRemovesItsOutputs) {
  morvex::testing::ScopedTempDir dir;
  // Kept apart from the wrapper so that the final check looks at the directory itself, past the
  // hook.
  backend::LocalFsBackend local(dir.path().string());
  auto observed = std::make_shared<morvex::testing::CountingBackend>(local);
  auto request = test::durable_open::durable_request();
  // With scheduling disabled, the compaction queued below is the one that runs, at a moment the
  // test picks.
  request.plan.config.maintenance_scheduling_policy = lifecycle::MaintenanceSchedulingPolicy::Disabled;
  // Assembled by hand instead of through open_runtime_at, because the runtime has to write through
  // the observed backend.
  auto shell = LifecycleDurableLocalShell::assemble(std::move(request), backend::BackendHandle::shared(observed), 1);
  ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
  auto opened = LifecycleDurableLocalShell::complete_recovery(std::move(shell).value(),
                                                              test::durable_open::empty_recovery());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  auto shared = std::make_shared<GuardedRuntime<LifecycleDurableLocalRuntime>>(std::move(opened).value());
  LifecycleDurableLocalRuntime& runtime = shared->runtime;
  const core::BranchId seed = runtime.seed_branch_id();
  const auto round = [&] {
    return drain_durable_background_round(shared, std::make_shared<std::atomic<uint64_t>>(0),
                                          BackgroundDrainLimits{8, core::Duration::from_secs(60)},
                                          std::make_shared<lifecycle::ManualMaintenanceClock>());
  };
  // Table t gets the keys i * 6 + t: table 0 holds k0, k6 up to k114 and table 5 holds k5, k11 up
  // to k119. The 120 keys are distinct but interleaved, so the compaction has to merge the tables.
  for (int table = 0; table < 6; ++table) {
    commit::CommitBatch batch;
    batch.branch_id = seed;
    batch.durability = storage::commit::CommitDurability::Standard;
    for (int i = 0; i < 20; ++i) {
      batch.mutations.push_back(commit::CommitPut{
          std::nullopt, test::pkey("k" + std::to_string(i * 6 + table), "default", 0x20, seed.bytes()[0]),
          std::vector<uint8_t>(40, 'v')});
    }
    ASSERT_TRUE(runtime.commits().execute_commit(std::move(batch), 0).has_value());
    ASSERT_TRUE(runtime.explicit_maintenance().rotate_active_for_flush(seed).has_value());
    ASSERT_TRUE(runtime.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed)).has_value());
    // One round for each batch turns each into its own level 0 table; draining once after the loop
    // could flush several memtables together.
    round();
  }
  const auto& levels = (*runtime.branch_catalog().branch_state(seed))->levels();
  ASSERT_FALSE(levels.empty());
  ASSERT_EQ(levels[0].size(), 6u);

  std::vector<ObjectName> published;
  // The hook injects no failure, as it returns nullopt on both paths. It only watches for the
  // first level 1 object and raises the stop from inside the build, after outputs began to appear
  // and before the result is installed.
  observed->fail_publish = [&](const ObjectName& name) -> std::optional<backend::PublishError> {
    if (name.text().find("/l0001/") == std::string::npos) return std::nullopt;
    published.push_back(name);
    shared->background_stop.request_stop();
    return std::nullopt;
  };
  ASSERT_TRUE(runtime.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::compaction(seed, 0)).has_value());
  round();
  // The hook refers to locals of this test by reference, so it is removed before those go out of
  // scope.
  observed->fail_publish = nullptr;
  // Without at least one published output the loop below would check nothing and the test would
  // pass for the wrong reason.
  ASSERT_FALSE(published.empty()) << "the compaction never published an output";
  for (const ObjectName& name : published) {
    EXPECT_FALSE(local.object_metadata(name).has_value()) << name.text() << " was left behind";
  }
  // Looked up again after the round: all six inputs are still installed, so dropping the outputs
  // lost no rows.
  EXPECT_EQ((*runtime.branch_catalog().branch_state(seed))->levels()[0].size(), 6u);
  EXPECT_TRUE(runtime.in_flight_table_outputs()->empty());
}

}  // namespace
}  // namespace morvex::storage::api
