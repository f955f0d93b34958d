// The background WAL truncation selector on an opened durable directory:
// without a retention proof the task is deferred and the WAL untouched;
// with one the active segment is sealed under the lock and the build deletes
// the covered segments off the lock through its own copy of the service.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/durable_runtime_seam.h"
#include "selection_fixture.h"
#include "storage/lifecycle/durable/background_build.h"

namespace morvex::storage::lifecycle::durable {
namespace {

using test::durable_selection::DurableSelectionTest;

class DurableWalTruncationSelectionTest : public DurableSelectionTest {
 public:
  DurableBackgroundStepResult select() {
    return runtime->background().start_next_background_wal_truncation_maintenance();
  }

  // Object files under the directory's WAL folder (segments and sidecars).
  size_t wal_files() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "wal")) {
      if (entry.is_regular_file()) ++count;
    }
    return count;
  }

  uint64_t active_segment() const { return runtime->commit_parts().wal.active_segment().segment_id; }
};

TEST_F(DurableWalTruncationSelectionTest, WithoutARetentionProofTheTaskIsDeferredAndTheWalUntouched) {
  commit(seed, 2);
  commit(seed, 2);
  const uint64_t segment = active_segment();
  const size_t files = wal_files();
  const uint64_t id = enqueue(MaintenanceTaskRequest::wal_truncation());
  const MaintenanceOutcome outcome = completed_outcome(select());
  EXPECT_EQ(outcome.task_id, id);
  EXPECT_EQ(outcome.kind, MaintenanceTaskKind::WalTruncation);
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, "WAL truncation has no retention proof");
  EXPECT_EQ(outcome.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_EQ(active_segment(), segment);
  EXPECT_EQ(wal_files(), files);
  EXPECT_TRUE(runtime->maintenance_executor().active().empty());
}

TEST_F(DurableWalTruncationSelectionTest, ProvenWatermarkSealsTheSegmentAndTheBuildDeletesIt) {
  commit(seed, 2);
  commit(seed, 2);
  record_checkpoint_watermark(visible());
  const uint64_t segment = active_segment();
  const uint64_t id = enqueue(MaintenanceTaskRequest::wal_truncation());
  auto step = select();
  ASSERT_TRUE(step.has_value() && step->has_value()) << (step ? "" : step.error().to_string());
  ASSERT_EQ((*step)->kind(), DurableBackgroundMaintenanceStep::Kind::Build);
  // The covered records no longer sit in the active segment.
  EXPECT_GT(active_segment(), segment);
  auto build = (*step)->take_build();
  ASSERT_EQ(build->kind(), DurableBackgroundMaintenanceBuild::Kind::WalTruncation);
  EXPECT_EQ(build->task().id, id);

  auto built = DurableBackgroundMaintenanceBuild::build(std::move(*build));
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const auto& truncated = std::get<DurableBackgroundMaintenanceBuilt::WalTruncation>(built->product);
  EXPECT_EQ(truncated.outcome.retention_watermark, visible());
  EXPECT_GE(truncated.outcome.deleted_count, 1u);
  EXPECT_EQ(truncated.outcome.failed_count, 0u);
  // The runtime keeps appending to the new active segment.
  commit(seed);
  EXPECT_EQ(active_segment(), segment + 1);
}

TEST_F(DurableWalTruncationSelectionTest, NoQueuedTaskAndAClosingRuntime) {
  auto none = select();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  enqueue(MaintenanceTaskRequest::wal_truncation());
  ASSERT_TRUE(DurableRuntimeTestSeam::begin_closing(*runtime).has_value());
  auto refused = select();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason(), "operation is not admitted in current lifecycle state");
}

}  // namespace
}  // namespace morvex::storage::lifecycle::durable
