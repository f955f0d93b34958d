// The background checkpoint selector on an opened durable directory: what it
// captures for the off-lock collection (checked through the build it hands
// out), the tables it counts as already durable, and the deferrals that
// finish the task under the lock.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/durable_runtime_seam.h"
#include "fixtures/object_names.h"
#include "selection_fixture.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/branch_operations.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_open::other_branch;
using test::durable_selection::DurableSelectionTest;

// Rows the commits wrote, without their timeline pairs.
size_t user_rows(const std::vector<StorageRow>& rows) {
  return static_cast<size_t>(std::ranges::count_if(
      rows, [](const StorageRow& row) { return row.physical_key.storage_space() != StorageSpaceId::timeline(); }));
}

class DurableCheckpointSelectionTest : public DurableSelectionTest {
 public:
  DurableBackgroundStepResult select() { return runtime->background().start_next_background_checkpoint_maintenance(); }

  uint64_t enqueue_checkpoint() { return enqueue(MaintenanceTaskRequest::checkpoint_with_options({})); }

  // Selects a Build step and runs its collection off the lock.
  DurableBackgroundMaintenanceBuilt::Checkpoint collect() {
    auto step = select();
    EXPECT_TRUE(step.has_value()) << step.error().to_string();
    EXPECT_TRUE(step->has_value());
    EXPECT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::Build);
    auto build = (*step)->take_build();
    EXPECT_EQ(build->kind(), DurableBackgroundMaintenanceBuild::Kind::Checkpoint);
    auto built = DurableBackgroundMaintenanceBuild::build(std::move(*build));
    EXPECT_TRUE(built.has_value()) << built.error().to_string();
    return std::get<DurableBackgroundMaintenanceBuilt::Checkpoint>(std::move(built->product));
  }
};

TEST_F(DurableCheckpointSelectionTest, NoQueuedCheckpointGivesNoStep) {
  enqueue(MaintenanceTaskRequest::flush(seed));
  auto step = select();
  ASSERT_TRUE(step.has_value()) << step.error().to_string();
  EXPECT_FALSE(step->has_value());
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableCheckpointSelectionTest, SeedWithoutTablesCollectsEveryRowUpToTheVisibleVersion) {
  commit(seed, 3);
  commit(seed, 2);
  DurableRuntimeTestSeam::set_next_checkpoint_snapshot_id(*runtime, 7);
  const uint64_t id = enqueue_checkpoint();
  const auto product = collect();
  EXPECT_EQ(product.task.id, id);
  EXPECT_EQ(product.request.snapshot_id, 7u);
  EXPECT_EQ(product.request.branch_id, seed);
  EXPECT_EQ(product.version_bound, core::CommitVersion(visible()));
  EXPECT_EQ(user_rows(product.rows), 5u);
  EXPECT_FALSE(product.durable_base);
  // The task stays active until its publish phase.
  ASSERT_EQ(runtime->maintenance_executor().active().size(), 1u);
  EXPECT_EQ(runtime->maintenance_executor().active()[0].id, id);
}

TEST_F(DurableCheckpointSelectionTest, OnlyTablesAPublishedManifestNamesCountAsDurable) {
  commit(seed, 2);
  flush(seed);
  commit(seed, 1);
  enqueue_checkpoint();
  auto product = collect();
  // The flushed table is named by the seed's published manifest: its rows
  // stay out of the snapshot, the memtable row goes in.
  EXPECT_EQ(user_rows(product.rows), 1u);
  EXPECT_TRUE(product.durable_base);
  ASSERT_TRUE(
      runtime->maintenance_queue()
          .finish_started_maintenance_task(product.task, MaintenanceOutcome::completed(MaintenanceTaskKind::Checkpoint))
          .has_value());

  // The same table recorded in the catalog, but no published manifest names
  // it (as while its manifest write is in flight, or after it failed): a
  // crash would leave its rows in the WAL only, so they go into the snapshot.
  DurableRuntimeTestSeam::forget_published_frontier(*runtime, seed);
  enqueue_checkpoint();
  product = collect();
  EXPECT_EQ(user_rows(product.rows), 3u);
  EXPECT_FALSE(product.durable_base);
}

// Another branch's tables, named by its own published manifest, stay out of
// the snapshot like the seed's; only the seed's tables give the flush
// boundary the manifest records.
TEST_F(DurableCheckpointSelectionTest, AnotherBranchsPublishedTablesAreADurableBaseToo) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit(other_branch(), 2);
  flush(other_branch());
  commit(other_branch(), 1);
  commit(seed, 1);
  enqueue_checkpoint();
  const auto product = collect();
  EXPECT_EQ(user_rows(product.rows), 2u);
  EXPECT_TRUE(product.durable_base);
  EXPECT_EQ(product.flush_boundary, std::nullopt);
}

