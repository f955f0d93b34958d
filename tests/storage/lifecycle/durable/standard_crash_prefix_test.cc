// Kill -9 of a durable directory in standard durability: a forked child
// commits one small batch at a time, alternately into the seeded branch and
// a second branch, with a memory budget small enough that memtables flush
// into tables every few hundred commits and a WAL segment large enough that
// rotations are rare, so table manifests are published while later commits
// still sit in the WAL's append buffer. Standard durability may lose the
// newest commits (at most the last flush interval's worth), but never out of
// order: after every reopen the batches present are exactly all batches up
// to some number, on both branches together. A table published ahead of the
// log, by a flush or a checkpoint, shows up here as a later batch of one
// branch present while an earlier batch of the other is gone.
//
// The age of every lost commit is measured from the moment its commit
// returned to the kill: standard durability promises a killed process loses
// only what was acknowledged within the last flush interval, and an idle
// writer nothing at all.
//
// MORVEX_STANDARD_CRASH_TRIALS sets the number of kills (a few by default);
// MORVEX_STANDARD_CRASH_SEED fixes the kill moments;
// MORVEX_STANDARD_CRASH_PACE_US pauses the writer after each commit, so the
// append buffer fills slower than its flush interval and the timed writes
// carry the bound; MORVEX_STANDARD_CRASH_IDLE_MS has the writer stop that
// long before each kill; MORVEX_STANDARD_CRASH_MAX_LOST_AGE_MS fails the test
// when a lost commit is older (timing on a loaded test machine is not the
// test's business unless asked). scripts/standard-crash-soak runs a long
// soak, with busy loops beside it when asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/acking_child.h"
#include "fixtures/scoped_temp_dir.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"

namespace morvex::storage::api {
namespace standard_crash_prefix_test {

using namespace torture_workload;
// Small rows: the 128 KiB append buffer holds hundreds of commits.
constexpr size_t kSmallFiller = 64;

StorageOpenOptions standard_options() {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalStandard;
  options.memory_budget_bytes = uint64_t{4} << 20;
  options.wal_segment_size = uint64_t{8} << 20;
  options.background_mode = StorageBackgroundMode::Threaded;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

ApiResult<StorageOpened> open_at(const std::filesystem::path& path) {
  return open_durable_local_owned_with_options(path.string(), standard_options());
}

// Batch b goes to the seeded branch when even, to the second branch when odd.
core::BranchId branch_of_alternate(uint64_t batch) { return batch % 2 == 0 ? seed_branch() : second_branch(); }

// Commits from batch `first` on until `stop` (then idles until killed),
// pausing `pace` after each commit.
[[noreturn]] void child_workload(const std::filesystem::path& path, uint64_t first, int ack_fd,
                                 morvex::testing::AckingChild::Clock::time_point stop,
                                 std::chrono::microseconds pace) {
  auto opened = open_at(path);
  if (!opened) ::_exit(3);
  StorageRuntime& runtime = opened->runtime;
  for (uint64_t batch = first;; ++batch) {
    if (morvex::testing::AckingChild::Clock::now() >= stop) {
      for (;;) ::pause();
    }
    std::vector<commit::CommitMutation> mutations;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(batch_key(batch, part)),
                                            bytes(batch_value(batch, part, kSmallFiller)), std::nullopt});
    }
    auto created = commit::CommitRequest::create(branch_of_alternate(batch), std::move(mutations), {});
    if (!created) ::_exit(4);
    // Back-pressure may refuse a commit; the batch is tried again, so that
    // batch numbers and commit order stay the same.
    while (!runtime.commit(*created)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!morvex::testing::AckingChild::ack(ack_fd, batch)) ::_exit(5);
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
  }
}

// The ages of the lost commits, sorted, and the figures printed of them.
struct LostAges {
  std::vector<double> millis;

  double max() const { return millis.empty() ? 0.0 : millis.back(); }
  double quantile(double q) const {
    if (millis.empty()) return 0.0;
    return millis[std::min(millis.size() - 1, static_cast<size_t>(q * static_cast<double>(millis.size())))];
  }
  size_t older_than(double limit) const {
    return static_cast<size_t>(millis.end() - std::upper_bound(millis.begin(), millis.end(), limit));
  }
};

// How many parts of `batch` the reopened runtime holds (0 to kKeysPerBatch).
int parts_present(const StorageRuntime& runtime, uint64_t batch) {
  int present = 0;
  for (int part = 0; part < kKeysPerBatch; ++part) {
    auto read = runtime.read_point(
        PointReadRequest{std::nullopt, {kSpace}, bytes(batch_key(batch, part)), branch_of_alternate(batch)});
    EXPECT_TRUE(read.has_value()) << read.error().to_string();
    if (!read || !*read || !(*read)->value) continue;
    EXPECT_EQ(std::string((*read)->value->begin(), (*read)->value->end()), batch_value(batch, part, kSmallFiller));
    ++present;
  }
  return present;
}

