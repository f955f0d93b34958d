// The commit entry over a real durable runtime in a temp dir (assembled and
// completed as an open does): committers on many threads each get their own
// summary through group commit, a refused member does not fail the others
// and reaches its caller with its reason code, a failed WAL append or sync
// reaches it as an uncertain commit, durability requests are checked
// against the runtime's mode, and a moved batch refused for storage pressure
// comes back whole, alone or as a group member, for a retry that commits it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/api/commit_group.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/backend/local_fs_backend.h"
#include "storage/branch/branch_point_read.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"
#include "storage/lifecycle/durable/open_fixture.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace {

using commit::CommitDurabilityRequest;
using commit::CommitOptions;
using commit::CommitPut;
using commit::CommitRequest;
using lifecycle::durable::LifecycleDurableLocalRuntime;
using test::bytes_of;

core::BranchId seeded() { return lifecycle::StorageSeededBranch::default_branch_id(); }

// The value repeats the key's bytes, so a row read back tells which commit wrote it. The
// concurrent test relies on this to match each summary with its own row.
CommitRequest put_batch(const std::string& key, CommitOptions options = {}) {
  auto made = CommitRequest::create(seeded(), {CommitPut{StorageSpaceId(0x20), bytes_of(key), bytes_of(key), {}}},
                                    options);
  EXPECT_TRUE(made.has_value());
  return std::move(made).value();
}

class StorageRuntimeDurableCommitTest : public ::testing::Test {
 protected:
  // The declaration order here is also the teardown order reversed: the API runtime goes first,
  // then the shared runtime, then the counting backend it borrows, then the filesystem backend
  // that wraps, and the directory last. Moving the directory or a backend below the runtimes would
  // pull storage away from under a live runtime.
  morvex::testing::ScopedTempDir dir;
  backend::LocalFsBackend fs{dir.path().string()};
  // Every object of the database goes through it, so that tests can fail syncs and appends.
  morvex::testing::CountingBackend counting{fs};
  // The same runtime object the API works on, shared so that a test can look inside and drive
  // maintenance by hand. Take its mutex before touching the runtime while API calls may be
  // running.
  SharedRuntime<LifecycleDurableLocalRuntime> guarded;
  std::optional<StorageRuntime> runtime;

  // Builds the runtime in the two steps an open takes, assemble and then complete recovery, here
  // with an empty recovery. Both go through the counting backend, so hooks set on it also see what
  // the open does. The function returns void because the fatal assertions need it, and they leave
  // only this function, not the test that called it.
  void open(lifecycle::StorageMode mode) {
    auto shell = lifecycle::durable::LifecycleDurableLocalShell::assemble(
        test::durable_open::durable_request(mode), backend::BackendHandle::borrowed(counting), 1);
    ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
    auto completed = lifecycle::durable::LifecycleDurableLocalShell::complete_recovery(
        std::move(shell).value(), test::durable_open::empty_recovery());
    ASSERT_TRUE(completed.has_value()) << completed.error().to_string();
    guarded = std::make_shared<GuardedRuntime<LifecycleDurableLocalRuntime>>(std::move(completed).value());
    StorageOpenReport report;
    // The report is filled in by hand and has to agree with the mode given to the shell. Every
    // mode other than DurableLocalAlways is reported as standard.
    report.mode = mode == lifecycle::StorageMode::DurableLocalAlways ? StorageOpenMode::DurableLocalAlways
                                                                      : StorageOpenMode::DurableLocalStandard;
    report.background_mode = StorageBackgroundMode::Queued;
    runtime.emplace(std::make_unique<StorageRuntimeState>(
        DurableRuntimeSlot::new_with_background_arc_drain(guarded, {}, nullptr, std::nullopt,
                                                          std::make_shared<CommitGroupQueue>()),
        report, StorageRecoveryDiagnostics{}));
  }

