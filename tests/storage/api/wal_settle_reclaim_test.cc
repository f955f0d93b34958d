// The log after a settle: a durable directory on a small budget is filled
// across many WAL segment rotations while its background flushes and
// compacts, then settled (an explicit flush, then waiting for the background
// to go quiet). Every commit is then in a published table, so no record lies
// above the flush watermark and every byte a segment holds past its header
// is log the watermark lets go. The last watermark is proven while
// compactions still publish manifests; one made stale by them must be tried
// again, or the active segment it would rotate away stays on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/maintain_until_done.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/format/wal_segment.h"

namespace morvex::storage::api {
namespace wal_settle_reclaim_test {
namespace {

using namespace torture_workload;

constexpr uint64_t kCommits = 40'000;
constexpr size_t kValueBytes = 200;

StorageOpenOptions settle_options() {
  StorageOpenOptions options = testing::small_budget_options(StorageBackgroundMode::Threaded);
  options.memory_budget_bytes = uint64_t{4} << 20;
  options.wal_segment_size = uint64_t{64} << 10;
  return options;
}

bool put(StorageRuntime& runtime, uint64_t commit) {
  std::vector<commit::CommitMutation> mutations;
  mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(batch_key(commit, 0)),
                                        bytes(batch_value(commit, 0, kValueBytes)), std::nullopt});
  auto created = commit::CommitRequest::create(seed_branch(), std::move(mutations), commit::CommitOptions{});
  return created.has_value() && runtime.commit(*created).has_value();
}

struct LogOnDisk {
  uint64_t segments = 0;
  // Segment names are their ids in hexadecimal.
  uint64_t newest_segment_id = 0;
  // Bytes past the segment headers: records.
  uint64_t record_bytes = 0;
  std::string listing;
};

LogOnDisk log_on_disk(const std::filesystem::path& dir) {
  LogOnDisk log;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "wal", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp.") != std::string::npos) continue;
    const uint64_t size = entry.file_size(error);
    ++log.segments;
    const uint64_t id = std::stoull(name.substr(0, name.find('.')), nullptr, 16);
    log.newest_segment_id = std::max(log.newest_segment_id, id);
    log.record_bytes += size > format::wal::kSegmentHeaderBytes ? size - format::wal::kSegmentHeaderBytes : 0;
    log.listing += " " + name + "=" + std::to_string(size);
  }
  return log;
}

TEST(WalSettleReclaimTest, AfterASettleNoSegmentHoldsARecordTheWatermarkCovers) {
  morvex::testing::ScopedTempDir dir;
  auto opened = open_durable_local_owned_with_options(dir.path().string(), settle_options());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  for (uint64_t commit = 0; commit < kCommits; ++commit) {
    // Back-pressure refuses a commit now and then: it is tried again, within bounds.
    int attempts = 0;
    while (!put(runtime, commit)) {
      ASSERT_LT(++attempts, 5'000) << "commit " << commit << " refused throughout";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const LogOnDisk filled = log_on_disk(dir.path());
  ASSERT_GT(filled.newest_segment_id, 8u) << "the fill should cross several rotations:" << filled.listing;

  testing::maintain_until_done(runtime, seed_branch(), StorageMaintenanceKind::Flush);
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  LogOnDisk log = log_on_disk(dir.path());
  while (log.record_bytes != 0 && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = log_on_disk(dir.path());
  }
  EXPECT_EQ(log.record_bytes, 0u) << log.segments << " segments after the settle:" << log.listing;
  for (uint64_t commit = 0; commit < kCommits; commit += 997) {
    auto read =
        runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(batch_key(commit, 0)), seed_branch()});
    ASSERT_TRUE(read.has_value() && *read && (*read)->value) << "commit " << commit;
    EXPECT_EQ(std::string((*read)->value->begin(), (*read)->value->end()), batch_value(commit, 0, kValueBytes));
  }
}

}  // namespace
}  // namespace wal_settle_reclaim_test
}  // namespace morvex::storage::api