class StandardCrashPrefixTest : public ::testing::Test {
 protected:
  morvex::testing::ScopedTempDir dir;
};

TEST_F(StandardCrashPrefixTest, KillsLeaveExactlyAPrefixOfCommitsAcrossBranches) {
  {
    auto created = open_at(dir.path());
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    ASSERT_TRUE(created->runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::create(), second_branch()})
                    .has_value());
  }
  const uint64_t trials = env_or("MORVEX_STANDARD_CRASH_TRIALS", 6);
  const uint64_t seed = env_or("MORVEX_STANDARD_CRASH_SEED", static_cast<uint64_t>(std::random_device{}()));
  const std::chrono::microseconds pace(env_or("MORVEX_STANDARD_CRASH_PACE_US", 0));
  const std::chrono::milliseconds idle(env_or("MORVEX_STANDARD_CRASH_IDLE_MS", 0));
  const uint64_t max_lost_age_ms = env_or("MORVEX_STANDARD_CRASH_MAX_LOST_AGE_MS", 0);
  SCOPED_TRACE("MORVEX_STANDARD_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  uint64_t next_batch = 0;
  uint64_t total_acked = 0;
  uint64_t total_lost = 0;
  uint64_t trials_with_loss = 0;
  LostAges ages;
  for (uint64_t trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Long enough for several memtables to be flushed and published.
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(300 + rng() % 1200);
    auto child = morvex::testing::AckingChild::start(
        [&](int ack_fd) { child_workload(dir.path(), next_batch, ack_fd, stop, pace); });
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->run_until(stop + idle)) << child->failure();
    ASSERT_TRUE(child->kill_and_reap()) << child->failure();
    std::optional<uint64_t> highest_acked;
    if (!child->acked().empty()) highest_acked = child->acked().back();
    total_acked += child->acked().size();

    auto reopened = open_at(dir.path());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    const StorageRuntime& runtime = reopened->runtime;
    // Every batch up to the first one missing is whole; none after it is
    // there at all, up to what the child acknowledged and a margin for the
    // commits in flight when the kill came.
    const uint64_t scan_end = highest_acked.value_or(next_batch) + 16;
    std::optional<uint64_t> first_missing;
    for (uint64_t batch = next_batch; batch <= scan_end; ++batch) {
      const int present = parts_present(runtime, batch);
      ASSERT_TRUE(present == 0 || present == kKeysPerBatch) << "batch " << batch << " is there in part";
      if (present == 0) {
        if (!first_missing) first_missing = batch;
      } else {
        ASSERT_FALSE(first_missing.has_value())
            << "batch " << batch << " (branch " << batch % 2 << ") is there while batch " << *first_missing
            << " (branch " << *first_missing % 2 << ") is gone";
      }
    }
    ASSERT_TRUE(first_missing.has_value()) << "scan found no end";
    if (highest_acked && *first_missing <= *highest_acked) {
      total_lost += *highest_acked + 1 - *first_missing;
      ++trials_with_loss;
      for (size_t i = 0; i < child->acked().size(); ++i) {
        if (child->acked()[i] < *first_missing) continue;
        ages.millis.push_back(
            std::chrono::duration<double, std::milli>(child->killed_at() - child->acked_at()[i]).count());
      }
    }
    next_batch = *first_missing;
  }
  EXPECT_GT(total_acked, 0u);
  std::sort(ages.millis.begin(), ages.millis.end());
  std::printf("standard crash: %llu trials, %llu acknowledged commits, %llu of them lost to kills, never out of order\n",
              static_cast<unsigned long long>(trials), static_cast<unsigned long long>(total_acked),
              static_cast<unsigned long long>(total_lost));
  std::printf("standard crash: pace %lld us, idle %lld ms before each kill; %llu trials lost commits; age of a lost "
              "commit at the kill: median %.1f ms, 99th %.1f ms, oldest %.1f ms; %zu older than 500 ms\n",
              static_cast<long long>(pace.count()), static_cast<long long>(idle.count()),
              static_cast<unsigned long long>(trials_with_loss), ages.quantile(0.5), ages.quantile(0.99), ages.max(),
              ages.older_than(500.0));
  if (max_lost_age_ms != 0) {
    EXPECT_LE(ages.max(), static_cast<double>(max_lost_age_ms))
        << ages.older_than(static_cast<double>(max_lost_age_ms)) << " lost commits were older than "
        << max_lost_age_ms << " ms at the kill";
  }
}

}  // namespace standard_crash_prefix_test
}  // namespace morvex::storage::api