  // Four frozen memtables block mutating admission until a flush runs; the
  // runtime has no background controller, so the refusal reaches the caller.
  // Standard runtimes commit a lone committer on its own, always-durable ones
  // through the group's member list.
  void refuse_a_moved_batch_then_commit_it(lifecycle::StorageMode mode) {
    open(mode);
    // Each round commits one row and freezes the memtable holding it, so the loop ends with four
    // frozen memtables and versions 1 to 4 used. The lock is taken only after the commit has
    // returned, so the API call never runs while this thread holds the mutex.
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(runtime->commit(put_batch("f" + std::to_string(i))).has_value());
      std::lock_guard lock(guarded->mutex);
      ASSERT_TRUE(guarded->runtime.explicit_maintenance().rotate_active_for_flush(seeded()).has_value());
    }
    // The batch mixes a put, a delete, a put with a time to live, an expectation and a non-default
    // option, so that the comparison after the refusal notices a loss in any of these parts. The
    // expectation is on "a", which has not been written by the time the retry commits.
    CommitOptions checked;
    checked.require_conflict_check = true;
    auto made = CommitRequest::create_conditional(
        seeded(),
        {CommitPut{StorageSpaceId(0x20), bytes_of("a"), bytes_of("1"), {}},
         commit::CommitDelete{StorageSpaceId(0x20), bytes_of("b")},
         CommitPut{StorageSpaceId(0x20), bytes_of("c"), bytes_of("3"), commit::TtlDuration{5, 0}}},
        {commit::CommitExpectation{StorageSpaceId(0x20), bytes_of("a"), std::nullopt}}, checked);
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    CommitRequest lent = std::move(made).value();
    // A copy made before the batch is lent out, since after the move there would be nothing left
    // to compare with.
    const CommitRequest original = lent;

    auto refused = runtime->commit(std::move(lent));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::StoragePressure) << refused.error().debug_string();
    EXPECT_TRUE(refused.error().retryable());
    // std::move only casts, so the callee decides what is left in the argument. The contract under
    // test is that a refused commit leaves the batch complete in the caller's variable, which is
    // why it may be read here and moved again below.
    EXPECT_EQ(lent, original);
    EXPECT_FALSE(read("a").has_value());

    {
      // The flush is queued and run by its task id under one hold of the lock, and the block ends
      // before the retry calls the API again. The outer result tells whether the call failed, the
      // inner optional whether there was an outcome at all, so both are checked.
      std::lock_guard lock(guarded->mutex);
      auto queued =
          guarded->runtime.maintenance_queue().enqueue_maintenance(lifecycle::MaintenanceTaskRequest::flush(seeded()));
      ASSERT_TRUE(queued.has_value()) << queued.error().to_string();
      auto flushed = guarded->runtime.inline_maintenance().run_flush_maintenance_task(queued->task_id);
      ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
      ASSERT_TRUE(flushed->has_value());
    }
    auto committed = runtime->commit(std::move(lent));
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    // The four filler commits took versions 1 to 4. Getting 5 here shows that the refused attempt
    // used up no version.
    EXPECT_EQ(committed->version.get(), 5u);
    // Both puts carry version 5, because a batch commits under a single version.
    EXPECT_EQ(read("a"), (std::pair<uint64_t, std::string>{5, "1"}));
    EXPECT_EQ(read("c"), (std::pair<uint64_t, std::string>{5, "3"}));
  }

  // (version, value) of `key` in the seeded branch now.
  std::optional<std::pair<uint64_t, std::string>> read(const std::string& key) {
    // Reads from the runtime's own view instead of through the API, under the lock, and copies the
    // bytes out before the lock is released. The space 0x20 in the key has to match the one the
    // batches write to. A missing row gives nullopt quietly, while a failed view or read also
    // records a test failure.
    std::lock_guard lock(guarded->mutex);
    auto view = guarded->runtime.read_view_for_branch(seeded());
    EXPECT_TRUE(view.has_value());
    if (!view) return std::nullopt;
    auto found = branch::read_point(*view, test::pkey(key, "api", 0x20, 0x01), branch::BranchReadBound::latest());
    EXPECT_TRUE(found.has_value());
    if (!found || !*found) return std::nullopt;
    const StorageRow& row = (*found)->row;
    return std::pair{row.commit_version.get(), std::string(row.value.begin(), row.value.end())};
  }
};

