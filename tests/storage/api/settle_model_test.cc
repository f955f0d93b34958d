// Seeded writes (overwrites and deletes of a small key set) into a durable
// directory on a tiny memory budget, so the memtables flush many times and the
// background compacts as it goes; then the runtime settles (flush, compaction
// to a fixed point), and every key reads as the model says, before and after
// a reopen. Both background modes run, since each builds tables on its own path.
#include <gtest/gtest.h>

#include <random>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/maintain_until_done.h"
#include "storage/api/seeded_key_model.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace settle_model_test {
namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint64_t kKeys = 300;
constexpr uint64_t kCommits = 700;

using morvex::storage::api::testing::SeededKeyModel;
using morvex::storage::api::testing::small_budget_options;

void maintain(const StorageRuntime& runtime, StorageMaintenanceKind kind) {
  testing::maintain_until_done(runtime, SeededKeyModel::branch(), kind);
}

TEST(SettleModelTest, SettledAndReopenedDataMatchesTheModel) {
  for (const StorageBackgroundMode background : {StorageBackgroundMode::Threaded, StorageBackgroundMode::Inline}) {
    SCOPED_TRACE(background == StorageBackgroundMode::Threaded ? "threaded" : "inline");
    morvex::testing::ScopedTempDir dir;
    std::mt19937_64 random(background == StorageBackgroundMode::Threaded ? 7 : 8);
    SeededKeyModel model(kSpace, kKeys);
    {
      auto opened = open_durable_local_owned_with_options(dir.path().string(), small_budget_options(background));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      StorageRuntime& runtime = opened->runtime;
      for (uint64_t c = 0; c < kCommits; ++c) model.commit(runtime, random);
      maintain(runtime, StorageMaintenanceKind::Flush);
      maintain(runtime, StorageMaintenanceKind::Compaction);
      model.expect_matches(runtime, "settled");
      ASSERT_TRUE(runtime.close().has_value());
    }
    auto reopened = open_durable_local_owned_with_options(dir.path().string(), small_budget_options(background));
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    model.expect_matches(reopened->runtime, "reopened");
  }
}

}  // namespace
}  // namespace settle_model_test
}  // namespace morvex::storage::api
