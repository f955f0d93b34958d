// Group commit under many synced writers, through the public commit entry of
// an always-durable database in a real temp dir whose WAL syncs are slow (as
// a disk's): the committers arriving during one sync are gathered into the
// next group, so one sync covers many commits, each keeping its own version
// and surviving a reopen; and a failed sync fails its whole group, with
// nothing of it reported durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/backend/local_fs_backend.h"

namespace morvex::storage::api {
namespace group_commit_gather_test {

using commit::CommitOptions;
using commit::CommitPut;
using commit::CommitRequest;

constexpr uint8_t kSpace = 0x20;
constexpr int kThreads = 8;
constexpr int kSyncDelayUs = 5000;

core::BranchId main_branch() {
  core::BranchId::Bytes bytes{};
  bytes.fill(0x01);
  return core::BranchId(bytes);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

bool is_wal_segment(const ObjectName& name) { return name.text().starts_with("wal/"); }

// What each committer got back, by key.
struct Outcomes {
  std::map<std::string, uint64_t> durable;           // key -> version of a commit reported durable
  std::map<std::string, StorageApiError> refused;    // key -> the error of a commit that failed
};

// `kThreads` committers, `per_thread` single-put commits each, all at once.
Outcomes commit_from_many_threads(StorageRuntime& runtime, int per_thread) {
  Outcomes out;
  std::mutex mutex;
  std::atomic<int> ready{0};
  {
    std::vector<std::jthread> committers;
    for (int t = 0; t < kThreads; ++t) {
      committers.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < per_thread; ++i) {
          const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
          auto batch = CommitRequest::create(
              main_branch(), {CommitPut{StorageSpaceId(kSpace), bytes_of(key), bytes_of(key), std::nullopt}},
              CommitOptions{});
          ASSERT_TRUE(batch.has_value());
          auto summary = runtime.commit(*batch);
          std::lock_guard lock(mutex);
          if (summary) {
            EXPECT_EQ(summary->durability, storage::commit::CommitDurability::Always) << key;
            out.durable.emplace(key, summary->version.get());
          } else {
            out.refused.emplace(key, summary.error());
          }
        }
      });
    }
  }
  return out;
}

// How many of the run's keys (`per_thread` per committer) the bytes hold: the
// commits of one WAL write.
size_t keys_written(morvex::testing::CountingBackend::ByteSpan bytes, int per_thread) {
  size_t found = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
      if (std::search(bytes.begin(), bytes.end(), key.begin(), key.end()) != bytes.end()) ++found;
    }
  }
  return found;
}

// Every commit reported durable is back after a reopen, with its own version.
void expect_durable_after_reopen(const std::string& path, const std::map<std::string, uint64_t>& durable) {
  auto opened = open_durable_local_owned_with_options(path, testing::valid_options(StorageOpenMode::DurableLocalAlways));
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  for (const auto& [key, version] : durable) {
    auto read = opened->runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes_of(key), main_branch()});
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_TRUE(read->has_value()) << key << " was reported durable";
    EXPECT_EQ((*read)->commit_version.get(), version) << key;
    EXPECT_EQ((*read)->value, std::optional(bytes_of(key)));
  }
}

TEST(GroupCommitGatherTest, EightSyncedWritersShareEachSlowSyncAndEveryCommitSurvivesAReopen) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = dir.path().string();
  constexpr int kPerThread = 12;
  Outcomes outcomes;
  int syncs = 0;
  {
    backend::LocalFsBackend fs{path};
    morvex::testing::CountingBackend counting{fs};
    counting.sync_delay_us = kSyncDelayUs;
    auto opened = open_durable_over_backend(backend::BackendHandle::borrowed(counting),
                                            testing::valid_options(StorageOpenMode::DurableLocalAlways));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    const int syncs_before = counting.syncs.load();
    outcomes = commit_from_many_threads(opened->runtime, kPerThread);
    syncs = counting.syncs.load() - syncs_before;
    // No close: every acknowledged commit must already be on disk.
  }
  ASSERT_TRUE(outcomes.refused.empty()) << outcomes.refused.begin()->second.debug_string();
  ASSERT_EQ(outcomes.durable.size(), size_t{kThreads * kPerThread});
  std::set<uint64_t> versions;
  for (const auto& [key, version] : outcomes.durable) versions.insert(version);
  EXPECT_EQ(versions.size(), outcomes.durable.size()) << "every commit has its own version";
  // While one sync runs every other writer queues for the next group: at
  // least half the writers share each sync, however the scheduler runs them.
  ASSERT_GT(syncs, 0);
  EXPECT_GE(kThreads * kPerThread, 4 * syncs) << syncs << " syncs for " << kThreads * kPerThread << " commits";
  expect_durable_after_reopen(path, outcomes.durable);
}

TEST(GroupCommitGatherTest, AFailedSyncFailsItsWholeGroupAndNothingOfItIsReportedDurable) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = dir.path().string();
  constexpr int kPerThread = 6;
  Outcomes outcomes;
  std::mutex seen_mutex;
  size_t appended_since_sync = 0;  // commits the WAL took since its last sync
  size_t failed_group = 0;
  int wal_syncs = 0;
  {
    backend::LocalFsBackend fs{path};
    morvex::testing::CountingBackend counting{fs};
    counting.sync_delay_us = kSyncDelayUs;
    auto opened = open_durable_over_backend(backend::BackendHandle::borrowed(counting),
                                            testing::valid_options(StorageOpenMode::DurableLocalAlways));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    // The sync that fails is the first, from the third on, of a group of more
    // than one commit: a loaded scheduler can leave a group of one, which would
    // show nothing. The group is what the WAL took since the sync before it;
    // the groups synced before it are durable.
    counting.observe_append = [&](const ObjectName& name, morvex::testing::CountingBackend::ByteSpan bytes) {
      if (!is_wal_segment(name)) return;
      std::lock_guard lock(seen_mutex);
      appended_since_sync += keys_written(bytes, kPerThread);
    };
    counting.fail_sync_object = [&](const ObjectName& name) -> std::optional<backend::BackendError> {
      if (!is_wal_segment(name)) return std::nullopt;
      std::lock_guard lock(seen_mutex);
      const size_t group = std::exchange(appended_since_sync, 0);
      if (++wal_syncs < 3 || failed_group > 0 || group < 2) return std::nullopt;
      failed_group = group;
      return backend::BackendError(backend::BackendErrorKind::Unavailable, "disk went away");
    };
    outcomes = commit_from_many_threads(opened->runtime, kPerThread);
    counting.fail_sync_object = nullptr;
    counting.observe_append = nullptr;
  }
  ASSERT_GE(failed_group, size_t{2}) << "no group of more than one commit synced after the second sync";
  ASSERT_EQ(outcomes.durable.size() + outcomes.refused.size(), size_t{kThreads * kPerThread});
  EXPECT_FALSE(outcomes.durable.empty()) << "the groups synced before the failure are durable";
  int group_failed = 0;
  for (const auto& [key, error] : outcomes.refused) {
    // The failed group's members are uncertain; every later commit is
    // refused by the unresolved record it left.
    EXPECT_EQ(error.kind(), StorageApiError::Kind::DurableUncertain) << key << ": " << error.debug_string();
    if (error.reason() == "write group failed after this member's WAL append; replay must reconcile") ++group_failed;
  }
  // The whole group failed with its sync, not one commit of it.
  EXPECT_EQ(size_t(group_failed), failed_group);
  expect_durable_after_reopen(path, outcomes.durable);
}

}  // namespace group_commit_gather_test
}  // namespace morvex::storage::api
