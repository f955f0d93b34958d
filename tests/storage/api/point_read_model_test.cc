// Point reads against a model of every commit, on seeded random writes in a
// durable directory: rows spread over the memtable, level 0, deeper levels and
// a forked child's inherited layer, with deletions, many versions of one key
// (spanning data blocks), reads as of earlier versions, keys never written
// (filter negatives) and keys on block boundaries (every key is read).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fixtures/key_history.h"
#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace point_read_model_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr int kKeys = 160;

core::BranchId seeded() { return lifecycle::StorageSeededBranch::default_branch_id(); }
core::BranchId child() {
  core::BranchId::Bytes bytes{};
  bytes.fill(0xC4);
  return core::BranchId(bytes);
}

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string key_name(int i) { return "key-" + std::to_string(1000 + i); }

StorageOpenOptions options() { return testing::inline_background_options(StorageOpenMode::DurableLocalStandard); }

using History = morvex::testing::KeyHistory;

struct Expected {
  bool present = false;
  bool tombstone = false;
  std::string value;
  uint64_t version = 0;
};

Expected expected_at(const History& history, const std::string& key, uint64_t bound) {
  auto write = morvex::testing::newest_write_at(history, key, bound);
  if (!write) return {};
  return Expected{true, !write->value.has_value(), write->value.value_or(""), write->version};
}

class Writer {
 public:
  Writer(StorageRuntime& runtime, uint32_t seed) : runtime_(runtime), random_(seed) {}

  // One commit of a few random puts and deletes; returns its version.
  uint64_t random_commit(const core::BranchId& branch, History& history) {
    std::map<std::string, std::optional<std::string>> picked;
    const int n = 1 + static_cast<int>(random_() % 4);
    for (int i = 0; i < n; ++i) {
      // A few hot keys gather many versions, so their versions cross blocks.
      const int k = random_() % 5 == 0 ? static_cast<int>(random_() % 3) : static_cast<int>(random_() % kKeys);
      if (random_() % 5 == 0) {
        picked[key_name(k)] = std::nullopt;
      } else {
        picked[key_name(k)] = "v" + std::to_string(random_()) + std::string(random_() % 120, 'x');
      }
    }
    std::vector<commit::CommitMutation> mutations;
    for (const auto& [key, value] : picked) {
      if (value) {
        mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(key), bytes(*value), std::nullopt});
      } else {
        mutations.push_back(commit::CommitDelete{StorageSpaceId(kSpace), bytes(key)});
      }
    }
    auto batch = commit::CommitRequest::create(branch, std::move(mutations), commit::CommitOptions{});
    EXPECT_TRUE(batch.has_value()) << batch.error().to_string();
    auto committed = runtime_.commit(*batch);
    EXPECT_TRUE(committed.has_value()) << committed.error().to_string();
    if (!committed) return 0;
    const uint64_t version = committed->version.get();
    for (const auto& [key, value] : picked) history[key][version] = value;
    return version;
  }

 private:
  StorageRuntime& runtime_;
  std::mt19937 random_;
};

void maintain(StorageRuntime& runtime, const core::BranchId& branch, StorageMaintenanceKind kind) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto done = runtime.maintenance(StorageMaintenanceRequest{branch, kind});
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    if (done->status != lifecycle::MaintenanceOutcomeStatus::Deferred) return;
  }
  FAIL() << "maintenance stayed deferred";
}

// Reads every key (and some never written) at `bound` (none: latest) and
// compares each answer with the model.
void expect_reads_match(const StorageRuntime& runtime, const core::BranchId& branch, const History& history,
                        std::optional<uint64_t> bound, uint64_t latest) {
  // At the latest state, the one read of every key tells each live row as its point read does.
  std::vector<std::vector<uint8_t>> all_keys;
  std::vector<uint8_t> live_by_point;
  for (int i = -5; i < kKeys + 5 && !bound; ++i) {
    all_keys.push_back(bytes(i < 0 ? "absent-" + std::to_string(i) : key_name(i)));
    auto row = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, all_keys.back(), branch});
    ASSERT_TRUE(row.has_value()) << row.error().to_string();
    live_by_point.push_back(row->has_value() && !(*row)->is_tombstone ? 1 : 0);
  }
  if (!bound) {
    const std::vector<std::span<const uint8_t>> views(all_keys.begin(), all_keys.end());
    auto live = runtime.read_latest_live(LatestLiveReadRequest{{kSpace}, views, branch});
    ASSERT_TRUE(live.has_value()) << live.error().to_string();
    EXPECT_EQ(*live, live_by_point);
  }
  for (int i = -5; i < kKeys + 5; ++i) {
    const std::string key = i < 0 ? "absent-" + std::to_string(i) : key_name(i);
    std::optional<StorageReadBound> read_bound;
    if (bound) read_bound = StorageReadBound::version(core::CommitVersion(*bound));
    auto row = runtime.read_point(PointReadRequest{read_bound, {kSpace}, bytes(key), branch});
    ASSERT_TRUE(row.has_value()) << key << ": " << row.error().to_string();
    const Expected want = expected_at(history, key, bound.value_or(latest));
    SCOPED_TRACE(key + " at " + (bound ? std::to_string(*bound) : std::string("latest")));
    ASSERT_EQ(row->has_value(), want.present);
    if (!want.present) continue;
    EXPECT_EQ((*row)->is_tombstone, want.tombstone);
    EXPECT_EQ((*row)->commit_version.get(), want.version);
    if (!want.tombstone) {
      ASSERT_TRUE((*row)->value.has_value());
      EXPECT_EQ(std::string((*row)->value->begin(), (*row)->value->end()), want.value);
    }
  }
}

