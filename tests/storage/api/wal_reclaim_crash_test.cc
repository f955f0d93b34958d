// Kill -9 while the log is being reclaimed: a forked child commits always-
// durable single puts into a WAL cut into 4 KiB segments and, every few dozen
// commits, flushes the branch explicitly, which lets the background raise the
// flush watermark, rotate the covered active segment and delete every covered
// segment with its sidecar, so that kills land in the rotation, between
// deletions, between a segment and its sidecar and before the directory sync
// as often as in a commit. Each acknowledged commit is reported over a pipe;
// the parent kills the child at a random moment, reopens the directory and
// reads every acknowledged key back. The next trial goes on in the same
// directory, so each open also recovers from what the last kill left half
// deleted; a last clean run checks that the log is then reclaimed in full.
//
// MORVEX_WAL_RECLAIM_CRASH_TRIALS sets the number of kills (a few by default);
// MORVEX_WAL_RECLAIM_CRASH_SEED fixes the kill moments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/acking_child.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/maintain_until_done.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace wal_reclaim_crash_test {

using namespace torture_workload;
// About six commits fill a 4 KiB segment: a reclaim deletes several at once.
constexpr size_t kFiller = 600;
constexpr uint64_t kCommitsPerFlush = 40;

// A budget large enough that only the explicit flushes write tables.
StorageOpenOptions reclaim_options() {
  StorageOpenOptions options = testing::small_budget_options(StorageBackgroundMode::Threaded);
  options.mode = StorageOpenMode::DurableLocalAlways;
  options.memory_budget_bytes = uint64_t{8} << 20;
  options.wal_segment_size = 4096;
  return options;
}

ApiResult<StorageOpened> open_at(const std::filesystem::path& path) {
  return open_durable_local_owned_with_options(path.string(), reclaim_options());
}

std::string key_of(uint64_t commit) { return batch_key(commit, 0); }
std::string value_of(uint64_t commit) { return batch_value(commit, 0, kFiller); }

bool put(StorageRuntime& runtime, uint64_t commit) {
  std::vector<commit::CommitMutation> mutations;
  mutations.push_back(
      commit::CommitPut{StorageSpaceId(kSpace), bytes(key_of(commit)), bytes(value_of(commit)), std::nullopt});
  commit::CommitOptions options;
  options.durability = commit::CommitDurabilityRequest::Always;
  auto created = commit::CommitRequest::create(seed_branch(), std::move(mutations), options);
  return created.has_value() && runtime.commit(*created).has_value();
}

bool flush(StorageRuntime& runtime) {
  return runtime.maintenance(StorageMaintenanceRequest{seed_branch(), StorageMaintenanceKind::Flush}).has_value();
}

[[noreturn]] void child_workload(const std::filesystem::path& path, uint64_t first, int ack_fd) {
  auto opened = open_at(path);
  if (!opened) ::_exit(3);
  StorageRuntime& runtime = opened->runtime;
  for (uint64_t commit = first;; ++commit) {
    // A refused commit (back-pressure) is tried again, so numbers stay dense.
    while (!put(runtime, commit)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!morvex::testing::AckingChild::ack(ack_fd, commit)) ::_exit(5);
    if (commit % kCommitsPerFlush == kCommitsPerFlush - 1 && !flush(runtime)) ::_exit(6);
  }
}

std::optional<std::string> read_value(const StorageRuntime& runtime, uint64_t commit) {
  auto read = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(key_of(commit)), seed_branch()});
  EXPECT_TRUE(read.has_value()) << read.error().to_string();
  if (!read || !*read || !(*read)->value) return std::nullopt;
  return std::string((*read)->value->begin(), (*read)->value->end());
}

// The segment objects in the log's directory; the temporary file of a
// segment publish a kill interrupted is no segment and is left out.
std::set<std::string> wal_segments(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "wal", error)) {
    std::string name = entry.path().filename().string();
    if (name.find(".tmp.") == std::string::npos) names.insert(std::move(name));
  }
  return names;
}

class WalReclaimCrashTest : public ::testing::Test {
 protected:
  morvex::testing::ScopedTempDir dir;
};

TEST_F(WalReclaimCrashTest, AcknowledgedCommitsSurviveKillsDuringTheLogsReclaim) {
  { ASSERT_TRUE(open_at(dir.path()).has_value()); }
  const uint64_t trials = env_or("MORVEX_WAL_RECLAIM_CRASH_TRIALS", 6);
  const uint64_t seed = env_or("MORVEX_WAL_RECLAIM_CRASH_SEED", static_cast<uint64_t>(std::random_device{}()));
  SCOPED_TRACE("MORVEX_WAL_RECLAIM_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  uint64_t next = 0;  // the first commit number of the next trial
  uint64_t total_acked = 0;
  for (uint64_t trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto child = morvex::testing::AckingChild::start([&](int ack_fd) { child_workload(dir.path(), next, ack_fd); });
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait_for_first_ack(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
        << child->failure();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50 + rng() % 400);
    ASSERT_TRUE(child->run_until(deadline)) << child->failure();
    ASSERT_TRUE(child->kill_and_reap()) << child->failure();
    const std::vector<uint64_t>& acked = child->acked();
    total_acked += acked.size();

    auto reopened = open_at(dir.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    for (const uint64_t commit : acked) {
      ASSERT_EQ(read_value(reopened->runtime, commit), value_of(commit)) << "acknowledged commit " << commit;
    }
    // Commits past the last acknowledged one may be there (made, not yet
    // reported); the next trial starts after every one present.
    uint64_t after = acked.empty() ? next : acked.back() + 1;
    while (read_value(reopened->runtime, after).has_value()) ++after;
    next = after;
  }
  EXPECT_GT(total_acked, 0u);
  std::printf("wal reclaim crash: %llu trials, %llu acknowledged commits, all found after reopening\n",
              static_cast<unsigned long long>(trials), static_cast<unsigned long long>(total_acked));

  // Whatever the kills left half deleted, a flush of everything lets the
  // background delete every segment that held a record.
  auto opened = open_at(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  // The active segment holds records too, so the reclaim must rotate it away.
  for (const uint64_t last = next + kCommitsPerFlush; next < last; ++next) ASSERT_TRUE(put(opened->runtime, next));
  const std::set<std::string> before = wal_segments(dir.path());
  ASSERT_FALSE(before.empty());
  // A background flush holding the branch's publish slot defers the flush;
  // the rows are then flushed by that background flush instead.
  testing::maintain_until_done(opened->runtime, seed_branch(), StorageMaintenanceKind::Flush);
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::set<std::string> left = before;
  while (std::chrono::steady_clock::now() < patience) {
    left.clear();
    for (const std::string& name : wal_segments(dir.path())) {
      if (before.contains(name)) left.insert(name);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string named;
  for (const std::string& name : wal_segments(dir.path())) named += " " + name + (left.contains(name) ? "*" : "");
  EXPECT_TRUE(left.empty()) << left.size() << " of " << before.size() << " segments still on disk (* below):" << named;
  for (uint64_t commit = 0; commit < next; ++commit) {
    ASSERT_EQ(read_value(opened->runtime, commit), value_of(commit)) << "commit " << commit;
  }
}

}  // namespace wal_reclaim_crash_test
}  // namespace morvex::storage::api
