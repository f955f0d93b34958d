// The write path of a durable database seen from its public commit entry, in
// real temp dirs: seeded single-row commits (the path whose post-commit work
// runs only past thresholds) mixed with multi-row batches read back exactly
// as a plain model of the history says, at every version, before and after a
// reopen; concurrent standard committers, alone or grouped, read back as the
// same kind of model says; and concurrent always-durable committers gather
// into groups that share syncs while each keeps its own version and survives
// a reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/key_history.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/wal_fixtures.h"
#include "storage/api/commit_group_leader.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/backend/local_fs_backend.h"

namespace morvex::storage::api {
namespace commit_write_path_test {

using commit::CommitRequest;
using commit::CommitDelete;
using commit::CommitMutation;
using commit::CommitOptions;
using commit::CommitPut;

constexpr uint8_t kSpace = 0x20;

core::BranchId main_branch() {
  core::BranchId::Bytes bytes{};
  bytes.fill(0x01);
  return core::BranchId(bytes);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

using History = morvex::testing::KeyHistory;

StorageRuntime open_dir(const std::string& path, StorageOpenMode mode) {
  auto opened = open_durable_local_owned_with_options(path, testing::valid_options(mode));
  EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
  return std::move(opened->runtime);
}

ApiResult<CommitSummary> commit(StorageRuntime& runtime, std::vector<CommitMutation> mutations) {
  auto batch = CommitRequest::create(main_branch(), std::move(mutations), CommitOptions{});
  EXPECT_TRUE(batch.has_value());
  return runtime.commit(*batch);
}

// Every key of the model at every `stride`-th version up to `last`, and at the newest.
void expect_reads_match(const StorageRuntime& runtime, const History& history, uint64_t last, uint64_t stride,
                        const std::string& when) {
  for (uint64_t version = 1; version <= last + stride; version += stride) {
    const uint64_t at = std::min(version, last);
    for (const auto& [key, writes] : history) {
      auto read = runtime.read_point(
          PointReadRequest{StorageReadBound::version(core::CommitVersion(at)), {kSpace}, bytes_of(key), main_branch()});
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      std::optional<std::string> got;
      if (read->has_value() && (*read)->value) got = std::string((*read)->value->begin(), (*read)->value->end());
      ASSERT_EQ(got, morvex::testing::value_at(history, key, at)) << when << ": key " << key << " at version " << at;
    }
  }
}

TEST(CommitWritePathTest, SeededSingleRowCommitsAndBatchesReadBackAsTheModelSaysBeforeAndAfterReopen) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = dir.path().string();
  History history;
  uint64_t last = 0;
  {
    StorageRuntime runtime = open_dir(path, StorageOpenMode::DurableLocalStandard);
    std::mt19937_64 random(75);
    for (int i = 0; i < 600; ++i) {
      // Mostly single-row commits, every eighth a batch of up to five rows;
      // a fifth of the rows delete, so tombstones and rewrites of one key mix.
      const size_t rows = i % 8 == 7 ? 2 + random() % 4 : 1;
      std::vector<CommitMutation> mutations;
      std::map<std::string, std::optional<std::string>> writes;
      for (size_t r = 0; r < rows; ++r) {
        const std::string key = "key-" + std::to_string(random() % 48);
        if (writes.contains(key)) continue;
        if (random() % 5 == 0) {
          mutations.push_back(CommitDelete{StorageSpaceId(kSpace), bytes_of(key)});
          writes[key] = std::nullopt;
        } else {
          const std::string value = key + "@" + std::to_string(i) + std::string(random() % 200, 'v');
          mutations.push_back(CommitPut{StorageSpaceId(kSpace), bytes_of(key), bytes_of(value), std::nullopt});
          writes[key] = value;
        }
      }
      auto summary = commit(runtime, std::move(mutations));
      ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
      const uint64_t version = summary->version.get();
      ASSERT_GT(version, last);
      last = version;
      for (auto& [key, value] : writes) history[key][version] = value;
    }
    expect_reads_match(runtime, history, last, 37, "open");
    ASSERT_TRUE(runtime.close().has_value());
  }
  StorageRuntime reopened = open_dir(path, StorageOpenMode::DurableLocalStandard);
  expect_reads_match(reopened, history, last, 37, "reopened");
}

TEST(CommitWritePathTest, ConcurrentStandardCommittersAloneOrGroupedReadBackAsTheModelSaysBeforeAndAfterReopen) {
  // A committer that finds nobody queued commits on its own, one that finds
  // others leads them as a group: seeded writers on shared keys go through
  // both, and every acknowledged commit must read back as the history of
  // versions says.
  morvex::testing::ScopedTempDir dir;
  const std::string path = dir.path().string();
  constexpr int kThreads = 6;
  constexpr int kCommits = 60;
  History history;
  uint64_t last = 0;
  {
    StorageRuntime runtime = open_dir(path, StorageOpenMode::DurableLocalStandard);
    std::mutex mutex;
    std::set<uint64_t> distinct;
    {
      std::vector<std::jthread> committers;
      for (int t = 0; t < kThreads; ++t) {
        committers.emplace_back([&, t] {
          std::mt19937_64 random(911 + t);
          for (int i = 0; i < kCommits; ++i) {
            const size_t rows = i % 6 == 5 ? 2 + random() % 3 : 1;
            std::vector<CommitMutation> mutations;
            std::map<std::string, std::optional<std::string>> writes;
            for (size_t r = 0; r < rows; ++r) {
              const std::string key = "shared-" + std::to_string(random() % 24);
              if (writes.contains(key)) continue;
              if (random() % 6 == 0) {
                mutations.push_back(CommitDelete{StorageSpaceId(kSpace), bytes_of(key)});
                writes[key] = std::nullopt;
              } else {
                const std::string value = key + "@t" + std::to_string(t) + "-" + std::to_string(i);
                mutations.push_back(CommitPut{StorageSpaceId(kSpace), bytes_of(key), bytes_of(value), std::nullopt});
                writes[key] = value;
              }
            }
            auto summary = commit(runtime, std::move(mutations));
            ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
            const uint64_t version = summary->version.get();
            std::lock_guard lock(mutex);
            ASSERT_TRUE(distinct.insert(version).second) << "version " << version << " acknowledged twice";
            last = std::max(last, version);
            for (auto& [key, value] : writes) history[key][version] = value;
          }
        });
      }
    }
    ASSERT_EQ(distinct.size(), size_t{kThreads * kCommits});
    expect_reads_match(runtime, history, last, 23, "open");
    ASSERT_TRUE(runtime.close().has_value());
  }
  StorageRuntime reopened = open_dir(path, StorageOpenMode::DurableLocalStandard);
  expect_reads_match(reopened, history, last, 23, "reopened");
}

TEST(CommitWritePathTest, ConcurrentAlwaysDurableCommittersShareSyncsAndEachCommitSurvivesAReopen) {
  morvex::testing::ScopedTempDir dir;
  const std::string path = dir.path().string();
  constexpr int kThreads = 8;
  constexpr int kCommits = 20;
  std::map<std::string, uint64_t> versions;  // key -> its commit's version
  {
    backend::LocalFsBackend fs{path};
    morvex::testing::CountingBackend counting{fs};
    // A slow sync, as a disk's, lets the committers that arrive meanwhile queue up behind it.
    counting.sync_delay_us = 2000;
    auto opened = open_durable_over_backend(backend::BackendHandle::borrowed(counting),
                                            testing::valid_options(StorageOpenMode::DurableLocalAlways));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    StorageRuntime& runtime = opened->runtime;
    const int syncs_before = counting.syncs.load();
    std::mutex mutex;
    {
      std::vector<std::jthread> committers;
      for (int t = 0; t < kThreads; ++t) {
        committers.emplace_back([&, t] {
          for (int i = 0; i < kCommits; ++i) {
            const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
            auto summary =
                commit(runtime, {CommitPut{StorageSpaceId(kSpace), bytes_of(key), bytes_of(key), std::nullopt}});
            ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
            EXPECT_EQ(summary->durability, storage::commit::CommitDurability::Always);
            std::lock_guard lock(mutex);
            versions.emplace(key, summary->version.get());
          }
        });
      }
    }
    const int syncs = counting.syncs.load() - syncs_before;
    ASSERT_EQ(versions.size(), size_t{kThreads * kCommits});
    std::set<uint64_t> distinct;
    for (const auto& [key, version] : versions) distinct.insert(version);
    EXPECT_EQ(distinct.size(), versions.size());
    // Groups formed: fewer syncs than commits. How many commits share a sync depends on how the
    // scheduler interleaves the committers (half on a pinned pair of cores, fewer on an idle machine),
    // so only the sharing itself is asserted.
    EXPECT_LT(syncs, kThreads * kCommits) << syncs << " syncs for " << kThreads * kCommits << " commits";
    // No close: every acknowledged commit must already be on disk.
  }
  StorageRuntime reopened = open_dir(path, StorageOpenMode::DurableLocalAlways);
  for (const auto& [key, version] : versions) {
    auto read = reopened.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes_of(key), main_branch()});
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_TRUE(read->has_value()) << key;
    EXPECT_EQ((*read)->commit_version.get(), version) << key;
    EXPECT_EQ((*read)->value, std::optional(bytes_of(key)));
  }
}

TEST(CommitWritePathTest, ThePauseBeforeACoveringSyncFollowsTheLastSync) {
  using std::chrono::microseconds;
  const struct {
    microseconds last_sync;
    microseconds pause;
  } cases[] = {
      {microseconds(0), microseconds(0)},     // nothing measured yet
      {microseconds(100), microseconds(0)},   // a fast device: a pause would cost more than it saves
      {microseconds(149), microseconds(0)},   // a third just under the shortest pause
      {microseconds(150), microseconds(50)},  // from here a third of the sync
      {microseconds(600), microseconds(200)},    {microseconds(3500), microseconds(250)},  // a slow disk: capped
      {microseconds(100000), microseconds(250)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commit_group_leader::pause_before_sync(c.last_sync), c.pause) << c.last_sync.count();
  }
}

}  // namespace commit_write_path_test
}  // namespace morvex::storage::api
