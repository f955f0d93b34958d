// A freshly opened durable directory for the background selector tests:
// scheduling disabled so that nothing is queued behind the test's back, and
// shorthands for committing, flushing inline (which publishes the branch's
// table manifest), queueing and finishing tasks, and reading the database
// manifest back from disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/lifecycle/durable/recovery_runtime.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/service/database_manifest.h"

namespace morvex::test::durable_selection {

using namespace storage::lifecycle;
using namespace storage::lifecycle::durable;

class DurableSelectionTest : public ::testing::Test {
 public:
  void SetUp() override { open(); }

  void open(LifecycleDurableLocalOpenRequest request = durable_open::durable_request()) {
    open_at(dir.path(), std::move(request));
  }

  // Drops the runtime and opens a new directory `name` under the temp dir,
  // for table-driven tests that need a fresh database per case.
  void open_fresh(const std::string& name) {
    runtime.reset();
    const std::filesystem::path path = dir.path() / name;
    std::filesystem::create_directories(path);
    open_at(path);
  }

  // `recover`: run recovery proper on what the directory holds, as a
  // reopen does; otherwise complete with nothing recovered.
  void open_at(const std::filesystem::path& path,
               LifecycleDurableLocalOpenRequest request = durable_open::durable_request(), bool recover = false) {
    request.plan.config.maintenance_scheduling_policy = MaintenanceSchedulingPolicy::Disabled;
    customize(request);
    auto shell = durable_open::assemble_at(path, std::move(request));
    ASSERT_TRUE(shell.has_value()) << shell.error().to_string();
    recovery::LifecycleRecoveryOutcome recovered = durable_open::empty_recovery();
    if (recover) {
      auto recovery_request = recovery::LifecycleRecoveryRequest::from_open_plan(shell->plan());
      ASSERT_TRUE(recovery_request.has_value()) << recovery_request.error().to_string();
      auto outcome = LifecycleRecoveryRuntime(*shell).recover(*recovery_request);
      ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
      recovered = std::move(outcome).value();
    }
    auto opened = LifecycleDurableLocalShell::complete_recovery(std::move(shell).value(), recovered);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    seed = runtime->seed_branch_id();
    // Completion may ask for work of its own (a preheat, a first retention).
    DurableRuntimeTestSeam::withdraw_cache_preheat(*runtime);
  }

  // Drops the runtime, then opens the directory again through strict recovery.
  void reopen_strict() {
    runtime.reset();
    open_at(dir.path(), durable_open::durable_request(), true);
  }

  // For fixtures that need another configuration.
  virtual void customize(LifecycleDurableLocalOpenRequest&) {}

  // One commit of `count` rows into the branch; returns its version.
  uint64_t commit(const core::BranchId& branch, int count = 1) {
    storage::commit::CommitBatch batch;
    batch.branch_id = branch;
    batch.durability = storage::commit::CommitDurability::Standard;
    for (int i = 0; i < count; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "k%06d", next_key_++);
      batch.mutations.push_back(storage::commit::CommitPut{
          std::nullopt, test::pkey(key, "default", 0x20, branch.bytes()[0]), std::vector<uint8_t>(32, 'v')});
    }
    auto committed = runtime->commits().execute_commit(std::move(batch), 0);
    EXPECT_TRUE(committed.has_value()) << debug_string(committed.error());
    return visible();
  }

  // Flushes the branch inline: its memtables become tables named by a published manifest.
  void flush(const core::BranchId& branch) {
    const uint64_t id = enqueue(MaintenanceTaskRequest::flush(branch));
    auto ran = runtime->inline_maintenance().run_inline_maintenance_task(MaintenanceTaskKind::Flush, id);
    ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
    ASSERT_TRUE(ran->is_completed()) << debug_string(*ran);
  }

  uint64_t enqueue(const MaintenanceTaskRequest& request) {
    auto receipt = runtime->maintenance_queue().enqueue_maintenance(request);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().to_string();
    return receipt.has_value() ? receipt->task_id : 0;
  }

  MaintenanceTaskRequest flush_watermark(uint64_t candidate) {
    MaintenanceTaskRequest request;
    request.kind = MaintenanceTaskKind::FlushWatermark;
    request.scope = MaintenanceTaskScope::global();
    request.flush_watermark_candidate = candidate;
    return request;
  }

  uint64_t visible() const { return runtime->commit_parts().visible.visible().get(); }

  storage::service::DatabaseManifest database_manifest() const {
    auto loaded = runtime->services().database_manifests.load_required();
    EXPECT_TRUE(loaded.has_value());
    return loaded.has_value() ? *loaded : storage::service::DatabaseManifest{};
  }

  // Records the snapshot pair in the database manifest as a checkpoint would.
  void record_checkpoint_watermark(uint64_t watermark) {
    storage::service::DatabaseManifest manifest = database_manifest();
    manifest.snapshot_watermark = watermark;
    manifest.snapshot_id = 1;
    ASSERT_TRUE(runtime->services().database_manifests.publish_current(manifest).has_value());
  }

  bool queued(uint64_t task_id) const {
    for (const MaintenanceTask& task : runtime->maintenance_executor().queued()) {
      if (task.id == task_id) return true;
    }
    return false;
  }

  // The outcome of a Completed step.
  static MaintenanceOutcome completed_outcome(const DurableBackgroundStepResult& step) {
    EXPECT_TRUE(step.has_value()) << step.error().to_string();
    if (!step.has_value() || !step->has_value()) {
      ADD_FAILURE() << "no step";
      return MaintenanceOutcome{};
    }
    EXPECT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::Completed);
    if ((*step)->kind() != DurableBackgroundMaintenanceStep::Kind::Completed) return MaintenanceOutcome{};
    return (*step)->outcome();
  }

  static std::string source_reason(const MaintenanceOutcome& outcome) {
    return outcome.source_error.has_value() ? std::string(outcome.source_error->reason()) : std::string();
  }

  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
  core::BranchId seed;

 private:
  int next_key_ = 0;
};

}  // namespace morvex::test::durable_selection
