// A fork of a fork in a durable directory: after a write and a flush the
// grandchild's table manifest is stored, and a reopen reads every row it
// holds, its own and those it inherited through both forks. Each case varies
// what the middle branch had flushed before it was forked.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/commit_request.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/branch/storage_seeded_branch.h"

namespace morvex::storage::api {
namespace storage_runtime_fork_of_fork_test {
namespace {

constexpr uint8_t kSpace = 0x20;

// Repeats one byte over the whole id, so 0xA1 and 0xB2 give two ids that cannot collide with each
// other.
core::BranchId branch_filled_with(uint8_t byte) {
  core::BranchId::Bytes bytes{};
  bytes.fill(byte);
  return core::BranchId(bytes);
}
core::BranchId seeded() { return lifecycle::StorageSeededBranch::default_branch_id(); }
core::BranchId child() { return branch_filled_with(0xA1); }
core::BranchId grandchild() { return branch_filled_with(0xB2); }

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

StorageOpenOptions options() { return testing::inline_background_options(StorageOpenMode::DurableLocalAlways); }

// The value follows from the key, \"s\" being stored as \"v-s\", so the reads after the reopen
// need no record of what was written. A failed ASSERT leaves only this helper, hence the
// ASSERT_NO_FATAL_FAILURE around the calls.
void put(StorageRuntime& runtime, const core::BranchId& branch, const std::string& key) {
  std::vector<commit::CommitMutation> mutations;
  mutations.push_back(commit::CommitPut{StorageSpaceId(kSpace), bytes(key), bytes("v-" + key), std::nullopt});
  commit::CommitOptions commit_options;
  commit_options.durability = commit::CommitDurabilityRequest::Always;
  auto batch = commit::CommitRequest::create(branch, std::move(mutations), commit_options);
  ASSERT_TRUE(batch.has_value()) << batch.error().to_string();
  auto committed = runtime.commit(*batch);
  ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
}

// A maintenance request can return a value and still not have done its work, for instance with a
// Deferred status, so the status is checked as well as the result.
void flush(StorageRuntime& runtime, const core::BranchId& branch) {
  auto flushed = runtime.maintenance(StorageMaintenanceRequest{branch, StorageMaintenanceKind::Flush});
  ASSERT_TRUE(flushed.has_value()) << flushed.error().to_string();
  ASSERT_EQ(flushed->status, lifecycle::MaintenanceOutcomeStatus::Completed);
}

// The source sits in the action and the new branch comes last; swapping the two ids would still
// compile.
void fork(StorageRuntime& runtime, const core::BranchId& source, const core::BranchId& branch) {
  auto forked = runtime.branch({std::nullopt, StorageBranchAction::fork(source), branch});
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
}

// Gives nullopt for a refused read, for a missing row and for a row without a value; only the
// refused read also fails the test here.
std::optional<std::string> read(const StorageRuntime& runtime, const core::BranchId& branch, const std::string& key) {
  auto row = runtime.read_point(PointReadRequest{std::nullopt, {kSpace}, bytes(key), branch});
  EXPECT_TRUE(row.has_value()) << row.error().to_string();
  if (!row || !*row || !(*row)->value) return std::nullopt;
  return std::string((*row)->value->begin(), (*row)->value->end());
}

struct Case {
  const char* name;
  bool flush_seeded;
  bool flush_child;
};

TEST(StorageRuntimeForkOfForkTest, FlushedGrandchildStoresItsManifestAndReopensWithEveryRow) {
  const Case cases[] = {
      {"nothing flushed before the forks", false, false},
      {"seeded branch flushed", true, false},
      {"both ancestors flushed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps one case's tables and manifests out of the next. It is
    // declared outside the inner block because the reopen needs it too.
    morvex::testing::ScopedTempDir dir;
    {
      // This runtime lives in the inner block, so it is closed and destroyed before the same
      // directory is opened again.
      auto opened = open_durable_local_owned_with_options(dir.path().string(), options());
      ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
      StorageRuntime& runtime = opened->runtime;
      ASSERT_NO_FATAL_FAILURE(put(runtime, seeded(), "s"));
      // The flush has to come before the fork: it decides whether the child inherits the row \"s\"
      // from a flushed or an unflushed source.
      if (c.flush_seeded) {
        ASSERT_NO_FATAL_FAILURE(flush(runtime, seeded()));
      }
      ASSERT_NO_FATAL_FAILURE(fork(runtime, seeded(), child()));
      // Written after the first fork and before the second, so \"c\" belongs to the child and
      // reaches the grandchild by inheritance, but not the seeded branch.
      ASSERT_NO_FATAL_FAILURE(put(runtime, child(), "c"));
      if (c.flush_child) {
        ASSERT_NO_FATAL_FAILURE(flush(runtime, child()));
      }
      ASSERT_NO_FATAL_FAILURE(fork(runtime, child(), grandchild()));
      ASSERT_NO_FATAL_FAILURE(put(runtime, grandchild(), "g"));
      ASSERT_NO_FATAL_FAILURE(flush(runtime, grandchild()));
      // Looked for before the close, so that it is the flush, and not the shutdown, that must have
      // stored the manifest.
      EXPECT_TRUE(std::filesystem::is_regular_file(dir / "tables" / core::to_string(grandchild()) /
                                                   "manifest.object@"));
      ASSERT_TRUE(runtime.close().has_value());
    }
    auto reopened = open_durable_local_owned_with_options(dir.path().string(), options());
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    // \"s\" comes through two forks, \"c\" through one, and \"g\" is the grandchild's own row.
    for (const char* key : {"s", "c", "g"}) {
      EXPECT_EQ(read(reopened->runtime, grandchild(), key), "v-" + std::string(key)) << key;
    }
    // The loop has already tied the grandchild's \"c\" to \"v-c\", so this shows that the child
    // kept its own row across the reopen.
    EXPECT_EQ(read(reopened->runtime, grandchild(), "c"), read(reopened->runtime, child(), "c"));
  }
}

}  // namespace
}  // namespace storage_runtime_fork_of_fork_test
}  // namespace morvex::storage::api
