// An open whose WAL replay keeps the memtables it rotates frozen, for the
// flush it queues to the background work, instead of flushing them itself.
// Until that flush runs only the WAL holds their rows, so a crash right after
// such an open and a close before the flush ran must lose none of them; a
// close after it neither. The memtables kept stay within the frozen budget,
// and writes are admitted beside them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/power_loss_backend.h"
#include "fixtures/torture_workload.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace storage_runtime_replay_frozen_test {
namespace {

using morvex::testing::PowerLossBackend;
using namespace torture_workload;

constexpr uint64_t kBatches = 240;
constexpr size_t kValueFiller = 1000;

// Every commit synced, so what a crash keeps is every commit made.
StorageOpenOptions options_with_budget(uint64_t memory_budget_bytes) {
  StorageOpenOptions options = testing::inline_background_options(StorageOpenMode::DurableLocalAlways);
  options.memory_budget_bytes = memory_budget_bytes;
  return options;
}

ApiResult<StorageOpened> open_on(const std::shared_ptr<PowerLossBackend>& backend, uint64_t memory_budget_bytes) {
  return open_durable_over_backend(backend::BackendHandle::shared(backend), options_with_budget(memory_budget_bytes));
}

void commit_batches(StorageRuntime& runtime, uint64_t count) {
  for (uint64_t batch = 0; batch < count; ++batch) {
    std::vector<commit::CommitMutation> mutations;
    for (int part = 0; part < kKeysPerBatch; ++part) {
      mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(batch_key(batch, part)),
                                            bytes(batch_value(batch, part, kValueFiller)), std::nullopt});
    }
    auto created = commit::CommitRequest::create(seed_branch(), std::move(mutations), {});
    ASSERT_TRUE(created.has_value());
    auto committed = runtime.commit(*created);
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
  }
}

void expect_every_row(const StorageRuntime& runtime) {
  for (uint64_t batch = 0; batch < kBatches; ++batch) {
    for (int part = 0; part < kKeysPerBatch; ++part) {
      auto read = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(batch_key(batch, part)), seed_branch()});
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      ASSERT_TRUE(read->has_value()) << batch_key(batch, part);
      EXPECT_EQ((*read)->value, bytes(batch_value(batch, part, kValueFiller))) << batch_key(batch, part);
    }
  }
}

TEST(ReplayKeptFrozenTest, NothingIsLostBeforeOrAfterTheQueuedFlush) {
  // The writer's budget never rotates its memtable, so all of it is in the
  // WAL; the open's small budget rotates several times during the replay.
  constexpr uint64_t kWriterBudget = uint64_t{256} << 20;
  constexpr uint64_t kOpenBudget = uint64_t{8} << 20;
  enum class End { CrashAtOnce, CloseBeforeTheFlush, CloseAfterTheFlush };
  struct Case {
    const char* name;
    End end;
  };
  for (const Case& c : {Case{"a crash right after the open", End::CrashAtOnce},
                        Case{"a close before the queued flush ran", End::CloseBeforeTheFlush},
                        Case{"a close after the queued flush ran", End::CloseAfterTheFlush}}) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<PowerLossBackend>();
    {
      auto opened = open_on(backend, kWriterBudget);
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      commit_batches(opened->runtime, kBatches);
      backend = backend->surviving();  // the writer is killed
    }
    std::shared_ptr<PowerLossBackend> survived;
    {
      auto reopened = open_on(backend, kOpenBudget);
      ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
      auto view = reopened->runtime.read_view_for_branch(seed_branch());
      ASSERT_TRUE(view.has_value());
      // Kept frozen, within the frozen pool (5/32 of the budget).
      EXPECT_FALSE(view->frozen().empty());
      uint64_t frozen_bytes = 0;
      for (const auto& frozen : view->frozen()) frozen_bytes += frozen.approximate_size_bytes();
      EXPECT_LE(frozen_bytes, kOpenBudget * 5 / 32);
      expect_every_row(reopened->runtime);
      switch (c.end) {
        case End::CrashAtOnce:
          survived = backend->surviving();
          break;
        case End::CloseBeforeTheFlush:
          ASSERT_TRUE(reopened->runtime.close().has_value());
          break;
        case End::CloseAfterTheFlush: {
          // Writes are admitted beside what the replay kept (they rewrite the same rows).
          commit_batches(reopened->runtime, 5);
          auto flushed = reopened->runtime.maintenance(
              StorageMaintenanceRequest{.scope = seed_branch(), .kind = StorageMaintenanceKind::Flush});
          ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
          auto after = reopened->runtime.read_view_for_branch(seed_branch());
          ASSERT_TRUE(after.has_value());
          EXPECT_TRUE(after->frozen().empty());
          ASSERT_TRUE(reopened->runtime.close().has_value());
          break;
        }
      }
    }
    if (survived) backend = survived;
    auto last = open_on(backend, kOpenBudget);
    ASSERT_TRUE(last.has_value()) << last.error().to_string();
    expect_every_row(last->runtime);
    ASSERT_TRUE(last->runtime.close().has_value());
  }
}

}  // namespace
}  // namespace storage_runtime_replay_frozen_test
}  // namespace morvex::storage::api
