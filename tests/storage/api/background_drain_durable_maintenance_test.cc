// Background drain rounds of a durable runtime over a real directory, for
// the maintenance that keeps the log and the cache in shape: a queued
// checkpoint is collected off the lock and published; a published flush
// raises the flush watermark from table-manifest coverage and the log below
// it is deleted; a requested cache preheat warms the tables' blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/api/background_drain_durable.h"
#include "storage/lifecycle/durable/open_fixture.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace {

using lifecycle::MaintenanceTaskRequest;
using lifecycle::durable::DurableRuntimeTestSeam;
using lifecycle::durable::LifecycleDurableLocalOpenRequest;
using lifecycle::durable::LifecycleDurableLocalRuntime;
using lifecycle::durable::LifecycleDurableLocalShell;

// Fixture whose tests commit rows, queue one kind of maintenance and then call round() by hand, so
// nothing else touches the runtime while a test reads its counters and manifests.
class DurableDrainMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LifecycleDurableLocalOpenRequest request = test::durable_open::durable_request();
    // Only what the test queues runs.
    request.plan.config.maintenance_scheduling_policy = lifecycle::MaintenanceSchedulingPolicy::Disabled;
    auto opened = test::durable_open::open_runtime_at(dir.path(), std::move(request));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    shared = std::make_shared<GuardedRuntime<LifecycleDurableLocalRuntime>>(std::move(opened).value());
    seed = shared->runtime.seed_branch_id();
    // Drops a preheat the open may have asked for, so the cache work of a later round comes from
    // something that happened after SetUp.
    DurableRuntimeTestSeam::withdraw_cache_preheat(runtime());
  }

  LifecycleDurableLocalRuntime& runtime() { return shared->runtime; }

  // Puts the given number of rows into the seed branch as one commit. The key counter runs on
  // between calls, so no key repeats: commit(3) twice writes k1000 to k1002 and then k1003 to
  // k1005.
  void commit(int rows) {
    commit::CommitBatch batch;
    batch.branch_id = seed;
    batch.durability = storage::commit::CommitDurability::Standard;
    for (int i = 0; i < rows; ++i) {
      batch.mutations.push_back(commit::CommitPut{
          std::nullopt, test::pkey("k" + std::to_string(1000 + next_++), "default", 0x20, seed.bytes()[0]),
          std::vector<uint8_t>(24, 'v')});
    }
    auto committed = runtime().commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  uint64_t visible() { return runtime().commit_parts().visible.visible().get(); }

  // The ASSERT macros need a void function, so a failed load is recorded with EXPECT and an empty
  // manifest is returned for the caller to go on with.
  service::DatabaseManifest database_manifest() {
    auto loaded = runtime().services().database_manifests.load_required();
    EXPECT_TRUE(loaded.has_value());
    return loaded.has_value() ? *loaded : service::DatabaseManifest{};
  }

  // Counts the regular files at any depth under the log directory, leaving out those with the
  // .meta extension, so that counts taken before and after a round can be compared.
  size_t wal_segments() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "wal")) {
      if (entry.is_regular_file() && entry.path().extension() != ".meta") ++count;
    }
    return count;
  }

  // Zero waiting foreground work lets the round go on past its first step, up to 32 tasks. The
  // manual clock does not follow real time, so a slow machine does not use up the 60 seconds.
  BackgroundDrainRound round() {
    return drain_durable_background_round(shared, std::make_shared<std::atomic<uint64_t>>(0),
                                          BackgroundDrainLimits{32, core::Duration::from_secs(60)},
                                          std::make_shared<lifecycle::ManualMaintenanceClock>());
  }

  // Declared before the runtime so that it is destroyed after it: the directory has to outlive the
  // code that reads and writes in it.
  morvex::testing::ScopedTempDir dir;
  SharedRuntime<LifecycleDurableLocalRuntime> shared;
  core::BranchId seed;
  int next_ = 0;
};

