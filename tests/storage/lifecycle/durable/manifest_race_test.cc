// A branch's table manifest against clears, deletes and the close, with a
// background flush's manifest being written without the runtime lock in
// between (driven phase by phase, as a drain round drives it): a delete is
// not undone by the late write, a clear is not either, an idle cleared
// branch stops naming its old tables at once, and the close does not run
// past a write that is still in flight.
#include <gtest/gtest.h>

#include <variant>

#include "fixtures/durable_commits.h"
#include "fixtures/result_matchers.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::other_branch;

class DurableManifestRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = test::durable_open::open_runtime_at(dir.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    runtime.emplace(std::move(opened).value());
    ASSERT_OK(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt));
  }

  void commit(std::string_view key) {
    commit::CommitBatch batch;
    batch.branch_id = other_branch();
    batch.durability = storage::commit::CommitDurability::Standard;
    batch.mutations.push_back(commit::CommitPut{
        std::nullopt, test::pkey(key, "default", 0x20, other_branch().bytes()[0]), test::bytes_of("v")});
    ASSERT_OK(runtime->commits().execute_commit(std::move(batch), 0));
  }

  // A background flush of the other branch up to the point where its
  // manifest is reserved and about to be written without the lock.
  std::optional<PreparedPublish> flush_until_manifest_write() {
    commit("k");
    EXPECT_OK(runtime->maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::flush(other_branch())));
    auto step = runtime->background().start_next_background_flush_maintenance();
    EXPECT_TRUE(step.has_value() && step->has_value());
    if (!step || !step->has_value()) return std::nullopt;
    auto built = DurableBackgroundMaintenanceBuild::build(std::move(*(*step)->take_build()));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    if (!built) return std::nullopt;
    auto phase = runtime->publication().begin_publish_phase(std::move(built).value());
    EXPECT_TRUE(phase.has_value() && std::holds_alternative<PreparedPublish>(*phase));
    if (!phase || !std::holds_alternative<PreparedPublish>(*phase)) return std::nullopt;
    return std::move(std::get<PreparedPublish>(*phase));
  }

  void persist_and_finish(PreparedPublish prepared) {
    auto written = prepared.persist();
    ASSERT_OK(written);
    ASSERT_OK(runtime->publication().finish_publish_phase(std::move(prepared), std::move(written)));
  }

  // The branch's stored manifest; none when there is no manifest object.
  std::optional<TableManifest> stored_manifest() {
    auto loaded = runtime->branch_parts().table_manifests.load_current(other_branch());
    EXPECT_TRUE(loaded.has_value()) << loaded.error().to_string();
    return loaded.has_value() ? *loaded : std::nullopt;
  }

  bool frontier_names_branch() {
    const auto& catalog = runtime->table_catalog();
    return catalog.published_frontier().contains(other_branch()) ||
           catalog.pending_publications().contains(other_branch());
  }

  morvex::testing::ScopedTempDir dir;
  std::optional<LifecycleDurableLocalRuntime> runtime;
};

// The delete removed the manifest while the flush's write was in flight:
// the write must not bring it back, nor pin the deleted branch's tables.
TEST_F(DurableManifestRaceTest, AManifestWriteThatADeleteOvertookLeavesNoManifestBehind) {
  std::optional<PreparedPublish> prepared = flush_until_manifest_write();
  ASSERT_TRUE(prepared.has_value());
  ASSERT_OK(runtime->branch_operations().delete_branch(other_branch(), 1, std::nullopt));
  persist_and_finish(std::move(*prepared));
  EXPECT_EQ(stored_manifest(), std::nullopt);
  EXPECT_FALSE(frontier_names_branch());
  EXPECT_TRUE(runtime->table_catalog().manifest_frontier_pinned_objects().empty());
}

// Likewise a clear: the manifest that lands last must be the cleared one.
TEST_F(DurableManifestRaceTest, AManifestWriteThatAClearOvertookIsReplacedByTheClearedManifest) {
  std::optional<PreparedPublish> prepared = flush_until_manifest_write();
  ASSERT_TRUE(prepared.has_value());
  ASSERT_OK(runtime->branch_operations().clear_branch(other_branch(), 1));
  persist_and_finish(std::move(*prepared));
  const std::optional<TableManifest> manifest = stored_manifest();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(manifest->table_objects().empty());
  EXPECT_TRUE(runtime->table_catalog().manifest_frontier_pinned_objects().empty());
}

// Nothing else will ever publish for an idle branch: the clear itself must
// stop its manifest naming the tables it gave up, or they are kept forever.
TEST_F(DurableManifestRaceTest, AnIdleClearedBranchStopsNamingItsOldTables) {
  test::commit_and_flush(*runtime, other_branch(), "k");
  if (HasFatalFailure()) return;
  ASSERT_FALSE(stored_manifest()->table_objects().empty());
  ASSERT_FALSE(runtime->table_catalog().manifest_frontier_pinned_objects().empty());
  ASSERT_OK(runtime->branch_operations().clear_branch(other_branch(), 1));
  const std::optional<TableManifest> manifest = stored_manifest();
  ASSERT_TRUE(manifest.has_value());
  EXPECT_TRUE(manifest->table_objects().empty());
  EXPECT_TRUE(runtime->table_catalog().manifest_frontier_pinned_objects().empty());
}

// The close may not finish while a manifest is being written without the
// lock (it would land after the writer lock is released); once the write
// finished, the close goes through.
TEST_F(DurableManifestRaceTest, TheCloseWaitsForAManifestWriteInFlight) {
  std::optional<PreparedPublish> prepared = flush_until_manifest_write();
  ASSERT_TRUE(prepared.has_value());
  EXPECT_TRUE(runtime->table_manifest_publication_in_flight());
  auto refused = runtime->close();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), LifecycleError::Kind::CloseTimeout);
  EXPECT_EQ(refused.error().reason(), "a table manifest publication is still being written");
  persist_and_finish(std::move(*prepared));
  EXPECT_FALSE(runtime->table_manifest_publication_in_flight());
  ASSERT_OK(runtime->close());
  EXPECT_FALSE(stored_manifest()->table_objects().empty());
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