TEST(PointReadModelTest, ReadsMatchTheModelAcrossEverySourceAndVersion) {
  morvex::testing::ScopedTempDir dir;
  auto opened = open_durable_local_owned_with_options(dir.path() / "db", options());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  Writer writer(runtime, 8585);
  History parent;
  std::vector<uint64_t> versions;
  auto rounds = [&](const core::BranchId& branch, History& history, int commits) {
    for (int i = 0; i < commits; ++i) versions.push_back(writer.random_commit(branch, history));
  };

  // Deeper levels: two flushed rounds compacted; then level 0: a flushed
  // round left alone; then rows only in the memtable.
  rounds(seeded(), parent, 150);
  maintain(runtime, seeded(), StorageMaintenanceKind::Flush);
  rounds(seeded(), parent, 150);
  maintain(runtime, seeded(), StorageMaintenanceKind::Flush);
  maintain(runtime, seeded(), StorageMaintenanceKind::Compaction);
  rounds(seeded(), parent, 100);
  maintain(runtime, seeded(), StorageMaintenanceKind::Flush);
  rounds(seeded(), parent, 60);
  const uint64_t fork_version = versions.back();

  // The child inherits the parent's rows up to the fork, then both move on.
  auto forked = runtime.branch({std::nullopt, StorageBranchAction::fork(seeded()), child()});
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  maintain(runtime, seeded(), StorageMaintenanceKind::Flush);
  History inherited = parent;
  rounds(seeded(), parent, 40);
  History own_child = inherited;
  const size_t before_child = versions.size();
  rounds(child(), own_child, 60);
  maintain(runtime, child(), StorageMaintenanceKind::Flush);
  rounds(child(), own_child, 30);

  const uint64_t latest = versions.back();
  expect_reads_match(runtime, seeded(), parent, std::nullopt, latest);
  expect_reads_match(runtime, child(), own_child, std::nullopt, latest);
  // Earlier versions of the parent, spread over its whole history.
  for (size_t i = 7; i < before_child; i += before_child / 6) {
    expect_reads_match(runtime, seeded(), parent, versions[i], latest);
  }
  // The child at its own versions, and at the fork.
  expect_reads_match(runtime, child(), own_child, fork_version, latest);
  expect_reads_match(runtime, child(), own_child, versions[before_child + 40], latest);
}

// The many-key read refuses what the point read refuses, with the same error.
TEST(PointReadModelTest, ManyKeyReadRefusesAsThePointReadDoes) {
  morvex::testing::ScopedTempDir dir;
  auto opened = open_durable_local_owned_with_options(dir.path() / "db", options());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  StorageRuntime& runtime = opened->runtime;
  const std::vector<uint8_t> key = bytes("k");
  const std::vector<std::span<const uint8_t>> keys = {key};
  struct Case {
    StorageSpaceBytes space;
    core::BranchId branch;
  };
  const Case cases[] = {{{}, seeded()}, {{0x05}, seeded()}, {{kSpace, kSpace}, seeded()}, {{kSpace}, child()}};
  for (const Case& c : cases) {
    auto point = runtime.read_point(PointReadRequest{std::nullopt, c.space, key, c.branch});
    auto live = runtime.read_latest_live(LatestLiveReadRequest{c.space, keys, c.branch});
    ASSERT_FALSE(point.has_value());
    ASSERT_FALSE(live.has_value());
    EXPECT_EQ(live.error().to_string(), point.error().to_string());
  }
  // No key: no read at all, so nothing to refuse.
  auto none = runtime.read_latest_live(LatestLiveReadRequest{{0x05}, {}, child()});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace point_read_model_test
}  // namespace morvex::storage::api
