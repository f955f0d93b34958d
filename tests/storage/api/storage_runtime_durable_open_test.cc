#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/api_commit_batch.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_test_options.h"

namespace morvex::storage::api {
namespace {

using testing::seeded_branch;
using testing::valid_options;

size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

StorageOpenOptions durable_options(StorageBackgroundMode background) {
  StorageOpenOptions options = valid_options(StorageOpenMode::DurableLocalAlways);
  options.memory_budget_bytes = 64ull << 20;
  options.background_mode = background;
  return options;
}

void commit_put(StorageRuntime& runtime, std::string_view key, std::string_view value) {
  std::vector<commit::CommitMutation> mutations;
  mutations.push_back(commit::CommitPut{StorageSpaceId(testing::kSpace), test::bytes_of(key), test::bytes_of(value), std::nullopt});
  auto batch = commit::CommitBatch::create(seeded_branch(), std::move(mutations), commit::CommitOptions{});
  ASSERT_TRUE(batch.has_value());
  auto committed = runtime.commit(*batch);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
}

std::optional<std::string> value_of(const StorageRuntime& runtime, std::string_view key) {
  auto read = runtime.read_point(PointReadRequest{std::nullopt, {testing::kSpace}, test::bytes_of(key), seeded_branch()});
  EXPECT_TRUE(read.has_value()) << read.error().to_string();
  if (!read || !*read || (*read)->is_tombstone) return std::nullopt;
  return std::string((*read)->value->begin(), (*read)->value->end());
}

TEST(StorageRuntimeDurableOpenTest, ADurableDatabaseOpensHealthyAndReopensWithItsCommits) {
  morvex::testing::ScopedTempDir dir;
  const size_t threads_before = thread_count();
  {
    auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    EXPECT_EQ(thread_count(), threads_before);  // Queued: no worker
    StorageRuntime& runtime = opened->runtime;
    ASSERT_NE(runtime.durable_slot(), nullptr);
    EXPECT_FALSE(runtime.durable_slot()->controller().has_value());
    EXPECT_EQ(runtime.diagnostics(), (StorageRecoveryDiagnostics{{}, 0, 255}));
    EXPECT_FALSE(opened->report.existing_database);
    EXPECT_EQ(opened->report.mode, StorageOpenMode::DurableLocalAlways);
    commit_put(runtime, "k", "v1");
    commit_put(runtime, "k", "v2");
    EXPECT_EQ(value_of(runtime, "k"), "v2");
    EXPECT_EQ(runtime.current_visible(), core::CommitVersion(2));
    auto created = runtime.branch(testing::branch_request(StorageBranchAction::create(), test::branch(0x22)));
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
  }
  auto reopened = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
  EXPECT_TRUE(reopened->report.existing_database);
  EXPECT_EQ(reopened->runtime.diagnostics().state, 0);
  EXPECT_EQ(value_of(reopened->runtime, "k"), "v2");
  auto history = reopened->runtime.read_history(
      HistoryReadRequest{std::nullopt, std::nullopt, {testing::kSpace}, test::bytes_of("k"), seeded_branch(), true});
  ASSERT_TRUE(history.has_value()) << history.error().to_string();
  EXPECT_EQ(history->rows.size(), 2u);
  auto described = reopened->runtime.describe_branch(test::branch(0x22));
  EXPECT_TRUE(described.has_value());
}

TEST(StorageRuntimeDurableOpenTest, ASecondOpenerOfTheDirectoryIsRefused) {
  morvex::testing::ScopedTempDir dir;
  auto first = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  auto second = open_durable_local_owned_with_options(dir.path().string(), durable_options(StorageBackgroundMode::Queued));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), StorageApiError::Kind::WriterLockHeld);
  EXPECT_EQ(second.error().to_string(), "the database writer lock is held by another opener");
}

TEST(StorageRuntimeDurableOpenTest, InlineAndThreadedBackgroundModesGetAController) {
  for (StorageBackgroundMode mode : {StorageBackgroundMode::Inline, StorageBackgroundMode::Threaded}) {
    morvex::testing::ScopedTempDir dir;
    const size_t threads_before = thread_count();
    {
      auto opened = open_durable_local_owned_with_options(dir.path().string(), durable_options(mode));
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      const DurableRuntimeSlot* slot = opened->runtime.durable_slot();
      ASSERT_NE(slot, nullptr);
      EXPECT_TRUE(slot->controller().has_value());
      EXPECT_NE(slot->background_drain(), nullptr);
      if (mode == StorageBackgroundMode::Inline) EXPECT_EQ(thread_count(), threads_before);
      commit_put(opened->runtime, "k", "v");
    }
    EXPECT_EQ(thread_count(), threads_before);
  }
}

}  // namespace
}  // namespace morvex::storage::api
