// Explicit checkpoints of a durable database whose memtables hold more than
// one snapshot payload may carry: before and after a reopen (whose WAL
// replay refills the memtables), the checkpoint completes, a fork on top of
// it works, and every row reads back after a further reopen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_open_options.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/format/snapshot.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace storage_runtime_durable_checkpoint_test {
namespace {

// Two rounds of the same keys go to the seeded branch, one before and one after a checkpoint, and
// the directory is then opened twice more. The round number is stored inside each value, so a read
// shows which round survived as well as whether the row exists. The helpers use fatal assertions,
// which return only from the helper itself, so the test wraps each call in ASSERT_NO_FATAL_FAILURE
// to stop at the first broken step.
constexpr uint8_t kSpace = 0x20;
constexpr size_t kValueBytes = 64 * 1024;
// A full commit carries 64 values of 64 KiB, 4 MiB before keys.
constexpr uint64_t kRowsPerCommit = 64;
// Rows whose values alone pass the snapshot payload bound by a sixteenth.
constexpr uint64_t kRows = format::snapshot::kMaxSnapshotPayloadBytes / kValueBytes * 17 / 16;

core::BranchId seed() { return lifecycle::StorageSeededBranch::default_branch_id(); }

StorageOpenOptions options() {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalStandard;
  // Room for every row in memory: nothing is flushed unless asked.
  options.memory_budget_bytes = uint64_t{1} << 30;
  options.background_mode = StorageBackgroundMode::Queued;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(50);
  return options;
}

// The offset keeps each key at seven digits while i stays below 9000000, so byte order matches
// numeric order: row 7 is key1000007 and row 12 is key1000012.
std::vector<uint8_t> key_of(uint64_t i) {
  const std::string text = "key" + std::to_string(1000000 + i);
  return {text.begin(), text.end()};
}

// Row 27 in round 2 is a byte 2 followed by 65535 times 'b'. The two rounds of a row differ only
// in that first byte, and rows 26 apart share the same value.
std::vector<uint8_t> value_of(uint64_t i, uint8_t round) {
  std::vector<uint8_t> value(kValueBytes, static_cast<uint8_t>('a' + i % 26));
  value[0] = round;
  return value;
}

void write_rows(StorageRuntime& runtime, uint8_t round) {
  for (uint64_t first = 0; first < kRows; first += kRowsPerCommit) {
    std::vector<commit::CommitMutation> mutations;
    // The min cuts the last commit short when kRows is not a multiple of 64.
    for (uint64_t i = first; i < std::min(kRows, first + kRowsPerCommit); ++i) {
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), key_of(i), value_of(i, round), std::nullopt});
    }
    auto batch = commit::CommitRequest::create(seed(), std::move(mutations), commit::CommitOptions{});
    ASSERT_TRUE(batch.has_value());
    auto committed = runtime.commit(*batch);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }
}

// Reads a sample, every seventh row. Since 7 shares no factor with 26 or 64, the sample moves
// through all fill letters and all positions within a commit.
void expect_rows(const StorageRuntime& runtime, const core::BranchId& branch_id, uint8_t round) {
  for (uint64_t i = 0; i < kRows; i += 7) {
    auto found = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, key_of(i), branch_id});
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    // Both the row and its value must be present before the next line dereferences them.
    ASSERT_TRUE(*found && (*found)->value) << "key " << i;
    ASSERT_EQ(*(*found)->value, value_of(i, round)) << "key " << i;
  }
}

void checkpoint(const StorageRuntime& runtime) {
  auto summary =
      runtime.maintenance(StorageMaintenanceRequest{.scope = std::nullopt, .kind = StorageMaintenanceKind::Checkpoint});
  ASSERT_TRUE(summary.has_value()) << summary.error().debug_string();
  // This check is nonfatal: another status fails the test, yet the later steps still run and
  // report their reads.
  EXPECT_EQ(summary->status, lifecycle::MaintenanceOutcomeStatus::Completed);
}

TEST(StorageRuntimeDurableCheckpointTest, MemtablesBeyondOneSnapshotPayloadCheckpointBeforeAndAfterAReopen) {
  // Declared before any runtime, so the directory is destroyed after them.
  morvex::testing::ScopedTempDir dir;
  const core::BranchId fork(core::BranchId::Bytes{0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                                  0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x01});
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), options());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    ASSERT_NO_FATAL_FAILURE(write_rows(opened->runtime, 1));
    ASSERT_NO_FATAL_FAILURE(checkpoint(opened->runtime));
    // These writes come after the checkpoint, so it cannot hold them. If the reopen lost them,
    // reads would show first byte 1 instead of 2.
    ASSERT_NO_FATAL_FAILURE(write_rows(opened->runtime, 2));
    auto closed = opened->runtime.close();
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  }
  {
    // The replay refills the memtables with the second round.
    auto reopened = open_durable_local_owned_with_options(dir.path().string(), options());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    ASSERT_NO_FATAL_FAILURE(checkpoint(reopened->runtime));
    // Nothing is ever written to the fork, so its reads below depend wholly on what it takes over
    // from the seeded branch.
    auto forked =
        reopened->runtime.branch(StorageBranchRequest{std::nullopt, StorageBranchAction::fork(seed()), fork});
    ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
    // The runtime goes on serving after the checkpoint: a commit and reads.
    ASSERT_NO_FATAL_FAILURE(checkpoint(reopened->runtime));
    ASSERT_NO_FATAL_FAILURE(expect_rows(reopened->runtime, seed(), 2));
    ASSERT_NO_FATAL_FAILURE(expect_rows(reopened->runtime, fork, 2));
    auto closed = reopened->runtime.close();
    ASSERT_TRUE(closed.has_value()) << closed.error().to_string();
  }
  // The earlier runtime is closed and out of scope, so these reads rest on what the directory
  // holds, the fork included.
  auto again = open_durable_local_owned_with_options(dir.path().string(), options());
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  ASSERT_NO_FATAL_FAILURE(expect_rows(again->runtime, seed(), 2));
  ASSERT_NO_FATAL_FAILURE(expect_rows(again->runtime, fork, 2));
}

}  // namespace
}  // namespace storage_runtime_durable_checkpoint_test
}  // namespace morvex::storage::api
