// A durable write workload over several branches, with forks made and
// deleted as it goes, on a small WAL and memory budget with the background
// workers running: the WAL, the table objects and the read answers must stay
// bounded and right throughout. (scripts/durable-soak runs the long version.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace storage_runtime_durable_bounded_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kKeys = 2000;
constexpr uint64_t kRowsPerCommit = 10;

core::BranchId branch_number(uint8_t n) {
  if (n == 0) return lifecycle::StorageSeededBranch::default_branch_id();
  core::BranchId::Bytes bytes{};
  bytes.fill(static_cast<uint8_t>(0x40 + n));
  return core::BranchId(bytes);
}

std::vector<uint8_t> key_bytes(uint64_t key) {
  const std::string text = "key" + std::to_string(key);
  return {text.begin(), text.end()};
}

// Write w of a branch puts key w mod kKeys with this value.
std::vector<uint8_t> value_bytes(uint64_t write) {
  std::string text = "w" + std::to_string(write) + "-";
  text.resize(200, 'x');
  return {text.begin(), text.end()};
}

struct DirFacts {
  uint64_t wal_bytes = 0;
  uint64_t table_objects = 0;
  uint64_t snapshots = 0;
};

// The background workers create, rename and remove files while this walks the
// directory, so an entry may vanish between listing and sizing: such entries
// are skipped rather than thrown over.
DirFacts dir_facts(const std::filesystem::path& root) {
  DirFacts facts;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    const std::string path = it->path().string();
    if (path.find("/wal/") != std::string::npos) {
      const auto size = std::filesystem::file_size(it->path(), entry_error);
      if (!entry_error) facts.wal_bytes += size;
    }
    if (path.find("/tables/") != std::string::npos && path.find("/l0") != std::string::npos) ++facts.table_objects;
    if (path.find("/snapshots/") != std::string::npos) ++facts.snapshots;
  }
  return facts;
}

