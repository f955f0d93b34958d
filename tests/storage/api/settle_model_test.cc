// Seeded writes (overwrites and deletes of a small key set) into a durable
// directory on a tiny memory budget, so the memtables flush many times and the
// background compacts as it goes; then the runtime settles (flush, compaction
// to a fixed point), and every key reads as the model says, before and after
// a reopen. Both background modes run, since each builds tables on its own path.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/api_commit_batch.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace settle_model_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kKeys = 300;
constexpr uint64_t kCommits = 700;

using Model = std::map<uint64_t, std::vector<uint8_t>>;

const core::BranchId& seeded() {
  static const core::BranchId id = lifecycle::StorageSeededBranch::default_branch_id();
  return id;
}

std::vector<uint8_t> key_bytes(uint64_t key) {
  const std::string text = "k" + std::to_string(key);
  return {text.begin(), text.end()};
}

StorageOpenOptions tiny_budget(StorageBackgroundMode background) {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalStandard;
  options.memory_budget_bytes = uint64_t{2} << 20;
  options.background_mode = background;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

void maintain(const StorageRuntime& runtime, StorageMaintenanceKind kind) {
  for (int attempt = 0; attempt < 2'000; ++attempt) {
    auto summary = runtime.maintenance(StorageMaintenanceRequest{seeded(), kind});
    ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
    if (summary->status != lifecycle::MaintenanceOutcomeStatus::Deferred) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "maintenance stayed deferred";
}

void expect_model(const StorageRuntime& runtime, const Model& model, std::string_view when) {
  for (uint64_t key = 0; key < kKeys; ++key) {
    auto found = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, key_bytes(key), seeded()});
    ASSERT_TRUE(found.has_value()) << found.error().to_string();
    const auto it = model.find(key);
    const bool present = found->has_value() && (*found)->value.has_value();
    ASSERT_EQ(present, it != model.end()) << when << ": key " << key;
    if (present) ASSERT_EQ(*(*found)->value, it->second) << when << ": key " << key;
  }
}

TEST(SettleModelTest, SettledAndReopenedDataMatchesTheModel) {
  for (const StorageBackgroundMode background : {StorageBackgroundMode::Threaded, StorageBackgroundMode::Inline}) {
    SCOPED_TRACE(background == StorageBackgroundMode::Threaded ? "threaded" : "inline");
    morvex::testing::ScopedTempDir dir;
    std::mt19937_64 random(background == StorageBackgroundMode::Threaded ? 7 : 8);
    Model model;
    {
      auto opened = open_durable_local_owned_with_options(dir.path().string(), tiny_budget(background));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      StorageRuntime& runtime = opened->runtime;
      for (uint64_t c = 0; c < kCommits; ++c) {
        std::vector<commit::CommitMutation> mutations;
        Model next = model;
        // One to four rows a commit, each key once; about one in six a delete.
        const uint64_t rows = 1 + random() % 4;
        std::map<uint64_t, bool> touched;
        for (uint64_t r = 0; r < rows; ++r) touched[random() % kKeys] = random() % 6 == 0;
        for (const auto& [key, remove] : touched) {
          if (remove) {
            mutations.push_back(commit::CommitDelete{StorageSpaceId(kSpace), key_bytes(key)});
            next.erase(key);
          } else {
            std::vector<uint8_t> value(40 + random() % 400, static_cast<uint8_t>('a' + c % 26));
            mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), key_bytes(key), value, std::nullopt});
            next[key] = std::move(value);
          }
        }
        auto batch = commit::CommitBatch::create(seeded(), std::move(mutations), commit::CommitOptions{});
        ASSERT_TRUE(batch.has_value());
        if (!runtime.commit(*batch).has_value()) continue;  // back-pressure: the model stays as it was
        model = std::move(next);
      }
      maintain(runtime, StorageMaintenanceKind::Flush);
      maintain(runtime, StorageMaintenanceKind::Compaction);
      expect_model(runtime, model, "settled");
      ASSERT_TRUE(runtime.close().has_value());
    }
    auto reopened = open_durable_local_owned_with_options(dir.path().string(), tiny_budget(background));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    expect_model(reopened->runtime, model, "reopened");
  }
}

}  // namespace
}  // namespace settle_model_test
}  // namespace morvex::storage::api
