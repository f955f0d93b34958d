// Explicit maintenance through the storage API over a real durable runtime
// in a temp dir: a checkpoint without a scope speaks for the seeded branch
// and reports its snapshot id, a flush and a compaction keep every row
// readable, retention, pruning and reclaim are answered with summaries, and
// purge and repair are queued and run in the same call (a purge needs an
// existing branch, a repair does not look its branch up), and a quarantine
// run moves an unreachable table object and queues its purge.
#include <gtest/gtest.h>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_group.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_point_read.h"
#include "storage/layout.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/durable/open_fixture.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_durable_maintenance_test {
namespace {

using lifecycle::MaintenanceOutcomeStatus;
using lifecycle::durable::LifecycleDurableLocalRuntime;
using Kind = StorageMaintenanceKind;

core::BranchId seeded() { return lifecycle::StorageSeededBranch::default_branch_id(); }

// The designated initializers leave any other field of the request at its default.
StorageMaintenanceRequest request(Kind kind, std::optional<core::BranchId> scope = std::nullopt) {
  return StorageMaintenanceRequest{.scope = scope, .kind = kind};
}

// Runs maintenance requests against a durable runtime built by hand, with rows written through the
// API and read back from the runtime's view. It is set up in queued mode with no background
// controller, so the task queue and the completion counts depend only on the calls a test makes,
// and exact numbers can be expected.
class StorageRuntimeDurableMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto shell = lifecycle::durable::LifecycleDurableLocalShell::assemble(test::durable_open::durable_request(),
                                                                         backend::BackendHandle::borrowed(fs), 1);
    ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
    auto completed = lifecycle::durable::LifecycleDurableLocalShell::complete_recovery(
        std::move(shell).value(), test::durable_open::empty_recovery());
    ASSERT_TRUE(completed.has_value()) << completed.error().to_string();
    // The fixture and the API runtime share this object. That lets a test inspect the maintenance
    // executor under the mutex between API calls.
    guarded = std::make_shared<GuardedRuntime<LifecycleDurableLocalRuntime>>(std::move(completed).value());
    // The report is written by hand and not derived from the assembled runtime, so its mode and
    // background mode have to be kept in step with the setup above.
    StorageOpenReport report;
    report.mode = StorageOpenMode::DurableLocalStandard;
    report.background_mode = StorageBackgroundMode::Queued;
    runtime.emplace(std::make_unique<StorageRuntimeState>(
        DurableRuntimeSlot::new_with_background_arc_drain(guarded, {}, nullptr, std::nullopt,
                                                          std::make_shared<CommitGroupQueue>()),
        report, StorageRecoveryDiagnostics{}));
  }

  // The seeded branch's newest value of `key`, read from its published view.
  std::optional<std::string> read(const std::string& key) {
    // The lock is held until the value has been copied into the returned string, since the row
    // belongs to the view.
    std::lock_guard lock(guarded->mutex);
    auto view = guarded->runtime.read_view_for_branch(seeded());
    EXPECT_TRUE(view.has_value());
    if (!view) return std::nullopt;
    auto found = branch::read_point(*view, testing::api_key(seeded(), key), branch::BranchReadBound::latest());
    EXPECT_TRUE(found.has_value());
    // A deleted row and a missing one both give nullopt. A failed read does too, but has already
    // recorded a test failure above.
    if (!found || !*found || (*found)->row.is_tombstone) return std::nullopt;
    const StorageRow& row = (*found)->row;
    return std::string(row.value.begin(), row.value.end());
  }

  void put(const std::string& key, const std::string& value) {
    // Writes to the same space that the key built in the read helper names. With different spaces
    // every read would come back empty.
    auto batch = commit::CommitRequest::create(
        seeded(), {commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key), test::bytes_of(value), {}}},
        commit::CommitOptions{});
    ASSERT_TRUE(batch.has_value());
    auto committed = runtime->commit(std::move(batch).value());
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }

  MaintenanceSummary run(const StorageMaintenanceRequest& maintenance) {
    // Expects the call itself to succeed but leaves the status to the caller, because a summary
    // can be returned for work that did not complete. After a failure it returns a default
    // summary, so the test goes on to its own checks. The error text is evaluated only when the
    // expectation fails, so a successful result is never asked for its error.
    auto summary = runtime->maintenance(maintenance);
    EXPECT_TRUE(summary.has_value()) << name(maintenance.kind) << ": " << summary.error().to_string();
    return summary.has_value() ? *summary : MaintenanceSummary{};
  }

  // The directory comes first so that it is removed last, after the runtime and the backend using
  // it are gone.
  morvex::testing::ScopedTempDir dir;
  backend::LocalFsBackend fs{dir.path().string()};
  SharedRuntime<LifecycleDurableLocalRuntime> guarded;
  std::optional<StorageRuntime> runtime;
};