StorageOpenOptions bounded_options() {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalStandard;
  options.memory_budget_bytes = uint64_t{16} << 20;
  options.wal_segment_size = 256 * 1024;
  options.wal_growth = StorageWalGrowthOption::limits(1024 * 1024, 8, 500);
  options.background_mode = StorageBackgroundMode::Threaded;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

struct WorkloadFacts {
  DirFacts worst;
  DirFacts settled;  // once the background has caught up after the last commit
  uint64_t written_bytes = 0;
};

// The admission's hard stop: past 16 times the retained-bytes limit a commit
// is refused until maintenance catches up, so however far the background
// lags (a machine whose cores the whole suite shares), the WAL never holds
// more than that plus the segment being written.
constexpr uint64_t kWalHardStopBytes = 16 * (uint64_t{1} << 20) + 2 * 256 * 1024;
// What the growth limits leave once the background is idle: the retained
// segments and the active one, with room for one more in flight.
constexpr uint64_t kWalSettledBytes = 10 * 256 * 1024;
// Table objects once replaced and deleted-fork tables are swept (about 70 in
// this workload; left unreclaimed they pass 190). During the run the sweep
// may lag by as many again on a loaded machine.
constexpr uint64_t kSettledTableObjects = 110;
constexpr uint64_t kWorstTableObjects = 400;

// Commits round-robin into `branch_count` branches (forking the seeded branch
// every 1500 commits when `forks`, at most two forks alive), checking reads
// as it goes, at the end, and again after a reopen.
void run_workload(uint8_t branch_count, bool forks_on, uint64_t commit_count, WorkloadFacts& out) {
  morvex::testing::ScopedTempDir dir;
  auto opened = open_durable_local_owned_with_options(dir.path().string(), bounded_options());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  const uint8_t kBranches = branch_count;
  for (uint8_t b = 1; b < kBranches; ++b) {
    ASSERT_TRUE(runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::create(), branch_number(b)})
                    .has_value());
  }
  auto read = [&](const core::BranchId& branch_id, uint64_t key) -> std::optional<std::vector<uint8_t>> {
    auto found = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, key_bytes(key), branch_id});
    EXPECT_TRUE(found.has_value()) << found.error().to_string();
    if (!found || !*found || !(*found)->value) return std::nullopt;
    return *(*found)->value;
  };
  auto expected = [](uint64_t key, uint64_t writes) -> std::optional<std::vector<uint8_t>> {
    if (key >= writes) return std::nullopt;
    return value_bytes(writes - 1 - ((writes - 1 - key) % kKeys));
  };

  std::vector<uint64_t> writes(kBranches, 0);
  std::deque<std::pair<core::BranchId, uint64_t>> forks;  // id and its writes (the seed's at the fork, then its own)
  uint64_t next_fork = 0;
  DirFacts worst;
  for (uint64_t commit = 0; commit < commit_count; ++commit) {
    // Every fourth commit goes to the newest fork, which goes on from the
    // seed's writes at the fork.
    const bool to_fork = forks_on && !forks.empty() && commit % 4 == 3;
    const uint8_t b = static_cast<uint8_t>(commit % kBranches);
    uint64_t& branch_writes = to_fork ? forks.back().second : writes[b];
    std::vector<commit::CommitMutation> mutations;
    for (uint64_t r = 0; r < kRowsPerCommit; ++r) {
      const uint64_t write = branch_writes + r;
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), key_bytes(write % kKeys), value_bytes(write),
                                            std::nullopt});
    }
    auto batch = commit::CommitRequest::create(to_fork ? forks.back().first : branch_number(b), std::move(mutations),
                                               commit::CommitOptions{});
    ASSERT_TRUE(batch.has_value());
    auto committed = runtime.commit(*batch);
    if (!committed) continue;  // back-pressure while maintenance catches up
    // A writer that pauses now and then, as real ones do: on a machine whose
    // cores are all busy (the whole suite runs at once) a writer that never
    // yields keeps the background workers from the CPU, and the lag, not the
    // maintenance, would decide what the WAL holds.
    if (commit % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    branch_writes += kRowsPerCommit;

    if (forks_on && commit % 1500 == 1499) {
      core::BranchId::Bytes bytes{};
      bytes.fill(0x90);
      bytes[15] = static_cast<uint8_t>(next_fork++);
      const core::BranchId fork(bytes);
      ASSERT_TRUE(runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::fork(branch_number(0)), fork})
                      .has_value());
      forks.emplace_back(fork, writes[0]);
      if (forks.size() > 2) {
        ASSERT_TRUE(runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::remove(), forks.front().first})
                        .has_value());
        forks.pop_front();
      }
    }
    if (commit % 300 == 299) {
      const DirFacts facts = dir_facts(dir.path());
      worst.wal_bytes = std::max(worst.wal_bytes, facts.wal_bytes);
      worst.table_objects = std::max(worst.table_objects, facts.table_objects);
      worst.snapshots = std::max(worst.snapshots, facts.snapshots);
      for (uint8_t c = 0; c < kBranches; ++c) {
        const uint64_t key = (commit * 7919 + c) % kKeys;
        ASSERT_TRUE(read(branch_number(c), key) == expected(key, writes[c])) << "branch " << int(c) << " key " << key;
      }
      for (const auto& [fork, at] : forks) {
        const uint64_t key = (commit * 104729) % kKeys;
        ASSERT_TRUE(read(fork, key) == expected(key, at)) << "fork key " << key;
      }
    }
  }
  const uint64_t written_bytes = std::accumulate(writes.begin(), writes.end(), uint64_t{0}) * 200;
  std::printf("bounded: %llu rows, %.1f MB written; worst WAL %.1f MB, worst table objects %llu, worst snapshots %llu\n",
              static_cast<unsigned long long>(std::accumulate(writes.begin(), writes.end(), uint64_t{0})),
              written_bytes / 1048576.0, worst.wal_bytes / 1048576.0,
              static_cast<unsigned long long>(worst.table_objects), static_cast<unsigned long long>(worst.snapshots));
  // Every row still reads back as the last write that put it.
  for (uint8_t c = 0; c < kBranches; ++c) {
    for (uint64_t key = 0; key < kKeys; key += 37) {
      ASSERT_TRUE(read(branch_number(c), key) == expected(key, writes[c])) << "branch " << int(c) << " key " << key;
    }
  }
  // The lag during the run depends on the machine; that the WAL comes back
  // within its limits once the background catches up does not. A small
  // commit now and then gives the post-commit maintenance its chance.
  DirFacts settled = dir_facts(dir.path());
  for (int round = 0;
       round < 600 && (settled.wal_bytes > kWalSettledBytes || settled.table_objects > kSettledTableObjects);
       ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto nudge = commit::CommitRequest::create(
        branch_number(0),
        {commit::CommitPut{StorageSpaceId(kSpace), key_bytes(0), value_bytes(writes[0] - 1 - ((writes[0] - 1) % kKeys)),
                           std::nullopt}},
        commit::CommitOptions{});
    ASSERT_TRUE(nudge.has_value());
    (void)runtime.commit(*nudge);
    settled = dir_facts(dir.path());
  }
  std::printf("bounded: settled WAL %.1f MB, table objects %llu\n", settled.wal_bytes / 1048576.0,
              static_cast<unsigned long long>(settled.table_objects));
  out.worst = worst;
  out.settled = settled;
  out.written_bytes = written_bytes;
  auto closed = runtime.close();
  ASSERT_TRUE(closed.has_value()) << closed.error().to_string();

  // And after a reopen, from tables and WAL alone.
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), bounded_options());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  for (uint8_t c = 0; c < kBranches; ++c) {
    for (uint64_t key = 0; key < kKeys; key += 7) {
      auto found = reopened->runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, key_bytes(key), branch_number(c)});
      ASSERT_TRUE(found.has_value()) << found.error().to_string();
      const std::optional<std::vector<uint8_t>> got =
          *found && (*found)->value ? std::optional(*(*found)->value) : std::nullopt;
      ASSERT_TRUE(got == expected(key, writes[c])) << "after reopen: branch " << int(c) << " key " << key;
    }
  }
  for (const auto& [fork, at] : forks) {
    for (uint64_t key = 0; key < kKeys; key += 11) {
      auto found = reopened->runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, key_bytes(key), fork});
      ASSERT_TRUE(found.has_value()) << found.error().to_string();
      const std::optional<std::vector<uint8_t>> got =
          *found && (*found)->value ? std::optional(*(*found)->value) : std::nullopt;
      ASSERT_TRUE(got == expected(key, at)) << "after reopen: fork key " << key;
    }
  }
}

