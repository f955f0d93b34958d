/*
 * Opens durable databases in temp directories through the public open call and checks what a later
 * open of the same directory brings back. The reopen tests share one shape: an inner block opens,
 * commits and changes branches, its end lets go of the database, and a second open is compared
 * with values and versions noted in the block. Letting go first is required, because a directory
 * admits one opener at a time. Commits and reads go through the API, while the runtime's internal
 * slot is consulted only for the controller, the drain and the WAL replay counts. Thread counts
 * are taken from /proc, which ties those checks to Linux.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace storage_runtime_durable_open_test {
namespace {

using testing::seeded_branch;
using testing::valid_options;

// Each thread of the process has one entry in this directory, the calling thread included. The
// count covers the whole process, so a test compares it with a baseline taken just before its
// open.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The thread count once the threads above `expected` are gone: /proc can list
// a joined thread for a moment after its join returned.
size_t thread_count_settled_to(size_t expected) {
  // The deadline bounds the wait when a thread really stays alive. The count returned is then
  // still too high, and the caller's comparison fails instead of the test hanging. A count at or
  // below the expected one returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t count = thread_count();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = thread_count();
  }
  return count;
}

StorageOpenOptions durable_options(StorageBackgroundMode background) {
  StorageOpenOptions options = valid_options(StorageOpenMode::DurableLocalAlways);
  // 64 MiB. The test that needs flushes to happen by themselves lowers this to 8 MiB.
  options.memory_budget_bytes = 64ull << 20;
  options.background_mode = background;
  return options;
}

// The commit's version; 0 when it was refused.
uint64_t commit_put_on(StorageRuntime& runtime, const core::BranchId& branch_id, std::string_view key,
                       std::string_view value) {
  // Commits a single put and hands back its version, which callers keep for reads in the past.
  // Zero can stand for a refusal because the first commit of a database already gets version 1.
  // Each refusal is recorded as a test failure here as well.
  std::vector<commit::CommitMutation> mutations;
  mutations.push_back(commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key), test::bytes_of(value), std::nullopt});
  auto batch = commit::CommitRequest::create(branch_id, std::move(mutations), commit::CommitOptions{});
  EXPECT_TRUE(batch.has_value());
  if (!batch) return 0;
  auto committed = runtime.commit(*batch);
  EXPECT_TRUE(committed.has_value()) << committed.error().to_string();
  return committed ? committed->version.get() : 0;
}

void commit_put(StorageRuntime& runtime, std::string_view key, std::string_view value) {
  ASSERT_NE(commit_put_on(runtime, seeded_branch(), key, value), 0u);
}

std::optional<std::string> value_at(const StorageRuntime& runtime, const core::BranchId& branch_id,
                                    std::string_view key, std::optional<uint64_t> version = std::nullopt) {
  // Without a version the bound stays empty and the newest value is read. With one, the read
  // answers as of that commit, ignoring later ones.
  std::optional<StorageReadBound> bound;
  if (version) bound = StorageReadBound::version(core::CommitVersion(*version));
  auto read = runtime.read_point(PointReadRequest{bound, {testing::kSpace}, test::bytes_of(key), branch_id});
  EXPECT_TRUE(read.has_value()) << read.error().to_string();
  // A failed read, a missing row and a deleted row all give nullopt, and only the first also
  // records a failure. The tombstone check has to come before the value is dereferenced below.
  if (!read || !*read || (*read)->is_tombstone) return std::nullopt;
  return std::string((*read)->value->begin(), (*read)->value->end());
}

std::optional<std::string> value_of(const StorageRuntime& runtime, std::string_view key) {
  return value_at(runtime, seeded_branch(), key);
}

// What the WAL replay of the runtime's open reported.
lifecycle::recovery::LifecycleWalReplayOutcome wal_replay_of(const StorageRuntime& runtime) {
  const DurableRuntimeSlot* slot = runtime.state().durable_slot();
  // A fatal assertion cannot be used in a function that returns a value, so the expectation
  // records the failure and the early return avoids the null slot.
  EXPECT_NE(slot, nullptr);
  if (slot == nullptr) return {};
  // The outcome is returned by value and so is copied while the lock is still held.
  std::lock_guard lock(slot->runtime()->mutex);
  return slot->runtime()->runtime.wal_replay();
}

TEST(StorageRuntimeDurableOpenTest, ADurableDatabaseOpensHealthyAndReopensWithItsCommits) {
  morvex::testing::ScopedTempDir dir;
  // The baseline is taken before the open, so that a worker started by it would show up as a
  // higher count.
  const size_t threads_before = thread_count();
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    EXPECT_EQ(thread_count(), threads_before);  // Queued: no worker
    StorageRuntime& runtime = opened->runtime;
    ASSERT_NE(runtime.state().durable_slot(), nullptr);
    // In queued mode nothing drives maintenance in the background, so the slot has no controller.
    EXPECT_FALSE(runtime.state().durable_slot()->controller().has_value());
    EXPECT_EQ(runtime.diagnostics(), (StorageRecoveryDiagnostics{{}, 0, 255}));
    EXPECT_FALSE(opened->report.existing_database);
    EXPECT_EQ(opened->report.mode, StorageOpenMode::DurableLocalAlways);
    commit_put(runtime, "k", "v1");
    // Overwriting the same key gives the reopen two things to prove: the newest value wins, and
    // the older version is still in the history.
    commit_put(runtime, "k", "v2");
    EXPECT_EQ(value_of(runtime, "k"), "v2");
    EXPECT_EQ(runtime.current_visible(), core::CommitVersion(2));
    // This branch never receives a commit, so finding it after the reopen shows that creating a
    // branch is durable in itself. The block then ends without a call to close, and destroying the
    // opened database has to be enough to let the next open in.
    auto created = runtime.branch(testing::branch_request(StorageBranchAction::create(), test::branch(0x22)));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
  }
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  EXPECT_TRUE(reopened->report.existing_database);
  EXPECT_EQ(reopened->runtime.diagnostics().state, 0);
  EXPECT_EQ(value_of(reopened->runtime, "k"), "v2");
  auto history = reopened->runtime.read_history(
      HistoryReadRequest{std::nullopt, std::nullopt, {testing::kSpace}, test::bytes_of("k"), seeded_branch(), true});
  ASSERT_TRUE(history.has_value()) << history.error().to_string();
  // One row for each of the two commits to "k".
  EXPECT_EQ(history->rows.size(), 2u);
  auto described = reopened->runtime.describe_branch(test::branch(0x22));
  EXPECT_TRUE(described.has_value());
}

TEST(StorageRuntimeDurableOpenTest, ReopenAfterACleanCloseAnswersOldVersionsForksAndOtherBranches) {
  morvex::testing::ScopedTempDir dir;
  const core::BranchId fork = test::branch(0x22);
  const core::BranchId created = test::branch(0x33);
  const core::BranchId removed = test::branch(0x44);
  // Declared outside the block so that they survive the close. The test compares against recorded
  // versions and not fixed numbers, so it does not depend on whether branch actions take versions
  // too.
  uint64_t v1 = 0, v2 = 0, v_fork_base = 0, v_last = 0;
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    v1 = commit_put_on(runtime, seeded_branch(), "k", "v1");
    v2 = commit_put_on(runtime, seeded_branch(), "k", "v2");
    // Committed after the second version of "k" and before the fork. A read of "a" as of v2 must
    // therefore find nothing, while the fork must see it.
    v_fork_base = commit_put_on(runtime, seeded_branch(), "a", "1");
    ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::fork(seeded_branch()), fork)).has_value());
    ASSERT_NE(commit_put_on(runtime, fork, "k", "fork"), 0u);
    // Written to the parent after the fork, so this value must appear on the seeded branch only.
    // The fork already has its own "k" by then.
    ASSERT_NE(commit_put_on(runtime, seeded_branch(), "k", "v3"), 0u);
    ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::create(), created)).has_value());
    ASSERT_NE(commit_put_on(runtime, created, "x", "1"), 0u);
    ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::create(), removed)).has_value());
    // The branch gets a commit before it is removed, so the reopen has to deal with rows whose
    // branch is gone.
    ASSERT_NE(commit_put_on(runtime, removed, "y", "1"), 0u);
    ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::remove(), removed)).has_value());
    // Has to be read before the close, while the runtime can still be asked. It is the highest
    // version any reopen should show.
    v_last = runtime.current_visible()->get();
    auto closed = runtime.close();
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  }
  // The second round opens what the first reopen left behind, so a recovery that changed the
  // database on its way would be noticed. Nothing is committed in either round, and each database
  // is released at the end of its round.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("reopen " + std::to_string(round));
    auto reopened =
        open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    const StorageRuntime& runtime = reopened->runtime;
    EXPECT_EQ(runtime.current_visible()->get(), v_last);
    EXPECT_EQ(value_of(runtime, "k"), "v3");
    EXPECT_EQ(value_at(runtime, seeded_branch(), "k", v1), "v1");
    EXPECT_EQ(value_at(runtime, seeded_branch(), "k", v2), "v2");
    EXPECT_EQ(value_at(runtime, seeded_branch(), "a", v2), std::nullopt);
    // The fork sees its parent up to the fork and its own commit after it.
    EXPECT_EQ(value_at(runtime, fork, "k"), "fork");
    EXPECT_EQ(value_at(runtime, fork, "a"), "1");
    // At the version just before the fork's first own commit the read falls through to the parent,
    // where "k" was still "v2".
    EXPECT_EQ(value_at(runtime, fork, "k", v_fork_base), "v2");
    EXPECT_EQ(value_at(runtime, created, "x"), "1");
    auto gone = runtime.describe_branch(removed);
    ASSERT_TRUE(gone.has_value()) << gone.error().to_string();
    // A removed branch can still be described and is marked as deleted, so a reopen must neither
    // forget it nor bring it back to life.
    EXPECT_TRUE(gone->deleted);
    auto forked = runtime.describe_branch(fork);
    ASSERT_TRUE(forked.has_value() && forked->fork_origin.has_value());
    // Every commit is above what a checkpoint or flushed manifest covers, so
    // each is replayed once per open and never twice.
    const auto replay = wal_replay_of(runtime);
    EXPECT_LE(replay.records_replayed, v_last);
    // The replay must end exactly at the last version visible before the close, whatever number of
    // records it took to get there.
    EXPECT_EQ(replay.visible_after.get(), v_last);
  }
}

// Enough data that flushes and compactions write tables for every branch
// before the close, so the reopen rebuilds branches from table manifests
// and the WAL together.
TEST(StorageRuntimeDurableOpenTest, ReopenRebuildsBranchesFromTablesAndWal) {
  morvex::testing::ScopedTempDir dir;
  const core::BranchId fork = test::branch(0x22);
  const core::BranchId other = test::branch(0x33);
  // Each value is its index followed by 12,000 filler bytes. The loop makes 120 commits on each of
  // two branches and 59 on the fork, 299 in all, or about 3.6 MB, which under the 8 MiB budget is
  // enough for memtables to be flushed along the way.
  const std::string big(12000, 'v');
  auto value = [&](int i) { return std::to_string(i) + big; };
  // Inline mode has a controller but starts no thread, so flushes and compactions happen during
  // the commits themselves and no worker has to be waited for.
  StorageOpenOptions options = durable_options(StorageBackgroundMode::Inline);
  options.memory_budget_bytes = 8ull << 20;
  constexpr int kCommits = 120;
  uint64_t fork_version = 0;
  uint64_t tables_before_close = 0;
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), options);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::create(), other)).has_value());
    for (int i = 0; i < kCommits; ++i) {
      const uint64_t seeded_version = commit_put_on(runtime, seeded_branch(), "s" + std::to_string(i), value(i));
      ASSERT_NE(seeded_version, 0u);
      ASSERT_NE(commit_put_on(runtime, other, "o" + std::to_string(i), value(i)), 0u);
      // The fork is taken at i = 60, after that round's commits to both branches. It therefore
      // holds s0 to s60 from its parent, and its own rows run from f61 to f119.
      if (i == kCommits / 2) {
        ASSERT_TRUE(runtime.branch(testing::branch_request(StorageBranchAction::fork(seeded_branch()), fork)).has_value());
        // The version of s60 on the parent, used at the end to read the parent as it was at the
        // fork.
        fork_version = seeded_version;
      }
      if (i > kCommits / 2) {
        ASSERT_NE(commit_put_on(runtime, fork, "f" + std::to_string(i), value(i)), 0u);
      }
    }
    // Counted while the database is still open, so that files written by the close itself cannot
    // satisfy the check below.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file() && entry.path().string().find("/tables/") != std::string::npos) ++tables_before_close;
    }
    auto closed = runtime.close();
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  }
  // Guards the premise of the test. Without table files the reopen could be answered from the WAL
  // alone, and the checks below would say nothing about manifests.
  EXPECT_GT(tables_before_close, 2u);
  // The same options as before, so the small budget also applies while the branches are being
  // rebuilt.
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), options);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  const StorageRuntime& runtime = reopened->runtime;
  for (int i = 0; i < kCommits; ++i) {
    SCOPED_TRACE(i);
    // Compared as booleans: a mismatch would print 12 KB values.
    ASSERT_TRUE(value_at(runtime, seeded_branch(), "s" + std::to_string(i)) == value(i));
    ASSERT_TRUE(value_at(runtime, other, "o" + std::to_string(i)) == value(i));
    // The other branch's keys must not turn up on the seeded branch, which would happen if the
    // rebuild attached a table or a WAL record to the wrong branch.
    ASSERT_FALSE(value_at(runtime, seeded_branch(), "o" + std::to_string(i)).has_value());
    // The fork holds its parent's rows up to the fork and its own after it.
    ASSERT_TRUE(value_at(runtime, fork, "s" + std::to_string(i)) ==
                (i <= kCommits / 2 ? std::optional(value(i)) : std::nullopt));
    ASSERT_TRUE(value_at(runtime, fork, "f" + std::to_string(i)) ==
                (i > kCommits / 2 ? std::optional(value(i)) : std::nullopt));
  }
  // As of the fork's version the parent still answers from before it,
  // although that commit's rows now come from a table file.
  EXPECT_EQ(value_at(runtime, seeded_branch(), "s" + std::to_string(kCommits - 1), fork_version), std::nullopt);
  // The row s1 was written long before the fork and must still be found at that version, so the
  // bound hides later rows only.
  EXPECT_TRUE(value_at(runtime, seeded_branch(), "s1", fork_version) == value(1));
}

TEST(StorageRuntimeDurableOpenTest, ASecondOpenerOfTheDirectoryIsRefused) {
  morvex::testing::ScopedTempDir dir;
  // Has to stay alive for the rest of the test, because destroying it would release the lock and
  // let the second open through.
  auto first = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto second = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_FALSE(second.has_value());
  // Both opens come from the same process, so the lock has to keep out a second opener there too
  // and not only one in another process.
  EXPECT_EQ(second.error().kind(), StorageApiError::Kind::WriterLockHeld);
  EXPECT_EQ(second.error().to_string(), "the database writer lock is held by another opener");
}

TEST(StorageRuntimeDurableOpenTest, InlineAndThreadedBackgroundModesGetAController) {
  // Each mode gets its own directory and its own thread baseline, so the second round does not
  // inherit a database or a count from the first.
  for (StorageBackgroundMode mode : {StorageBackgroundMode::Inline, StorageBackgroundMode::Threaded}) {
    morvex::testing::ScopedTempDir dir;
    const size_t threads_before = thread_count();
    {
      auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(mode));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      const DurableRuntimeSlot* slot = opened->runtime.state().durable_slot();
      ASSERT_NE(slot, nullptr);
      EXPECT_TRUE(slot->controller().has_value());
      EXPECT_NE(slot->background_drain(), nullptr);
      // Only inline mode is held to starting no thread. Threaded mode is allowed its workers here
      // and checked once it is closed.
      if (mode == StorageBackgroundMode::Inline) {
        EXPECT_EQ(thread_count(), threads_before);
      }
      // A commit is made so that the shutdown is tried on a runtime that has done some work.
      commit_put(opened->runtime, "k", "v");
    }
    // Destroying the database must have ended every thread it started, so the count has to return
    // to the baseline in both modes.
    EXPECT_EQ(thread_count_settled_to(threads_before), threads_before);
  }
}

// A crash after a checkpoint wrote its snapshot but before the database
// manifest recorded it leaves the snapshot behind under the id the next
// checkpoint would take. After the reopen, checkpoints must go on (taking the
// id after it), or the WAL could never be truncated again.
TEST(StorageRuntimeDurableOpenTest, ASnapshotTheManifestNeverRecordedDoesNotBlockLaterCheckpoints) {
  morvex::testing::ScopedTempDir dir;
  const StorageMaintenanceRequest checkpoint{.scope = std::nullopt, .kind = StorageMaintenanceKind::Checkpoint};
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    commit_put(opened->runtime, "a", "1");
    auto first = opened->runtime.maintenance(checkpoint);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    // The rest of the test builds on this id: the file left behind is made from snapshot 1 and
    // takes the number after it.
    ASSERT_EQ(first->checkpoint_snapshot_id, std::optional<uint64_t>(1));
    ASSERT_TRUE(opened->runtime.close().has_value());
  }
  // What the crash left: snapshot 2 written, the manifest still naming 1.
  const std::filesystem::path snapshots = dir.path() / "snapshots";
  std::filesystem::path recorded;
  // One checkpoint has run, so the directory holds one file and the loop ends on it. With several
  // files the last one listed would win, in no defined order.
  for (const auto& entry : std::filesystem::directory_iterator(snapshots)) recorded = entry.path();
  std::string orphan = recorded.filename().string();
  // The id is part of the file name with leading zeros, so changing the first "0001" to "0002"
  // gives the name snapshot 2 would have. If the name had no such part, find would return npos and
  // replace would throw. Only the name changes; the content is still that of snapshot 1.
  orphan.replace(orphan.find("0001"), 4, "0002");
  std::filesystem::copy_file(recorded, snapshots / orphan);

  auto reopened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  // A commit above what snapshot 1 covers, so the next checkpoint has something new to record.
  commit_put(reopened->runtime, "b", "2");
  auto next = reopened->runtime.maintenance(checkpoint);
  ASSERT_TRUE(next.has_value()) << next.error().to_string();
  EXPECT_EQ(next->status, lifecycle::MaintenanceOutcomeStatus::Completed) << debug_string(*next);
  // The manifest names 1 and the file left behind occupies 2, so the checkpoint has to move on to
  // 3. Stopping at the occupied id would make this call and each later one fail.
  EXPECT_EQ(next->checkpoint_snapshot_id, std::optional<uint64_t>(3));
  EXPECT_EQ(value_of(reopened->runtime, "a"), "1");
  EXPECT_EQ(value_of(reopened->runtime, "b"), "2");
}

// A checkpoint of a second branch with its own published tables and of a
// fork reading through the seed's published tables leaves those tables out
// of the snapshot. The reopen must rebuild both from their table manifests
// plus the snapshot's rows, with no WAL record below the snapshot replayed.
TEST(StorageRuntimeDurableOpenTest, BranchesOverPublishedTablesComeBackFromManifestsAndTheCheckpoint) {
  morvex::testing::ScopedTempDir dir;
  core::BranchId::Bytes other_bytes{};
  other_bytes.fill(0x51);
  const core::BranchId other(other_bytes);
  core::BranchId::Bytes fork_bytes{};
  fork_bytes.fill(0x52);
  const core::BranchId fork(fork_bytes);
  // Checks the status as well as the result, because a call can return a summary for work that was
  // not completed, and the steps below depend on the flushes and the checkpoint having taken
  // effect. Its fatal assertions leave only the lambda.
  auto maintain = [](StorageRuntime& runtime, StorageMaintenanceKind kind, std::optional<core::BranchId> scope) {
    auto done = runtime.maintenance(StorageMaintenanceRequest{.scope = scope, .kind = kind});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    ASSERT_EQ(done->status, lifecycle::MaintenanceOutcomeStatus::Completed) << debug_string(*done);
  };
  uint64_t checkpointed_at = 0;
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    ASSERT_TRUE(runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::create(), other}).has_value());
    commit_put(runtime, "seed-flushed", "s1");
    ASSERT_NE(commit_put_on(runtime, other, "other-flushed", "o1"), 0u);
    // Both branches are flushed before the fork is made. That puts "seed-flushed" in a published
    // table, and the fork has to reach it through its parent's tables and not through a memtable.
    maintain(runtime, StorageMaintenanceKind::Flush, seeded_branch());
    maintain(runtime, StorageMaintenanceKind::Flush, other);
    ASSERT_TRUE(runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::fork(seeded_branch()), fork})
                    .has_value());
    // These three commits come after the flushes and are not flushed themselves. The snapshot is
    // what has to carry them, one row for each branch.
    ASSERT_NE(commit_put_on(runtime, fork, "fork-own", "f1"), 0u);
    ASSERT_NE(commit_put_on(runtime, other, "other-memtable", "o2"), 0u);
    checkpointed_at = commit_put_on(runtime, seeded_branch(), "seed-memtable", "s2");
    // Without a scope, yet expected to cover the rows of the fork and the other branch as well, as
    // the replay count after the reopen shows.
    maintain(runtime, StorageMaintenanceKind::Checkpoint, std::nullopt);
    // The only commit after the checkpoint, and so the only one the WAL has to bring back.
    ASSERT_NE(commit_put_on(runtime, fork, "fork-after", "f2"), 0u);
    ASSERT_TRUE(runtime.close().has_value());
  }
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  const StorageRuntime& runtime = reopened->runtime;
  // Six commits were made and five lie at or below the snapshot, which leaves "fork-after". A
  // higher count would mean that records the snapshot already covers were replayed again.
  EXPECT_EQ(wal_replay_of(runtime).records_replayed, 1u);
  // The commit helper returns 0 for a refusal, and this version was not checked where it was
  // taken.
  EXPECT_GT(checkpointed_at, 0u);
  EXPECT_EQ(value_at(runtime, seeded_branch(), "seed-flushed"), "s1");
  EXPECT_EQ(value_at(runtime, seeded_branch(), "seed-memtable"), "s2");
  EXPECT_EQ(value_at(runtime, other, "other-flushed"), "o1");
  EXPECT_EQ(value_at(runtime, other, "other-memtable"), "o2");
  // The fork has no table of its own for this row, so finding it shows that the link to the
  // parent's tables was rebuilt.
  EXPECT_EQ(value_at(runtime, fork, "seed-flushed"), "s1");
  EXPECT_EQ(value_at(runtime, fork, "fork-own"), "f1");
  EXPECT_EQ(value_at(runtime, fork, "fork-after"), "f2");
  // The parent wrote this row after the fork. The same snapshot carries it, so its absence shows
  // that the fork point is respected when snapshot rows are loaded.
  EXPECT_EQ(value_at(runtime, fork, "seed-memtable"), std::nullopt);
}

}  // namespace
}  // namespace storage_runtime_durable_open_test
}  // namespace morvex::storage::api