// A fork whose published manifest names its inherited tables: they are its
// durable base, and only its own rows go into the snapshot.
TEST_F(DurableCheckpointSelectionTest, AForksPublishedInheritedTablesAreItsDurableBase) {
  commit(seed, 2);
  flush(seed);
  auto forked = runtime->branch_operations().fork_at_retained_version(
      seed, other_branch(), 1, core::CommitVersion(visible()), core::CommitVersion(0), std::nullopt);
  ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
  ASSERT_FALSE((*runtime->branch_catalog().branch_state(other_branch()))->inherited().empty());
  commit(other_branch(), 1);
  enqueue_checkpoint();
  const auto product = collect();
  EXPECT_EQ(user_rows(product.rows), 1u);
  EXPECT_TRUE(product.durable_base);
}

TEST_F(DurableCheckpointSelectionTest, DeferralsFinishTheTaskUnderTheLock) {
  struct Case {
    const char* what;
    std::function<void(DurableCheckpointSelectionTest&)> arrange;
    std::string_view reason;
  };
  const Case cases[] = {
      {"publish debt",
       [](DurableCheckpointSelectionTest& t) {
         t.commit(t.seed);
         t.flush(t.seed);
         // A second table recorded without a manifest yet.
         const auto& [identity, entry] = *t.runtime->table_catalog().tables().begin();
         service::TableObjectFacts facts = entry.object_facts;
         facts.object = morvex::testing::object_name(facts.object.text() + "-pending");
         ASSERT_TRUE(DurableRuntimeTestSeam::record_unpublished_table(*t.runtime, identity + "-pending", facts,
                                                                      entry.table_provenance)
                         .has_value());
         ASSERT_TRUE(t.runtime->table_catalog().publish_debt());
       },
       "checkpoint deferred: outstanding table-manifest publish debt"},
      {"forked branch over inherited layers no published manifest names",
       [](DurableCheckpointSelectionTest& t) {
         t.commit(t.seed, 2);
         t.flush(t.seed);
         auto forked = t.runtime->branch_operations().fork_at_retained_version(
             t.seed, other_branch(), 1, core::CommitVersion(t.visible()), core::CommitVersion(0), std::nullopt);
         ASSERT_TRUE(forked.has_value()) << forked.error().to_string();
         ASSERT_FALSE((*t.runtime->branch_catalog().branch_state(other_branch()))->inherited().empty());
         // As when the child's manifest publish failed at the fork.
         DurableRuntimeTestSeam::forget_published_frontier(*t.runtime, other_branch());
       },
       "checkpoint deferred: branch holds unmaterialized inherited layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_fresh("case" + std::to_string(&c - cases));
    c.arrange(*this);
    const uint64_t id = enqueue_checkpoint();
    const MaintenanceOutcome outcome = completed_outcome(select());
    EXPECT_EQ(outcome.task_id, id);
    EXPECT_EQ(outcome.kind, MaintenanceTaskKind::Checkpoint);
    EXPECT_TRUE(outcome.is_deferred()) << debug_string(outcome);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_FALSE(outcome.source_error.has_value());
    EXPECT_TRUE(runtime->maintenance_executor().active().empty());
    EXPECT_TRUE(runtime->maintenance_executor().queued().empty());
  }
}

TEST_F(DurableCheckpointSelectionTest, PublishDebtOfAnyBranchDefers) {
  ASSERT_TRUE(runtime->branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());
  commit(other_branch());
  flush(other_branch());
  const auto& [identity, entry] = *runtime->table_catalog().tables().begin();
  service::TableObjectFacts facts = entry.object_facts;
  facts.object = morvex::testing::object_name(facts.object.text() + "-pending");
  ASSERT_TRUE(
      DurableRuntimeTestSeam::record_unpublished_table(*runtime, identity + "-pending", facts, entry.table_provenance));
  enqueue_checkpoint();
  EXPECT_EQ(completed_outcome(select()).reason, "checkpoint deferred: outstanding table-manifest publish debt");
}

TEST_F(DurableCheckpointSelectionTest, ARefusedRequestFailsTheTaskWithoutEndingTheTurn) {
  commit(seed);
  DurableRuntimeTestSeam::set_next_checkpoint_snapshot_id(*runtime, 0);
  const uint64_t id = enqueue_checkpoint();
  const MaintenanceOutcome outcome = completed_outcome(select());
  EXPECT_EQ(outcome.task_id, id);
  EXPECT_EQ(outcome.kind, MaintenanceTaskKind::Checkpoint);
  EXPECT_TRUE(outcome.is_failed());
  ASSERT_TRUE(outcome.source_error.has_value());
  EXPECT_EQ(outcome.source_error->code(), "invalid_argument.lifecycle.config");
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableCheckpointSelectionTest, RefusedInAClosingRuntime) {
  enqueue_checkpoint();
  ASSERT_TRUE(DurableRuntimeTestSeam::begin_closing(*runtime).has_value());
  auto step = select();
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().reason(), "operation is not admitted in current lifecycle state");
  EXPECT_EQ(step.error().code(), "failed_precondition.lifecycle.state");
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
