// A running durable runtime over a fresh temporary directory, for the tests
// of table-object retention, retention maintenance and the table-object
// sweep: commits that leave a flushed table with its published manifest,
// stray table objects written straight through the backend, and objects
// moved into a branch's quarantine the way a sweep moves them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fixtures/durable_commits.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/backend/local_fs_paths.h"
#include "storage/layout.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"

namespace morvex::storage::lifecycle::durable {

class DurableRetentionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = test::durable_open::open_runtime_at(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
  }

  // Commits one row to `branch`, seals it and flushes it: the branch then
  // holds one more table, named by its published table manifest.
  void commit_and_flush(const core::BranchId& branch, std::string_view key) {
    test::commit_and_flush(*runtime, branch, key);
  }

  uint64_t enqueue(const MaintenanceTaskRequest& request) {
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
    return receipt.has_value() ? receipt->task_id : 0;
  }

  // tables/<branch>/l0000/<table id>: a table object no manifest names.
  ObjectName stray_table_name(const core::BranchId& branch, std::string_view table_id) {
    return ObjectLayout::table_object(core::to_string(branch), 0, table_id).value();
  }

  ObjectName write_object(const ObjectName& name, std::string_view bytes) {
    auto written = runtime->services().backend.write_object(
        name, format::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_TRUE(written.has_value());
    return name;
  }

  ObjectName write_stray_table(const core::BranchId& branch, std::string_view table_id,
                               std::string_view bytes = "stray table bytes") {
    return write_object(stray_table_name(branch, table_id), bytes);
  }

  std::filesystem::path object_path(const ObjectName& name) const {
    return dir.path() / (name.text() + std::string(backend::local_fs::kObjectSuffix));
  }
  bool object_exists(const ObjectName& name) const { return std::filesystem::exists(object_path(name)); }

  // Moves `source` into `branch`'s quarantine under a fresh proof.
  LifecycleQuarantineOutcome quarantine(const core::BranchId& branch, const ObjectName& source) {
    const auto& facts = runtime->services().facts;
    auto request = LifecycleQuarantineRequest::from_source_object(
        facts.codec_id, source, branch, facts.database_id, 7,
        LifecycleQuarantineProof::from_recovery_health(RecoveryHealth::healthy()));
    EXPECT_TRUE(request.has_value());
    return quarantine_object(runtime->services().quarantine, *request);
  }

  // The names of the table objects the branch's published manifest names.
  std::vector<ObjectName> published_objects(const core::BranchId& branch) const {
    const auto& frontier = runtime->table_catalog().published_frontier();
    const auto found = frontier.find(branch);
    if (found == frontier.end() || !found->second) return {};
    return {found->second->begin(), found->second->end()};
  }

  bool queued(MaintenanceTaskKind kind) const {
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      if (task.request.kind == kind) return true;
    }
    return false;
  }

  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;
};

}  // namespace morvex::storage::lifecycle::durable