TEST_F(StorageRuntimeDurableCommitTest, ConcurrentCommittersOnAnAlwaysDurableRuntimeEachGetTheirOwnSummary) {
  open(lifecycle::StorageMode::DurableLocalAlways);
  constexpr int kThreads = 12;
  constexpr int kCommits = 5;
  // One commit of the 60 is meant to fail: thread 7's fourth asks for branch generation 5, which
  // the seeded branch does not have. It races with the others, so it may share a group with
  // commits that must succeed.
  const std::string refused_key = "k7-3";
  std::mutex mutex;
  std::map<std::string, ApiResult<CommitSummary>> results;
  {
    // The jthreads join when this block ends. From then on the results map is complete and can be
    // read without the mutex.
    std::vector<std::jthread> committers;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing it. The rest is
      // captured by reference and outlives the threads, which are joined first.
      committers.emplace_back([&, t] {
        for (int i = 0; i < kCommits; ++i) {
          const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
          CommitOptions options;
          if (key == refused_key) options.expected_generation = 5;
          auto summary = runtime->commit(put_batch(key, options));
          // The mutex guards only the map and is taken after the commit has returned. Holding it
          // across the commit would let one committer in at a time and leave nothing to group.
          std::lock_guard lock(mutex);
          results.emplace(key, std::move(summary));
        }
      });
    }
  }
  ASSERT_EQ(results.size(), size_t{kThreads * kCommits});
  std::set<uint64_t> versions;
  uint64_t newest_timestamp = 0;
  for (const auto& [key, result] : results) {
    if (key == refused_key) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), StorageApiError::Kind::BranchGenerationMismatch);
      EXPECT_EQ(result.error().code(), "failed_precondition.storage_api.branch_generation");
      // The generation the request asked for comes back in the error.
      EXPECT_EQ(result.error().actual(), 5u);
      EXPECT_FALSE(read(key).has_value());
      continue;
    }
    ASSERT_TRUE(result.has_value()) << key << ": " << result.error().to_string();
    EXPECT_EQ(result->durability, storage::commit::CommitDurability::Always) << key;
    EXPECT_TRUE(result->visible) << key;
    EXPECT_EQ(result->put_count, 1u);
    // The insert reports false for a version already seen, which would mean that two committers
    // were handed the same one.
    EXPECT_TRUE(versions.insert(result->version.get()).second) << key;
    newest_timestamp = std::max(newest_timestamp, result->timestamp.get());
    // The summary is the committer's own: its key carries its version.
    EXPECT_EQ(read(key), (std::pair<uint64_t, std::string>{result->version.get(), key}));
  }
  // 12 threads with 5 commits each make 60, less the refused one. With versions starting at 1, 59
  // distinct values whose largest is 59 leave no gap, so the refused member used up no version
  // either.
  EXPECT_EQ(versions.size(), size_t{kThreads * kCommits - 1});
  EXPECT_EQ(*versions.rbegin(), uint64_t{kThreads * kCommits - 1});
  auto& wal = guarded->runtime.commit_parts().wal;
  // All committers have returned by now, so the synced position must have reached the last append.
  // A lower watermark would mean that some commit was acknowledged before its sync.
  EXPECT_GE(wal.durability_watermark()->load(), wal.append_sequence());
  // Committers racing may share a source time; the highest seen is kept.
  EXPECT_EQ(runtime->last_commit_timestamp(), newest_timestamp);
}

TEST_F(StorageRuntimeDurableCommitTest, AMovedBatchRefusedForPressureComesBackForItsRetryAlone) {
  refuse_a_moved_batch_then_commit_it(lifecycle::StorageMode::DurableLocalStandard);
}

TEST_F(StorageRuntimeDurableCommitTest, AMovedBatchRefusedForPressureComesBackForItsRetryFromAGroup) {
  refuse_a_moved_batch_then_commit_it(lifecycle::StorageMode::DurableLocalAlways);
}

