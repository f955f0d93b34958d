/*
 * Checks what opening a storage runtime reports, refuses and leaves untouched. In-memory opens go
 * through StorageRuntime::open and directory opens through open_durable_local_owned_with_options,
 * and each is also given a mode that belongs to the other. Side effects are measured from outside,
 * by counting the threads of the process and the entries of the directory. The last test needs no
 * runtime: it feeds recovery health values straight into the mapping that produces diagnostics.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/scoped_temp_dir.h"
#include "storage/api/storage_opened.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_fixture.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/api/storage_test_options.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::api {
namespace storage_runtime_open_test {
namespace {

using testing::valid_options;

// Linux lists one entry per live thread of the process under /proc/self/task, so the count covers
// threads started by anyone, not just the runtime.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Counts direct children only, whether files or directories, which is enough to notice an open
// that creates something in the directory.
size_t entry_count(const std::filesystem::path& dir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

TEST(StorageRuntimeOpenTest, InMemoryOpenReportsAHealthyCacheRuntimeWithTheSeededBranch) {
  StorageOpenOptions options = valid_options(StorageOpenMode::Cache);
  options.memory_budget_bytes = 64ull << 20;
  options.background_mode = StorageBackgroundMode::Threaded;
  // Has to be sampled before the open, as the check below compares against it.
  const size_t threads_before = thread_count();
  auto opened = StorageRuntime::open(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  // A Threaded in-memory open plans background scheduling but starts no worker.
  EXPECT_EQ(thread_count(), threads_before);
  const StorageRuntime& runtime = opened->runtime;
  // Fatal on purpose, because the next lines dereference the slot.
  ASSERT_NE(runtime.state().cache_slot(), nullptr);
  EXPECT_FALSE(runtime.state().cache_slot()->controller().has_value());
  EXPECT_EQ(runtime.state().cache_slot()->background_drain(), nullptr);

  const StorageOpenReport& report = opened->report;
  EXPECT_EQ(report, runtime.open_report());
  EXPECT_FALSE(report.recovered_visible_version.has_value());
  EXPECT_EQ(report.budget_source, StorageBudgetSource::Explicit);
  EXPECT_EQ(report.budget_total_bytes, 64ull << 20);
  EXPECT_FALSE(report.existing_database);
  EXPECT_FALSE(report.has_durable_recovery_facts);
  EXPECT_EQ(report.recovery_health_state, 0);
  EXPECT_EQ(report.mode, StorageOpenMode::Cache);
  EXPECT_EQ(report.background_mode, StorageBackgroundMode::Threaded);
  // The same value that a healthy recovery maps to in the last test, so an open that had nothing
  // to recover reads as healthy.
  EXPECT_EQ(runtime.diagnostics(), (StorageRecoveryDiagnostics{{}, 0, 255}));
  EXPECT_EQ(runtime.last_commit_timestamp(), 0u);
  // Before the first commit the visible version is absent, not zero; the first commit then gets
  // version 1.
  EXPECT_FALSE(runtime.current_visible().has_value());

  auto seeded = runtime.describe_branch(testing::seeded_branch());
  ASSERT_TRUE(seeded.has_value()) << seeded.error().to_string();
  EXPECT_EQ(core::to_string(seeded->branch_id), "01010101-0101-0101-0101-010101010101");
  EXPECT_EQ(seeded->generation, 1u);
  EXPECT_FALSE(seeded->deleted);

  EXPECT_EQ(testing::put(runtime, testing::seeded_branch(), "k", "v"), 1u);
  EXPECT_EQ(runtime.current_visible(), core::CommitVersion(1));
}

// Both refusals are InvalidArgument or name the field to change: a durable mode without a backend
// handle blames "backend", while a cache mode given to the directory open blames "mode".
TEST(StorageRuntimeOpenTest, EachOpenRefusesTheOtherKindOfModeNamingTheField) {
  morvex::testing::ScopedTempDir dir;
  const auto cache_with_durable = StorageRuntime::open(valid_options(StorageOpenMode::DurableLocalAlways));
  ASSERT_FALSE(cache_with_durable.has_value());
  EXPECT_EQ(cache_with_durable.error().kind(), StorageApiError::Kind::InvalidArgument);
  EXPECT_EQ(cache_with_durable.error().field(), "backend");
  EXPECT_EQ(cache_with_durable.error().reason(), "durable local open requires an explicit storage backend handle");

  const auto durable_with_cache =
      open_durable_local_owned_with_options(dir.path().string(), valid_options(StorageOpenMode::Cache));
  ASSERT_FALSE(durable_with_cache.has_value());
  EXPECT_EQ(durable_with_cache.error().field(), "mode");
  EXPECT_EQ(durable_with_cache.error().reason(), "durable local open requires a durable-local mode");
  // The mode is refused before anything is created in the directory.
  EXPECT_EQ(entry_count(dir.path()), 0u);

  StorageOpenOptions invalid = valid_options(StorageOpenMode::Cache);
  // A worker count of zero is refused even for an in-memory open, which starts no worker.
  invalid.background_worker_count = 0;
  const auto refused = StorageRuntime::open(invalid);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageApiError::Kind::InvalidArgument);
}

// Either marker alone is enough for the refusal. The inner braces around the stream close the file
// before the open looks at it, and the final count of 1 shows that only the marker is there.
TEST(StorageRuntimeOpenTest, ADurableOpenOfAnOlderLayoutTouchesNothing) {
  for (const char* marker : {"MANIFEST", "morvex.toml"}) {
    morvex::testing::ScopedTempDir dir;
    { std::ofstream(dir.path() / marker) << "old"; }
    auto opened = open_durable_local_owned_with_options(dir.path().string(),
                                                         valid_options(StorageOpenMode::DurableLocalStandard));
    ASSERT_FALSE(opened.has_value()) << marker;
    EXPECT_EQ(opened.error().kind(), StorageApiError::Kind::IncompatibleLayout) << marker;
    EXPECT_EQ(entry_count(dir.path()), 1u) << marker;
  }
}

TEST(StorageRuntimeOpenTest, RecoveryHealthMapsOntoDiagnostics) {
  using lifecycle::RecoveryFault;
  using lifecycle::RecoveryHealth;
  const core::BranchId branch_id = testing::seeded_branch();
  // Only the kind varies, so differences between mapped faults come from the kind alone.
  const auto fault = [&](uint8_t kind) { return RecoveryFault{"lost", branch_id, kind}; };

  EXPECT_EQ(map_diagnostics_recovery(RecoveryHealth::healthy()), (StorageRecoveryDiagnostics{{}, 0, 255}));

  // Degradation levels 0, 1, 2 report as 0, 2, 3; fault kinds from 6 on shift down by one.
  const std::pair<uint8_t, uint8_t> levels[] = {{0, 0}, {1, 2}, {2, 3}};
  for (auto [degradation, level] : levels) {
    // The kinds straddle the point where numbering shifts: 5 stays 5, 6 also becomes 5, 13 becomes
    // 12 and 0 stays 0. The order of the faults is kept.
    const auto mapped = map_diagnostics_recovery(RecoveryHealth::degraded(degradation, {fault(5), fault(6), fault(13), fault(0)}));
    EXPECT_EQ(mapped.state, 1);
    EXPECT_EQ(mapped.level, level);
    ASSERT_EQ(mapped.faults.size(), 4u);
    EXPECT_EQ(mapped.faults[0], (DiagnosticsRecoveryFault{"lost", branch_id, 5}));
    EXPECT_EQ(mapped.faults[1].kind, 5);
    EXPECT_EQ(mapped.faults[2].kind, 12);
    EXPECT_EQ(mapped.faults[3].kind, 0);
  }

  // A single fault's level follows its lifecycle kind.
  const std::pair<uint8_t, uint8_t> single[] = {{8, 2}, {9, 1}, {12, 1}, {13, 1}, {0, 0}, {5, 0}, {6, 0}, {10, 0}, {11, 0}};
  // Kind 8, for example, gives level 2 and is reported as kind 7. The state is 2 here, against 1
  // for a degraded list and 0 for healthy.
  for (auto [kind, level] : single) {
    const auto mapped = map_diagnostics_recovery(RecoveryHealth::single_fault(fault(kind)));
    // The cast makes a failure print a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(mapped.state, 2) << int(kind);
    EXPECT_EQ(mapped.level, level) << int(kind);
    ASSERT_EQ(mapped.faults.size(), 1u);
    EXPECT_EQ(mapped.faults[0].kind, kind <= 5 ? kind : kind - 1) << int(kind);
  }
}

}  // namespace
}  // namespace storage_runtime_open_test
}  // namespace morvex::storage::api