TEST(StorageRuntimeDurableBoundedTest, OneBranchKeepsWalTablesAndReadsBounded) {
  WorkloadFacts facts;
#if defined(__SANITIZE_ADDRESS__)
  run_workload(1, false, 2000, facts);
#else
  run_workload(1, false, 8000, facts);
#endif
  // Checkpoints and the flush watermark let the WAL be truncated, and
  // replaced tables are swept. The growth limits are 1 MiB or 8 segments of
  // 256 KiB: the admission stops the writer well before the ~15 MB written
  // pile up, and once the background catches up the WAL is back within them.
#if !defined(__SANITIZE_ADDRESS__)
  ASSERT_GT(facts.written_bytes, uint64_t{12} << 20);
#endif
  EXPECT_LT(facts.worst.wal_bytes, kWalHardStopBytes);
  EXPECT_LE(facts.settled.wal_bytes, kWalSettledBytes);
  EXPECT_LT(facts.worst.table_objects, kWorstTableObjects);
  EXPECT_LE(facts.settled.table_objects, kSettledTableObjects);
  // Superseded checkpoint snapshots are pruned as they go.
  EXPECT_LT(facts.worst.snapshots, 8u);
}

// Three branches with their own tables, and written forks made and deleted:
// checkpoints take every branch's published tables (a fork's inherited ones
// included) as their durable base, so the WAL below them is truncated just
// as with one branch; a deleted fork's tables and every replaced table are
// reclaimed while the writes go on (unreclaimed, they passed 190 objects).
TEST(StorageRuntimeDurableBoundedTest, BranchesAndForksKeepWalTablesAndReadsBounded) {
  WorkloadFacts facts;
#if defined(__SANITIZE_ADDRESS__)
  run_workload(3, true, 3000, facts);
#else
  run_workload(3, true, 12000, facts);
  ASSERT_GT(facts.written_bytes, uint64_t{12} << 20);
#endif
  EXPECT_LT(facts.worst.wal_bytes, kWalHardStopBytes);
  EXPECT_LE(facts.settled.wal_bytes, kWalSettledBytes);
  EXPECT_LT(facts.worst.table_objects, kWorstTableObjects);
  EXPECT_LE(facts.settled.table_objects, kSettledTableObjects);
  // Superseded checkpoint snapshots are pruned as they go.
  EXPECT_LT(facts.worst.snapshots, 8u);
}

}  // namespace
}  // namespace storage_runtime_durable_bounded_test
}  // namespace morvex::storage::api
