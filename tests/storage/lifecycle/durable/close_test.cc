// The durable close of a runtime opened over a real directory: the outcome
// of a first and a repeated close, what happens to queued and close-drained
// tasks, every refusal that leaves the runtime closing (a held commit guard,
// an unresolved durable commit, a lost writer guard) and whether a retry then
// completes, the manifest republish on a health change, and that the
// directory's lock is free and its commits are there after the close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/commit/commit_durable_gate.h"
#include "storage/layout.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::assemble_at;
using test::durable_open::empty_recovery;

// Asks as another opener would, through a second backend on the same directory, and not through
// the runtime under test. The lock result is a temporary that ends with the return statement; only
// the answer is kept.
bool lock_is_free(const std::filesystem::path& path) {
  backend::LocalFsBackend fs(path.string());
  return fs.acquire_writer_lock(*ObjectLayout::writer_lock()).has_value();
}

// Object names do not carry the suffix that the local backend gives its files, so it has to be
// added before a test can stat one.
std::filesystem::path object_file(const std::filesystem::path& root, std::string_view name) {
  return root / (std::string(name) + std::string(backend::local_fs::kObjectSuffix));
}

// The inode of a file: a republish (temporary object renamed into place) changes it.
ino_t inode_of(const std::filesystem::path& path) {
  // The struct keyword is needed because stat is also the name of the function called below. The
  // zeroed value makes a failed call return inode 0 after the failure has been recorded.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

// Keeps the runtime in an optional so that a test can destroy it and open the same directory
// again.
class DurableCloseTest : public ::testing::Test {
 public:
  void SetUp() override { open(); }

  // Assembles the shell and then completes it with an empty recovery. A test that opens again has
  // to drop the old runtime first: emplace() would destroy it only after the new one was
  // assembled, and an unclosed runtime holds the directory's lock until then.
  void open() {
    auto shell = assemble_at(dir.path());
    ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
    auto opened = LifecycleDurableLocalShell::complete_recovery(std::move(*shell), empty_recovery());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(*opened));
  }
  core::BranchId seed() const { return runtime->seed_branch_id(); }
  // Writes one key through the runtime's own commit path, so each call takes the next commit
  // version and adds one row to the active memtable.
  void put(std::string_view key, std::string_view value = "v") {
    commit::CommitBatch batch;
    batch.branch_id = seed();
    batch.durability = storage::commit::CommitDurability::Standard;
    auto physical = PhysicalKey::create(seed(), SpaceName::intern("default"), StorageSpaceId(0x20),
                                        std::vector<uint8_t>(key.begin(), key.end()));
    ASSERT_TRUE(physical.has_value());
    batch.mutations.push_back(
        commit::CommitPut{std::nullopt, std::move(*physical), std::vector<uint8_t>(value.begin(), value.end())});
    auto committed = runtime->commits().execute_commit(std::move(batch), 0);
    ASSERT_TRUE(committed.has_value()) << committed.error().debug_string();
  }
  // Tells whether a flush ran: one put leaves 1 here, and a flush brings it back to 0. It is also
  // read after a close, when the catalog can still be queried.
  uint64_t active_rows() {
    return runtime->branch_catalog().branch_state(seed()).value()->memtables().active_row_count();
  }
  std::filesystem::path manifest_file() const { return object_file(dir.path(), ObjectLayout::database_manifest()->text()); }
  void enqueue(MaintenanceTaskRequest request) {
    auto queued = runtime->maintenance_queue().enqueue_maintenance(request);
    ASSERT_TRUE(queued.has_value()) << queued.error().to_string();
  }

  // Declared before the runtime so that the directory is removed only after the runtime is gone.
  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
};