TEST_F(DurableDrainMaintenanceTest, QueuedCheckpointIsCollectedAndPublished) {
  for (int i = 0; i < 4; ++i) commit(3);
  ASSERT_FALSE(database_manifest().snapshot_id.has_value());
  // Read before the round, because publishing the checkpoint uses this id and moves the schedule
  // on by one.
  const uint64_t next_id = runtime().checkpoint_schedule().next_snapshot_id();
  ASSERT_TRUE(runtime()
                  .maintenance_queue()
                  .enqueue_maintenance(MaintenanceTaskRequest::checkpoint_with_options({}))
                  .has_value());
  const BackgroundDrainRound ran = round();
  EXPECT_GE(ran.tasks_run, 1u) << debug_string(ran);
  const service::DatabaseManifest manifest = database_manifest();
  EXPECT_EQ(manifest.snapshot_id, next_id);
  // Nothing commits between the round and this check, so the snapshot has to reach the newest
  // visible commit.
  EXPECT_EQ(manifest.snapshot_watermark, visible());
  EXPECT_EQ(runtime().checkpoint_schedule().next_snapshot_id(), next_id + 1);
  EXPECT_TRUE(runtime().maintenance_executor().active().empty());
}

TEST_F(DurableDrainMaintenanceTest, PublishedFlushRaisesTheWatermarkAndTheLogBelowItGoes) {
  for (int i = 0; i < 12; ++i) commit(3);
  const size_t segments = wal_segments();
  ASSERT_GT(segments, 1u) << "the test wants the log spread over several segments";
  // The active memtable was not rotated first, so the watermark can reach visible() only if the
  // flush takes the active rows too.
  ASSERT_TRUE(runtime().maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed)).has_value());
  const BackgroundDrainRound ran = round();
  // One queued flush leads to at least three tasks in the same round: the flush itself, the raise
  // of the watermark and the truncation of the log.
  EXPECT_GE(ran.tasks_run, 3u) << debug_string(ran);
  // Coverage by the seed's published table manifest proved every commit.
  EXPECT_EQ(database_manifest().flushed_through_commit_id, visible());
  EXPECT_LT(wal_segments(), segments);
  // Neither follow-up may be left over for a later round; other kinds of task may still be queued.
  for (const auto& task : runtime().maintenance_executor().queued()) {
    EXPECT_NE(task.request.kind, lifecycle::MaintenanceTaskKind::FlushWatermark);
    EXPECT_NE(task.request.kind, lifecycle::MaintenanceTaskKind::WalTruncation);
  }
  EXPECT_TRUE(runtime().maintenance_executor().active().empty());
}

TEST_F(DurableDrainMaintenanceTest, RequestedPreheatWarmsTheTablesAndCompletesItsPass) {
  for (int i = 0; i < 6; ++i) commit(3);
  ASSERT_TRUE(runtime().maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(seed)).has_value());
  round();
  const auto& cache = runtime().branch_parts().table_objects.block_cache();
  ASSERT_TRUE(cache);
  // An empty set of tables to retain empties the cache, so the bytes resident after the next round
  // were loaded by the preheat and not left from the flush.
  cache->retain_tables({});
  ASSERT_EQ(cache->resident_bytes(), 0u);
  DurableRuntimeTestSeam::request_cache_preheat(runtime());
  round();
  EXPECT_GT(cache->resident_bytes(), 0u);
  EXPECT_FALSE(runtime().cache_preheat().pending());
  // A pass that stopped part way would keep a cursor to resume from; a complete one leaves neither
  // a request nor a cursor.
  EXPECT_FALSE(runtime().cache_preheat().cursor().has_value());
  // The cache started from zero bytes and nothing else reads in between, so the preheat's own
  // count has to match what is resident.
  EXPECT_EQ(runtime().cache_preheat().bytes(), cache->resident_bytes());
  EXPECT_TRUE(runtime().maintenance_executor().active().empty());
}

}  // namespace
}  // namespace morvex::storage::api
