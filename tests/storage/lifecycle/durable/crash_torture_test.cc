// Crash torture of a durable directory: a forked child opens it through the
// storage API and commits durable batches (three keys each, plus a counter
// key every batch of a branch overwrites) as fast as it can, round robin
// into the seeded branch, a second branch and a fork of the seeded branch,
// now and then creating, writing and deleting a scratch branch, with a WAL
// cut into small segments and a small memory budget, so that flushes,
// compactions, checkpoints and WAL truncation run on the background workers
// the whole time. Each acknowledged commit is reported to the parent over a
// pipe; the parent SIGKILLs the child at a random moment, reopens the
// directory and checks that every acknowledged batch is there whole on its
// branch, that no batch is there in part, and that each branch's counter
// holds its newest batch. The next trial continues in the same directory.
//
// MORVEX_TORTURE_TRIALS sets the number of trials (a few by default, so the
// suite stays fast); MORVEX_TORTURE_SEED fixes the random kill moments;
// scripts/torture-soak runs a long soak.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
namespace {

using namespace torture_workload;
// Long enough that a few hundred batches fill memtables and WAL segments.
constexpr size_t kValueFiller = 4000;

StorageOpenOptions torture_options() {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalAlways;
  options.memory_budget_bytes = uint64_t{8} << 20;
  options.wal_segment_size = 64 * 1024;
  options.wal_growth = StorageWalGrowthOption::limits(256 * 1024, 4, 200);
  options.background_mode = StorageBackgroundMode::Threaded;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

ApiResult<StorageOpened> open_at(const std::filesystem::path& path) {
  return open_durable_local_owned_with_options(path.string(), torture_options());
}

// The child's whole life: commit batch after batch from `first`, writing
// each acknowledged batch number to `ack_fd`, until killed.
[[noreturn]] void child_workload(const std::filesystem::path& path, uint64_t first, int ack_fd) {
  auto opened = open_at(path);
  if (!opened) ::_exit(3);
  StorageRuntime& runtime = opened->runtime;
  for (uint64_t batch = first;; ++batch) {
    std::vector<commit::CommitMutation> mutations;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(batch_key(batch, part)),
                                            bytes(batch_value(batch, part, kValueFiller)), std::nullopt});
    }
    mutations.push_back(
        commit::CommitPut{StorageSpaceId(kSpace), bytes(kCounterKey), bytes(std::to_string(batch)), std::nullopt});
    commit::CommitOptions commit_options;
    commit_options.durability = commit::CommitDurabilityRequest::Always;
    auto created = commit::CommitRequest::create(branch_of(batch), std::move(mutations), commit_options);
    if (!created) ::_exit(4);
    auto committed = runtime.commit(*created);
    // A refused commit (back-pressure) is simply not acknowledged.
    if (!committed) continue;
    if (!morvex::testing::AckingChild::ack(ack_fd, batch)) ::_exit(5);
    // A branch that lives a while, gets rows and goes again; nothing of it
    // is checked, only that it never harms the others or a reopen.
    if (batch % 40 == 10) {
      (void)runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::create(), scratch_branch()});
      std::vector<commit::CommitMutation> scratch;
      scratch.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes("scratch"),
                                          bytes(batch_value(batch, 0, kValueFiller)), std::nullopt});
      if (auto batch_of_scratch = commit::CommitRequest::create(scratch_branch(), std::move(scratch), commit_options)) {
        (void)runtime.commit(*batch_of_scratch);
      }
    } else if (batch % 40 == 30) {
      (void)runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::remove(), scratch_branch()});
    }
  }
}

std::optional<std::string> read_value(const StorageRuntime& runtime, const core::BranchId& branch,
                                      const std::string& key) {
  auto read = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(key), branch});
  EXPECT_TRUE(read.has_value()) << read.error().to_string();
  if (!read || !*read || !(*read)->value) return std::nullopt;
  return std::string((*read)->value->begin(), (*read)->value->end());
}

struct TrialResult {
  // The highest batch number present after the reopen; none when no batch is.
  std::optional<uint64_t> highest_present;
};

class DurableCrashTortureTest : public ::testing::Test {
 protected:
  morvex::testing::ScopedTempDir dir;
};

