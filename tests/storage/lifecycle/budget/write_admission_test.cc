/*
 * Checks how storage pressure decides whether a mutating commit is admitted, and how a set of
 * branch marks remembers which branches were blocked. Blocking pressure returns an error and marks
 * the branch; lower pressure admits the commit, hands the pressure back and removes a mark the
 * branch may have. The marks belong to the caller and are passed to each evaluation, so the first
 * test depends on the order of its calls, while the others start with empty marks for each case.
 */
#include "storage/lifecycle/budget/write_admission.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::lifecycle {
namespace write_admission_test {
namespace {

using Severity = LifecycleStoragePressureSeverity;
using Reason = LifecycleStoragePressureReason;

// The frozen table count and the permille are the same at every severity, so the expected outcomes
// can differ only through branch, severity, reason and task.
LifecycleStoragePressure pressure(uint8_t branch, Severity severity, Reason reason,
                                  std::optional<MaintenanceTaskRequest> task = std::nullopt) {
  LifecycleStoragePressure p;
  p.branch_id = test::branch(branch);
  p.severity = severity;
  p.reason = reason;
  p.task = std::move(task);
  p.frozen_tables = 4;
  p.pressure_permille = 1000;
  return p;
}

TEST(WriteAdmissionTest, BlockingMarksTheBranchUntilALowerSeverityClearsIt) {
  AdmissionMarks marks;
  const auto blocking = pressure(0x11, Severity::BlockMutatingAdmission, Reason::FrozenBacklog,
                                 MaintenanceTaskRequest::flush(test::branch(0x11)));
  auto refused = evaluate_mutating_write_admission(blocking, marks);
  ASSERT_FALSE(refused.has_value());
  // Refers into refused, which must therefore outlive the checks below.
  const LifecycleError& e = refused.error();
  EXPECT_EQ(e.kind(), LifecycleError::Kind::StoragePressureRejected);
  EXPECT_EQ(e.branch_id(), test::branch(0x11));
  EXPECT_EQ(e.severity(), Severity::BlockMutatingAdmission);
  EXPECT_EQ(e.pressure_reason(), Reason::FrozenBacklog);
  EXPECT_TRUE(e.retryable());
  EXPECT_EQ(e.reason(), "mutating commit admission requires maintenance progress");
  // The message joins the branch, the reason in words, the error's own reason text and a suffix
  // for the retryable flag, so a change to one of these parts shows up here.
  EXPECT_EQ(e.to_string(), "branch " + core::to_string(test::branch(0x11)) +
                               " commit rejected by blocking storage pressure from frozen table backlog: mutating "
                               "commit admission requires maintenance progress (retryable after maintenance)");
  EXPECT_EQ(marks, AdmissionMarks{test::branch(0x11)});

  // Another branch's admission leaves the mark alone.
  auto other = evaluate_mutating_write_admission(pressure(0x22, Severity::Urgent, Reason::FrozenBacklog), marks);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->block_cleared);
  EXPECT_EQ(marks.size(), 1u);

  // A blocking branch blocked again stays marked once.
  ASSERT_FALSE(evaluate_mutating_write_admission(blocking, marks).has_value());
  EXPECT_EQ(marks.size(), 1u);

  // The reason differs from the one that blocked the branch: a mark is tied to the branch alone,
  // and a drop in severity is enough to clear it.
  const auto urgent = pressure(0x11, Severity::Urgent, Reason::ActiveMutableBytes);
  auto cleared = evaluate_mutating_write_admission(urgent, marks);
  ASSERT_TRUE(cleared.has_value());
  // Compares the whole admission, including the pressure, which must come back just as it was
  // passed in.
  EXPECT_EQ(*cleared, (LifecycleWriteAdmission{
                          .pressure = urgent, .urgent = true, .block_cleared = true, .inline_maintenance_ran = false}));
  EXPECT_TRUE(marks.empty());

  // Cleared once: the next admission reports nothing to clear.
  auto again = evaluate_mutating_write_admission(pressure(0x11, Severity::None, Reason::None), marks);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->urgent);
  EXPECT_FALSE(again->block_cleared);
}

// A refusal is retryable if the pressure carries a task or if its reason is the maintenance queue
// backlog. The same frozen backlog is therefore final without a task and retryable with one.
TEST(WriteAdmissionTest, RetryableOnlyWhenMaintenanceCanMakeProgress) {
  struct Case {
    Reason reason;
    bool with_task;
    bool retryable;
  } cases[] = {
      {Reason::FrozenBacklog, false, false},
      {Reason::FrozenBacklog, true, true},
      {Reason::MaintenanceQueueBacklog, false, true},
      {Reason::LevelZeroTableBacklog, true, true},
      {Reason::ActiveMutableBytes, false, false},
  };
  for (const auto& c : cases) {
    AdmissionMarks marks;
    // Each task is a compaction, even for the frozen backlog, where the blocking test above uses a
    // flush: what counts is that a task is present, not its kind.
    auto task = c.with_task ? std::optional(MaintenanceTaskRequest::compaction(test::branch(0x33), 0)) : std::nullopt;
    auto refused =
        evaluate_mutating_write_admission(pressure(0x33, Severity::BlockMutatingAdmission, c.reason, task), marks);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().retryable(), c.retryable) << variant_name(c.reason) << " task " << c.with_task;
    EXPECT_EQ(refused.error().pressure_reason(), c.reason);
  }
}

// A pressure that carries a task is still admitted below the blocking severity. Only Urgent sets
// the urgent flag; Background passes without it.
TEST(WriteAdmissionTest, LowerSeveritiesPassWithTheirPressure) {
  for (Severity severity : {Severity::None, Severity::Background, Severity::Urgent}) {
    AdmissionMarks marks;
    const auto p = pressure(0x44, severity, Reason::LevelZeroTableBacklog,
                            MaintenanceTaskRequest::compaction(test::branch(0x44), 0));
    auto admitted = evaluate_mutating_write_admission(p, marks);
    ASSERT_TRUE(admitted.has_value());
    EXPECT_EQ(admitted->pressure, p);
    EXPECT_EQ(admitted->urgent, severity == Severity::Urgent);
    EXPECT_FALSE(admitted->inline_maintenance_ran);
    // Admission must not add a mark, or a later call would report a block that never happened.
    EXPECT_TRUE(marks.empty());
  }
}

}  // namespace
}  // namespace write_admission_test
}  // namespace morvex::storage::lifecycle