TEST_F(StorageRuntimeDurableMaintenanceTest, CheckpointFlushAndCompactionKeepEveryRowReadable) {
  put("a", "1");
  const MaintenanceSummary first = run(request(Kind::Checkpoint));
  EXPECT_EQ(first.status, MaintenanceOutcomeStatus::Completed) << debug_string(first);
  // The first snapshot of a new database gets id 1, and the second checkpoint further down gets 2,
  // so ids follow one another across the flushes and the compaction in between.
  EXPECT_EQ(first.checkpoint_snapshot_id, std::optional<uint64_t>(1));
  EXPECT_EQ(first.checkpoint_value, 1u);
  EXPECT_FALSE(first.checkpoint_flag);

  // Flushing after each put gives the compaction the output of two flushes to work on instead of
  // one.
  for (const std::string key : {"b", "c"}) {
    put(key, key);
    const MaintenanceSummary flushed = run(request(Kind::Flush, seeded()));
    EXPECT_EQ(flushed.status, MaintenanceOutcomeStatus::Completed) << debug_string(flushed);
  }
  const MaintenanceSummary compacted = run(request(Kind::Compaction, seeded()));
  EXPECT_EQ(compacted.status, MaintenanceOutcomeStatus::Completed) << debug_string(compacted);

  const MaintenanceSummary second = run(request(Kind::Checkpoint, seeded()));
  EXPECT_EQ(second.status, MaintenanceOutcomeStatus::Completed) << debug_string(second);
  EXPECT_EQ(second.checkpoint_snapshot_id, std::optional<uint64_t>(2));
  // Read after the compaction and the second checkpoint. "a" was written before the first
  // checkpoint, "b" and "c" each just before a flush, so the three rows reached this point by
  // different ways.
  EXPECT_EQ(read("a"), "1");
  EXPECT_EQ(read("b"), "b");
  EXPECT_EQ(read("c"), "c");

  const MaintenanceSummary retention = run(request(Kind::Retention));
  EXPECT_EQ(retention.status, MaintenanceOutcomeStatus::Completed) << debug_string(retention);
  const MaintenanceSummary pruning = run(request(Kind::SnapshotPruning));
  EXPECT_EQ(pruning.status, MaintenanceOutcomeStatus::Completed) << debug_string(pruning);
  // The two checkpoints left snapshots 1 and 2, and pruning counts one unit for them.
  EXPECT_EQ(pruning.unit_count, 1u);
  const MaintenanceSummary reclaim = run(request(Kind::Reclaim, seeded()));
  EXPECT_EQ(reclaim.kind, Kind::Reclaim);
  EXPECT_EQ(reclaim.status, MaintenanceOutcomeStatus::Completed) << debug_string(reclaim);
  // Read again because reclaim is the step that could remove storage a live row still depends on.
  EXPECT_EQ(read("a"), "1");
}

TEST_F(StorageRuntimeDurableMaintenanceTest, PurgeAndRepairAreQueuedAndRunInTheSameCall) {
  // Nothing has been quarantined in this new database, and a purge that finds no work still counts
  // as completed.
  const MaintenanceSummary purged = run(request(Kind::Purge, seeded()));
  EXPECT_EQ(purged.status, MaintenanceOutcomeStatus::Completed) << debug_string(purged);
  EXPECT_EQ(purged.kind, Kind::Purge);
  const MaintenanceSummary family = run(request(Kind::Repair));
  EXPECT_EQ(family.status, MaintenanceOutcomeStatus::Completed) << debug_string(family);

  // A repair's branch is not looked up; a purge's is.
  const core::BranchId unknown = test::branch(0x5E);
  const MaintenanceSummary repaired = run(request(Kind::Repair, unknown));
  EXPECT_EQ(repaired.status, MaintenanceOutcomeStatus::Completed) << debug_string(repaired);
  // Calls the runtime directly because the run helper would record a test failure for the refusal
  // that is expected here.
  auto missing = runtime->maintenance(request(Kind::Purge, unknown));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), StorageApiError::Kind::BranchNotFound) << missing.error().to_string();

  std::lock_guard lock(guarded->mutex);
  // An empty queue shows that each accepted task was run within its own call and not left for
  // later.
  EXPECT_TRUE(guarded->runtime.maintenance_executor().queued().empty());
  // The three are the purge and the two repairs. The purge of the unknown branch is not among
  // them, as it was refused instead of being run.
  EXPECT_EQ(guarded->runtime.maintenance_executor().stats().completed, 3u);
}

TEST_F(StorageRuntimeDurableMaintenanceTest, QuarantineMovesAStrayTableAndQueuesItsPurge) {
  // The name follows the layout of the seeded branch's tables, but the object is written straight
  // to the backend. The runtime never published it, which is what makes it unreachable.
  const ObjectName stray = ObjectLayout::table_object(core::to_string(seeded()), 0, "stray").value();
  // Plain text and not a table, so the run has to judge the object by whether something refers to
  // it and not by its content.
  const std::string bytes = "not referenced by anything";
  ASSERT_TRUE(fs.write_object(stray, format::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
                  .has_value());
  const MaintenanceSummary moved = run(request(Kind::Quarantine));
  EXPECT_EQ(moved.status, MaintenanceOutcomeStatus::Completed) << debug_string(moved);
  EXPECT_EQ(moved.kind, Kind::Quarantine);
  EXPECT_EQ(moved.unit_count, 1u);
  // The object must be gone from its old name, so a run that only counted or copied it would fail
  // here.
  EXPECT_FALSE(fs.read_object(stray).has_value());
  {
    // The queue is looked at by reference, which holds only under the lock. The block releases it
    // before the next maintenance call.
    std::lock_guard lock(guarded->mutex);
    const auto& queued = guarded->runtime.maintenance_executor().queued();
    // The follow-up purge stays in the queue, unlike a purge requested through the API, which runs
    // within its call.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].request, lifecycle::MaintenanceTaskRequest::purge_quarantine(seeded()));
  }
  // Nothing unreachable is left: the next run moves nothing.
  const MaintenanceSummary again = run(request(Kind::Quarantine));
  EXPECT_EQ(again.status, MaintenanceOutcomeStatus::Completed) << debug_string(again);
  // A run that finds nothing reports zero units and still completes, so an empty result is not an
  // error. The waiting purge is not counted either.
  EXPECT_EQ(again.unit_count, 0u);
}

}  // namespace
}  // namespace storage_runtime_durable_maintenance_test
}  // namespace morvex::storage::api
