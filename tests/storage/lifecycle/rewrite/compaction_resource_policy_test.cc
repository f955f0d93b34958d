/*
 * Checks when a planned compaction is put off to save resources. An empty answer lets the
 * compaction go ahead, a deferral carries a reason and health debt and can be retried, and an
 * error means the request could not be planned. A backlog of frozen tables defers first, whether
 * or not the IO limit is enabled; the byte limit comes into play only when enabled.
 */
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"

#include <gtest/gtest.h>

#include "storage/branch/branch_compaction_fixture.h"

namespace morvex::storage::lifecycle {
namespace {

using branch::BranchCompactionTarget;
using test::CompactionFixture;

LifecycleCompactionRequest request_for(const CompactionFixture& f, BranchCompactionTarget target) {
  return LifecycleCompactionRequest::create(f.id(), target, "policy").value();
}

std::optional<MaintenanceOutcome> policy(CompactionFixture& f, BranchCompactionTarget target, bool enabled,
                                         uint64_t limit) {
  return defer_compaction_for_resource_policy(f.state(), request_for(f, target), enabled, limit).value();
}

// Returns void because the ASSERT macros can only be used in functions that do. The reason has to
// appear twice, in the outcome and in its single health fault.
void expect_deferral(const std::optional<MaintenanceOutcome>& outcome, std::string_view reason) {
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, MaintenanceTaskKind::Compaction);
  EXPECT_TRUE(outcome->is_deferred());
  EXPECT_EQ(outcome->reason, reason);
  EXPECT_TRUE(outcome->retryable);
  EXPECT_EQ(outcome->unit_count, 0u);
  // A deferral is a choice and not a failure, and a source error would also stop it from being
  // recognised as a flush preemption.
  EXPECT_FALSE(outcome->source_error.has_value());
  ASSERT_TRUE(outcome->recovery_health.has_value());
  ASSERT_EQ(outcome->fault_count, 1u);
  EXPECT_EQ(outcome->recovery_health->faults()[0].reason, reason);
  EXPECT_EQ(outcome->recovery_health->faults()[0].kind, kFaultKindMaintenanceDebt);
}

TEST(CompactionResourcePolicyTest, FlushBacklogPreemptsWhateverTheIoPolicy) {
  CompactionFixture f(4);
  f.add(0, 1, 5);
  f.add(0, 2, 6);
  // Each round writes a row and rotates, leaving three frozen tables. That is still tolerated; the
  // fourth rotation below tips the policy over.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.state()
                    .append_committed_row(test::row(test::pkey(test::key_name(i), "default", 0x20, f.kFill), 10 + i))
                    .has_value());
    f.state().rotate_active();
  }
  ASSERT_EQ(f.state().frozen().size(), 3u);
  EXPECT_FALSE(policy(f, BranchCompactionTarget::compact_l0(), false, 0).has_value());

  ASSERT_TRUE(
      f.state().append_committed_row(test::row(test::pkey(test::key_name(9), "default", 0x20, f.kFill), 20)).has_value());
  f.state().rotate_active();
  for (bool enabled : {false, true}) {
    // No plan can exceed this limit, so the deferral can come only from the flush backlog.
    auto outcome = policy(f, BranchCompactionTarget::compact_l0(), enabled, UINT64_MAX);
    expect_deferral(outcome, "flush pressure preempted compaction");
    EXPECT_TRUE(table_rewrite_outcome_was_flush_preempted(*outcome));
  }
}

TEST(CompactionResourcePolicyTest, IoLimitDefersOnlyRewritesOverTheLimit) {
  CompactionFixture f(4);
  f.add(0, 1, 5);
  f.add(0, 3, 8);
  f.add(1, 0, 9);
  const uint64_t bytes = f.bytes_of(0, 0) + f.bytes_of(0, 1) + f.bytes_of(1, 0);
  const auto l0 = BranchCompactionTarget::compact_l0();

  EXPECT_FALSE(policy(f, l0, false, 1).has_value());  // no limit, no deferral for size
  EXPECT_FALSE(policy(f, l0, true, 2 * bytes).has_value());
  // The limit is compared with bytes read plus bytes written. If the tables held 300 bytes, a
  // limit of 600 would pass and 599 would defer.
  auto deferred = policy(f, l0, true, 2 * bytes - 1);  // reads and writes each byte once
  expect_deferral(deferred, "compaction IO byte budget deferred table rewrite");
  EXPECT_FALSE(table_rewrite_outcome_was_flush_preempted(*deferred));

  // A lone level-1 table with nothing below moves down without a byte written.
  CompactionFixture g(4);
  // This would be planned as a promotion, whose IO cost is 0, so even a limit of 1 byte does not
  // hold it back.
  g.add(1, 0, 9);
  EXPECT_FALSE(policy(g, BranchCompactionTarget::compact_level(1, 0), true, 1).has_value());
  // Nothing to compact.
  EXPECT_FALSE(policy(g, l0, true, 1).has_value());
}

TEST(CompactionResourcePolicyTest, ErrorsOnlyWithTheLimitEnabled) {
  CompactionFixture f(4);
  f.add(0, 1, 5);
  auto bad = request_for(f, BranchCompactionTarget::compact_l0());
  bad.data_block_bytes = 0;
  // has_value here asks whether the call succeeded, not whether it deferred. With the limit off,
  // the bad block size goes unnoticed because the request is not converted.
  EXPECT_TRUE(defer_compaction_for_resource_policy(f.state(), bad, false, 1).has_value());
  EXPECT_EQ(defer_compaction_for_resource_policy(f.state(), bad, true, 1).error().kind(),
            LifecycleError::Kind::InvalidConfig);

  // Planned for another branch: the branch runtime's refusal, wrapped.
  auto other = LifecycleCompactionRequest::create(test::branch(0x22), BranchCompactionTarget::compact_l0(), "p").value();
  auto error = defer_compaction_for_resource_policy(f.state(), other, true, 1).error();
  EXPECT_EQ(error.layer(), LifecycleLowerLayer::BranchRuntime);
  EXPECT_EQ(error.reason(), "branch runtime failed");
  EXPECT_NE(error.source_as<branch::BranchRuntimeError>(), nullptr);
}

TEST(CompactionResourcePolicyTest, FlushPreemptionTestIsExact) {
  // Recognition needs a deferred status, this exact reason and no source error. The checks below
  // break one of these at a time, and a single trailing space in the reason is enough to fail.
  auto preempted = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, "flush pressure preempted compaction");
  EXPECT_TRUE(table_rewrite_outcome_was_flush_preempted(preempted));
  EXPECT_FALSE(table_rewrite_outcome_was_flush_preempted(
      preempted.with_source_error(LifecycleError::maintenance_failed("x"))));
  auto completed = preempted;
  completed.status = MaintenanceOutcomeStatus::Completed;
  EXPECT_FALSE(table_rewrite_outcome_was_flush_preempted(completed));
  EXPECT_FALSE(table_rewrite_outcome_was_flush_preempted(
      MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, "flush pressure preempted compaction ")));
}

}  // namespace
}  // namespace morvex::storage::lifecycle
