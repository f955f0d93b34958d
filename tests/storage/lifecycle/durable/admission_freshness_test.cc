// A durable runtime's commit admission keeps its measurement between commits
// and writes the next one over it: commits on two branches while rotations,
// flushes, compactions and a filling queue change every input underneath,
// each admission equal to a measurement made fresh from the same state just
// before the commit, and each refusal one that fresh measurement calls for;
// the WAL-growth outcome kept the same way equals a fresh evaluation.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/durable_commits.h"
#include "fixtures/rows.h"
#include "fixtures/scoped_temp_dir.h"
#include "open_fixture.h"
#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {
namespace admission_freshness_test {
namespace {

using test::durable_open::other_branch;

commit::CommitBatch one_put(const core::BranchId& branch, const std::string& key) {
  commit::CommitBatch batch;
  batch.branch_id = branch;
  batch.durability = storage::commit::CommitDurability::Standard;
  batch.mutations.push_back(commit::CommitPut{std::nullopt, test::pkey(key, "default", 0x20, branch.bytes()[0]),
                                              std::vector<uint8_t>(64, 'v')});
  return batch;
}

TEST(DurableAdmissionFreshnessTest, EveryAdmissionEqualsAFreshMeasurementOfTheSameState) {
  morvex::testing::ScopedTempDir dir;
  auto opened = test::durable_open::open_runtime_at(dir.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  LifecycleDurableLocalRuntime& runtime = *opened;
  const core::BranchId seed = runtime.seed_branch_id();
  ASSERT_TRUE(runtime.branch_operations().create_branch(other_branch(), 1, std::nullopt).has_value());

  // Runs the queued flushes and compactions inline, oldest first: those the
  // post-commit scheduler asked for and those queued here. Other tasks (the
  // table sweeps) stay queued, one more input of the measurement.
  auto drain = [&] {
    const std::vector<MaintenanceTask> queued = runtime.maintenance_executor().queued();
    for (const MaintenanceTask& task : queued) {
      if (task.request.kind != MaintenanceTaskKind::Flush && task.request.kind != MaintenanceTaskKind::Compaction) {
        continue;
      }
      auto ran = runtime.inline_maintenance().run_inline_maintenance_task(task.request.kind, task.id);
      ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
    }
  };

  uint64_t admitted = 0;
  uint64_t refused = 0;
  uint64_t with_task = 0;
  uint64_t max_level_zero = 0;
  uint64_t within_limits = 0;
  for (int i = 0; i < 240; ++i) {
    SCOPED_TRACE("commit " + std::to_string(i));
    const core::BranchId& branch = (i % 3 == 2) ? other_branch() : seed;
    if (i % 5 == 4) {
      ASSERT_TRUE(runtime.explicit_maintenance().rotate_active_for_flush(branch).has_value());
    }
    if (i % 13 == 12) {
      drain();
      ASSERT_FALSE(HasFatalFailure());
    }
    if (i % 17 == 16)
      (void)runtime.maintenance_queue().enqueue_maintenance(MaintenanceTaskRequest::compaction(seed, 0));

    auto fresh = runtime.maintenance_queue().storage_pressure_for_branch(branch);
    ASSERT_TRUE(fresh.has_value());
    max_level_zero = std::max(max_level_zero, fresh->level_zero_tables);
    auto committed = runtime.commits().execute_commit(one_put(branch, "k" + std::to_string(i)), 0);
    const auto& admission = runtime.branch_parts().write_admission.last_write_admission();
    if (fresh->severity == LifecycleStoragePressureSeverity::BlockMutatingAdmission) {
      ASSERT_FALSE(committed.has_value()) << debug_string(*fresh);
      EXPECT_EQ(committed.error().kind(), LifecycleError::Kind::StoragePressureRejected);
      EXPECT_FALSE(admission.has_value());
      ++refused;
      drain();
      ASSERT_FALSE(HasFatalFailure());
      continue;
    }
    ASSERT_TRUE(committed.has_value()) << committed.error().to_string();
    ASSERT_TRUE(admission.has_value());
    EXPECT_EQ(admission->pressure, *fresh) << debug_string(admission->pressure) << "\n" << debug_string(*fresh);
    EXPECT_EQ(admission->urgent, fresh->severity == LifecycleStoragePressureSeverity::Urgent);
    ++admitted;
    if (fresh->task) ++with_task;
    // The WAL-growth outcome, kept and rewritten after each commit, equals a
    // fresh evaluation of the state the commit left.
    const auto& wal = runtime.branch_parts().write_admission.last_wal_growth_outcome();
    auto wal_fresh = runtime.commits().evaluate_wal_growth_policy();
    ASSERT_TRUE(wal.has_value());
    ASSERT_TRUE(wal_fresh.has_value());
    EXPECT_EQ(*wal, *wal_fresh) << debug_string(*wal) << "\n" << debug_string(*wal_fresh);
    if (wal->action == action_byte(LifecycleWalGrowthAction::WithinLimits)) ++within_limits;
  }
  // The inputs did move underneath: tasks came and went, tables gathered in level 0.
  EXPECT_GT(admitted, 150u);
  EXPECT_GT(with_task, 20u);
  EXPECT_LT(with_task, admitted);
  EXPECT_GE(max_level_zero, 2u);
  EXPECT_EQ(within_limits, admitted);
  EXPECT_GT(runtime.maintenance_executor().stats().completed, 20u);
  (void)refused;
}

}  // namespace
}  // namespace admission_freshness_test
}  // namespace morvex::storage::lifecycle::durable