TEST_F(StorageRuntimeDurableCommitTest, DurabilityRequestsAgainstAStandardRuntime) {
  open(lifecycle::StorageMode::DurableLocalStandard);
  const std::pair<CommitDurabilityRequest, std::string_view> refused[] = {
      {CommitDurabilityRequest::CacheOnly, "durable runtime cannot accept cache-only commit requests"},
      {CommitDurabilityRequest::Always, "always commit durability requires an always-durable runtime"},
  };
  // Both requests conflict with the runtime's mode in opposite directions, one asking for less
  // durability than it gives and one for more. The reason texts are compared in full, so rewording
  // them breaks this test.
  for (const auto& [request, reason] : refused) {
    CommitOptions options;
    options.durability = request;
    auto result = runtime->commit(put_batch("x", options));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason(), reason);
  }
  CommitOptions standard;
  standard.durability = CommitDurabilityRequest::Standard;
  auto first = runtime->commit(put_batch("a", standard));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  // Version 1 shows that the two refusals above were made before a version was assigned.
  EXPECT_EQ(first->version.get(), 1u);
  EXPECT_EQ(first->durability, storage::commit::CommitDurability::Standard);
  auto second = runtime->commit_at(put_batch("b"), core::Timestamp(1'000));
  ASSERT_TRUE(second.has_value());
  // The caller's timestamp is kept as given, while the version still follows commit order and
  // becomes 2.
  EXPECT_EQ(second->timestamp.get(), 1'000u);
  EXPECT_EQ(read("b"), (std::pair<uint64_t, std::string>{2, "b"}));
}

// A WAL append or covering sync that fails after the commit entered the log
// leaves its fate unknown: the committer learns it as DurableUncertain, the
// row is not shown, and nothing more is admitted until recovery.
void expect_uncertain_then_blocked(StorageRuntime& runtime, const ApiResult<CommitSummary>& failed) {
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), StorageApiError::Kind::DurableUncertain) << failed.error().debug_string();
  EXPECT_EQ(failed.error().code(), "ambiguous_commit.storage_api.durable_uncertain");
  EXPECT_EQ(failed.error().reason(), "write group failed after this member's WAL append; replay must reconcile");
  // Callers remove their failure hook before coming here. This commit would meet a working
  // backend, so the refusal comes from the state the runtime kept, as the different reason text
  // confirms.
  auto after = runtime.commit(put_batch("after"));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind(), StorageApiError::Kind::DurableUncertain);
  EXPECT_EQ(after.error().reason(), "durable commit must be replayed or reconciled first");
}

TEST_F(StorageRuntimeDurableCommitTest, AFailedWalAppendReachesTheCommitterAsUncertain) {
  // Switched off before the open, since a handle given out at any point would let appends go past
  // the hook installed below.
  counting.offer_append_handles = false;  // every WAL append goes through append_object
  open(lifecycle::StorageMode::DurableLocalAlways);
  ASSERT_TRUE(runtime->commit(put_batch("before")).has_value());
  // The hook fails appends to WAL objects only. For other names it returns nullopt, which leaves
  // the append to the real backend. It is installed after "before" has committed, so that row is
  // not affected.
  counting.on_append_object = [](const ObjectName& name, backend::ByteSpan, const backend::Backend&)
      -> std::optional<Result<backend::AppendOutcome, backend::BackendError>> {
    if (name.view().starts_with("wal/")) {
      return std::unexpected(backend::BackendError(backend::BackendErrorKind::NoSpace, "no space left"));
    }
    return std::nullopt;
  };
  auto failed = runtime->commit(put_batch("append"));
  counting.on_append_object = nullptr;
  expect_uncertain_then_blocked(*runtime, failed);
  EXPECT_FALSE(read("append").has_value());
  // The failure blocks new commits but not reads of what was committed earlier.
  EXPECT_EQ(read("before")->second, "before");
}

TEST_F(StorageRuntimeDurableCommitTest, AFailedCoveringSyncReachesTheCommitterAsUncertain) {
  open(lifecycle::StorageMode::DurableLocalAlways);
  ASSERT_TRUE(runtime->commit(put_batch("before")).has_value());
  // Here the append goes through and the sync after it fails, whichever object is synced. The hook
  // has to wait until the open and the first commit are done, as both may need working syncs.
  counting.fail_sync_object = [](const ObjectName&) -> std::optional<backend::BackendError> {
    return backend::BackendError(backend::BackendErrorKind::Unavailable, "disk went away");
  };
  auto failed = runtime->commit(put_batch("sync"));
  counting.fail_sync_object = nullptr;
  expect_uncertain_then_blocked(*runtime, failed);
  EXPECT_EQ(read("before")->second, "before");
}

}  // namespace
}  // namespace morvex::storage::api