TEST_F(DurableCloseTest, FirstCloseReleasesTheDirectoryAndARepeatedOneOnlyAnswers) {
  put("a");
  // Shows that the probe does see a held lock; without this the later check for a free one would
  // prove little.
  ASSERT_FALSE(lock_is_free(dir.path()));
  const ino_t manifest_before = inode_of(manifest_file());

  auto closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  EXPECT_EQ(closed->drained_tasks, 0u);
  EXPECT_EQ(closed->status, LifecycleCloseOutcome::kClosedNow);
  EXPECT_EQ(closed->close_progress, CloseProgress::Finished);
  EXPECT_EQ(closed->final_state, LifecycleState::Closed);
  EXPECT_EQ(closed->completed_phases & LifecycleCloseOutcome::kRepeatedCloseBit, 0);
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closed);
  EXPECT_TRUE(lock_is_free(dir.path()));
  // Unchanged health: nothing written to the manifest.
  EXPECT_EQ(inode_of(manifest_file()), manifest_before);

  auto again = runtime->close();
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  // The second call does no work again. It returns the first close's count and differs in the
  // status, the progress and the repeated bit.
  EXPECT_EQ(again->drained_tasks, closed->drained_tasks);
  EXPECT_EQ(again->status, LifecycleCloseOutcome::kAlreadyClosed);
  EXPECT_EQ(again->close_progress, CloseProgress::Repeated);
  EXPECT_NE(again->completed_phases & LifecycleCloseOutcome::kRepeatedCloseBit, 0);
  // The stored outcome stays that of the first close; the repeated answer does not replace it.
  EXPECT_EQ(runtime->close_outcome(), std::optional<LifecycleCloseOutcome>(*closed));
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closed);
}

TEST_F(DurableCloseTest, QueuedTasksAreDroppedUnlessMarkedForTheClose) {
  put("a");
  enqueue(MaintenanceTaskRequest::flush(seed()));
  MaintenanceTaskRequest drained_flush = MaintenanceTaskRequest::flush(seed());
  drained_flush.drain_on_close = true;
  drained_flush.coalescible = false;
  MaintenanceTaskRequest dropped_preheat = MaintenanceTaskRequest::cache_preheat();

  // First only the unmarked flush: it never runs.
  auto closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // A dropped task counts as drained too. The row still in the memtable is what shows that the
  // flush did not run.
  EXPECT_EQ(closed->drained_tasks, 1u);
  EXPECT_EQ(runtime->maintenance_executor().stats().other_finished, 1u);
  EXPECT_EQ(active_rows(), 1u);
  EXPECT_TRUE(runtime->maintenance_executor().queued().empty());

  // A marked flush runs through the close runner and its table is published.
  runtime.reset();
  // Opens the same directory again, which works only because the close above gave up the lock.
  open();
  put("b");
  enqueue(drained_flush);
  enqueue(dropped_preheat);
  // The reopen queued its own table-object retention too.
  const size_t queued = runtime->maintenance_executor().queued().size();
  ASSERT_GE(queued, 2u);
  closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // The total covers the task that ran as well as the dropped ones, while other_finished below
  // leaves out the marked flush. With 3 queued tasks that would be 3 drained and 2 finished
  // otherwise.
  EXPECT_EQ(closed->drained_tasks, queued);
  EXPECT_EQ(runtime->maintenance_executor().stats().other_finished, queued - 1);
  EXPECT_EQ(active_rows(), 0u);
  auto manifest = runtime->branch_parts().table_manifests.load_current(seed());
  ASSERT_TRUE(manifest.has_value() && manifest->has_value());
  EXPECT_EQ(manifest_object_names(**manifest)->size(), 1u);
}

TEST_F(DurableCloseTest, HeldCommitGuardTimesTheCloseOutUntilReleased) {
  // Stands in for a commit in progress: as long as a branch guard is held, the close cannot
  // quiesce the commits.
  auto guard = runtime->branch_parts().guards->try_acquire_branch(seed());
  ASSERT_TRUE(guard.has_value());

  auto refused = runtime->close();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "close timed out during QuiesceCommits: commit quiesce unavailable");
  EXPECT_EQ(refused.error().code(), "failed_precondition.lifecycle.close_timeout");
  // A refused close does not take the runtime back to its open state. It stays closing and keeps
  // the lock, so that the same runtime can be closed again once the guard is free.
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closing);
  EXPECT_EQ(runtime->lifecycle_state().close_progress(), CloseProgress::Retried);
  EXPECT_FALSE(lock_is_free(dir.path()));

  guard->release();
  auto closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closed);
  EXPECT_TRUE(lock_is_free(dir.path()));
}