TEST_F(DurableCrashTortureTest, AcknowledgedCommitsSurviveKillsAtRandomMoments) {
  {
    auto created = open_at(dir.path());
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    ASSERT_TRUE(created->runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::create(), second_branch()})
                    .has_value());
    ASSERT_TRUE(
        created->runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::fork(seed_branch()), fork_branch()})
            .has_value());
  }
  const uint64_t trials = env_or("MORVEX_TORTURE_TRIALS", 4);
  const uint64_t seed = env_or("MORVEX_TORTURE_SEED", static_cast<uint64_t>(std::random_device{}()));
  SCOPED_TRACE("MORVEX_TORTURE_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  uint64_t next_batch = 0;  // the first batch number of the next trial
  uint64_t total_acked = 0;
  double open_ms_total = 0;
  double open_ms_worst = 0;
  std::optional<uint64_t> newest_on[kBranches];  // each branch's newest batch present
  for (uint64_t trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto child = morvex::testing::AckingChild::start(
        [&](int ack_fd) { child_workload(dir.path(), next_batch, ack_fd); });
    ASSERT_TRUE(child.has_value());
    // Even trials kill somewhere between the open and a few hundred commits
    // in. Odd ones first wait for an acknowledged commit, so that a slow or
    // loaded machine still puts commits at stake.
    if (trial % 2 == 1) {
      ASSERT_TRUE(child->wait_for_first_ack(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
          << child->failure();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 400);
    ASSERT_TRUE(child->run_until(deadline)) << child->failure();
    // Whatever the child wrote before it died is still in the pipe.
    ASSERT_TRUE(child->kill_and_reap()) << child->failure();
    const std::vector<uint64_t>& acked = child->acked();
    total_acked += acked.size();

    const auto open_started = std::chrono::steady_clock::now();
    auto reopened = open_at(dir.path());
    const double open_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - open_started).count();
    open_ms_total += open_ms;
    open_ms_worst = std::max(open_ms_worst, open_ms);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    const StorageRuntime& runtime = reopened->runtime;
    for (const uint64_t batch : acked) {
      for (int part = 0; part < kKeysPerBatch; ++part) {
        ASSERT_EQ(read_value(runtime, branch_of(batch), batch_key(batch, part)), batch_value(batch, part, kValueFiller))
            << "acknowledged batch " << batch;
      }
    }
    // Batches after the last acknowledged one may be there (committed, not
    // yet reported) but only whole; scanning on until three absent in a row
    // covers the commits in flight when the kill came.
    std::optional<uint64_t> highest;
    uint64_t absent_run = 0;
    for (uint64_t batch = next_batch; absent_run < 3; ++batch) {
      int present = 0;
      for (int part = 0; part < kKeysPerBatch; ++part) {
        const auto value = read_value(runtime, branch_of(batch), batch_key(batch, part));
        if (value) {
          ASSERT_EQ(*value, batch_value(batch, part, kValueFiller));
          ++present;
        }
      }
      ASSERT_TRUE(present == 0 || present == kKeysPerBatch) << "batch " << batch << " is there in part";
      if (present == 0) {
        ++absent_run;
      } else {
        absent_run = 0;
        highest = batch;
        newest_on[batch % kBranches] = batch;
      }
    }
    if (!acked.empty()) {
      ASSERT_TRUE(highest.has_value());
      ASSERT_GE(*highest, acked.back());
    }
    for (size_t b = 0; b < kBranches; ++b) {
      if (newest_on[b]) {
        EXPECT_EQ(read_value(runtime, branch_of(b), kCounterKey), std::to_string(*newest_on[b]));
      }
    }
    if (highest) next_batch = *highest + 1;
  }
  // A run where every commit was refused would prove nothing.
  EXPECT_GT(total_acked, 0u);
  RecordProperty("acknowledged_commits", std::to_string(total_acked));
  std::printf("torture: %llu trials, %llu acknowledged commits, all found after reopening\n",
              static_cast<unsigned long long>(trials), static_cast<unsigned long long>(total_acked));
  // How long recovery takes after a kill, for the soak's record.
  std::printf("torture: reopen after a kill took %.1f ms on average, %.1f ms at worst\n",
              trials > 0 ? open_ms_total / static_cast<double>(trials) : 0.0, open_ms_worst);
  uint64_t objects = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.is_regular_file()) ++objects;
  }
  RecordProperty("objects_at_end", std::to_string(objects));
}

}  // namespace
}  // namespace morvex::storage::api
