/*
 * Exercises MaintenanceOutcome as a plain value: named constructors set status, reason class and
 * counts, and the with_ methods attach an error or recovery health to an outcome. The tests then
 * write fields directly and compare whole objects or their debug text.
 */
#include "storage/lifecycle/maintenance/maintenance_outcome.h"

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace {

TEST(MaintenanceOutcomeTest, ConstructorsSetStatusAndReasonClass) {
  const auto done = MaintenanceOutcome::completed(MaintenanceTaskKind::Flush);
  EXPECT_TRUE(done.is_completed());
  EXPECT_EQ(done.task_count, 1u);
  EXPECT_EQ(done.unfinished_count, 0u);
  EXPECT_FALSE(done.reason.has_value());
  EXPECT_FALSE(done.reason_class.has_value());

  // A deferred task still counts as one unfinished task, whereas the completed one above leaves
  // that count at 0 and carries no reason.
  const auto later = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, "flush pressure preempted compaction");
  EXPECT_EQ(later.status, MaintenanceOutcomeStatus::Deferred);
  EXPECT_EQ(later.reason, std::optional<std::string_view>("flush pressure preempted compaction"));
  EXPECT_EQ(later.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_EQ(later.unfinished_count, 1u);

  const auto bad = MaintenanceOutcome::failed(MaintenanceTaskKind::Checkpoint, "checkpoint failed");
  EXPECT_EQ(bad.status, MaintenanceOutcomeStatus::Failed);
  EXPECT_EQ(bad.reason_class, MaintenanceReasonClass::Failure);
  // Pins the numeric value, so renumbering the enum fails here even if the names stay the same.
  EXPECT_EQ(static_cast<int>(MaintenanceOutcomeStatus::Other), 3);
}

TEST(MaintenanceOutcomeTest, WithSourceErrorReplacesOnlyTheError) {
  auto outcome = MaintenanceOutcome::failed(MaintenanceTaskKind::Flush, "flush failed");
  outcome.objects = {"tables/a.sst"};
  outcome.object_count = 1;
  outcome.byte_count = 4096;
  outcome.retryable = true;
  const auto first = LifecycleError::flush_publication_failed("first");
  const auto second = LifecycleError::maintenance_failed("second");
  // Called on an lvalue, so outcome itself must stay unchanged for the comparison at the end. The
  // next call goes through an rvalue and has to replace the first error, not keep it.
  auto with_first = outcome.with_source_error(first);
  auto with_second = std::move(with_first).with_source_error(second);
  ASSERT_TRUE(with_second.source_error.has_value());
  EXPECT_EQ(*with_second.source_error, second);
  // With the error cleared, whole-object equality shows that the objects, counts and retryable
  // flag came through both calls.
  with_second.source_error.reset();
  EXPECT_EQ(with_second, outcome);
}

TEST(MaintenanceOutcomeTest, CopiesAreIndependent) {
  auto outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::Retention)
                     .with_recovery_health(RecoveryHealth::degraded(
                         1, {RecoveryFault{"a", std::nullopt, 9}, RecoveryFault{"b", core::BranchId{}, 10}}));
  // The count follows the list of faults: two entries give 2, whatever the leading 1 passed to
  // degraded.
  EXPECT_EQ(outcome.fault_count, 2u);
  outcome.objects = {"x"};
  MaintenanceOutcome copy = outcome;
  copy.objects.push_back("y");
  copy.recovery_health = RecoveryHealth::healthy();
  // The copy has gained "y" and a healthy state by now; if it shared storage with the original,
  // these two checks would see 2 objects or 0 faults.
  EXPECT_EQ(outcome.objects.size(), 1u);
  EXPECT_EQ(outcome.recovery_health->fault_count(), 2u);
  EXPECT_NE(copy, outcome);
}

TEST(MaintenanceOutcomeTest, DebugStringNamesEveryField) {
  auto outcome = MaintenanceOutcome::deferred(MaintenanceTaskKind::Flush, "busy");
  outcome.task_id = 7;
  outcome.scope = MaintenanceTaskScope::wal();
  // The text is spelled out in full, so adding, renaming or reordering a printed field breaks this
  // check. The scope part comes from its own debug_string and may change format freely.
  EXPECT_EQ(debug_string(outcome),
            "MaintenanceOutcome { task_id: Some(7), scope: Some(" + debug_string(MaintenanceTaskScope::wal()) +
                "), kind: Flush, status: Deferred, reason: Some(\"busy\"), reason_class: Some(Deferral), "
                "source_error: None, recovery_health: None, objects: [], object_count: 0, byte_count: 0, "
                "unit_count: 0, failed_unit_count: 0, fault_count: 0, task_count: 1, unfinished_count: 1, blocked: false, "
                "retryable: false, manifest_debt: false }");
}

}  // namespace
}  // namespace morvex::storage::lifecycle