// The same held guard as in the test before, but now a queued checkpoint needs the quiesce first.
// The close therefore stops while it drains its tasks, and the message says so.
TEST_F(DurableCloseTest, ACloseCheckpointMeetingAHeldGuardTimesOutDuringTheDrain) {
  put("a");
  MaintenanceTaskRequest checkpoint = MaintenanceTaskRequest::checkpoint_with_options({});
  checkpoint.drain_on_close = true;
  enqueue(checkpoint);
  auto guard = runtime->branch_parts().guards->try_acquire_branch(seed());
  ASSERT_TRUE(guard.has_value());

  auto refused = runtime->close();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "close timed out during QuiesceCommits: commit quiesce unavailable during maintenance drain");
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closing);
  // The task went back to its place for the retry.
  EXPECT_EQ(runtime->maintenance_executor().queued().size(), 1u);

  guard->release();
  auto closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // The next id is 2, so exactly one checkpoint used an id: the refused attempt took none, and the
  // retry wrote snapshot 1.
  EXPECT_EQ(runtime->checkpoint_schedule().next_snapshot_id(), 2u);
  auto manifest = service::DatabaseManifestService(runtime->services().backend).load_required();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->snapshot_id, 1u);
}

TEST_F(DurableCloseTest, UnresolvedDurableCommitRefusesTheCloseAndKeepsTheLock) {
  put("a");
  // No commit really fails here; the record is planted in the gate. The put above took version 1,
  // so the record claims 2 as both its first and last version, like a single commit that came
  // next.
  commit::CommitUnresolvedDurable record;
  record.visibility.allocated = core::CommitVersion(2);
  record.visibility.durable = core::CommitVersion(2);
  record.reason = "durable commit publication failed";
  record.branch_id = seed();
  record.first_version = core::CommitVersion(2);
  record.last_version = core::CommitVersion(2);
  record.timestamp = core::Timestamp(5);
  record.durability_claim = storage::commit::CommitDurability::Standard;
  ASSERT_TRUE(runtime->commit_parts().gate->record_unresolved(record).has_value());

  auto refused = runtime->close();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "close failed: unresolved durable commit prevents clean close");
  EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closing);
  // Giving up the lock now would let another opener in while the fate of version 2 is still
  // undecided.
  EXPECT_FALSE(lock_is_free(dir.path()));
  // The quiesce was given back.
  EXPECT_FALSE(runtime->branch_parts().guards->is_quiescing().value());

  // Cleared with the very record that was planted. Nothing else changes before the retry, so the
  // record alone held up the close.
  ASSERT_TRUE(runtime->commit_parts().gate->clear_exact(record).has_value());
  ASSERT_TRUE(runtime->close().has_value());
  EXPECT_TRUE(lock_is_free(dir.path()));
}

TEST_F(DurableCloseTest, WorsenedHealthRepublishesTheManifestUnchanged) {
  const auto before = service::DatabaseManifestService(runtime->services().backend).load_required().value();
  // Taken before the health changes, to compare with the file the close leaves behind.
  const ino_t inode_before = inode_of(manifest_file());
  runtime->maintenance_queue().record_recovery_health(
      RecoveryHealth::degraded(2, {RecoveryFault{"debt", std::nullopt, 9}}));

  auto closed = runtime->close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  // The temporary file exists beside the old manifest until the rename, so the new inode cannot
  // equal the old one. The contents are compared separately below, since a rewrite alone would not
  // show that they stayed the same.
  EXPECT_NE(inode_of(manifest_file()), inode_before);
  EXPECT_EQ(closed->synced_objects, 2u);
  const auto after = service::DatabaseManifestService(runtime->services().backend).load_required().value();
  EXPECT_EQ(after, before);
}

// Unlike a held guard or an unresolved commit, this refusal has no cure: the second attempt gets
// the same error, and the runtime stays closing.
TEST_F(DurableCloseTest, LostWriterGuardFailsEveryAttempt) {
  ASSERT_TRUE(DurableRuntimeTestSeam::release_writer_guard(*runtime));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = runtime->close();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "close failed: writer guard was already released before close completed");
    EXPECT_EQ(runtime->lifecycle_state().state(), LifecycleState::Closing);
  }
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
