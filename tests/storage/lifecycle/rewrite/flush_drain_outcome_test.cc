// Converting flushes and drains into maintenance outcomes: status, reason,
// counts, retryability, health debt and the stop rule of a drain.
#include "storage/lifecycle/rewrite/flush_drain_outcome.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"

namespace morvex::storage::lifecycle {
namespace flush_drain_outcome_test {
namespace {

using Status = MaintenanceOutcomeStatus;

// Identity and byte count are the inputs that vary; the rest is fixed. The two nine-byte keys
// differ in their last byte, 9 against 10, so the range runs from a lower to a higher key.
table::TableRuntimeFacts facts_of(const std::string& identity, uint64_t bytes) {
  return table::TableRuntimeFacts::create(table::TableIdentity::create(identity).value(), 4, 1,
                                          table::TableKeyRange::create({1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                                       {1, 2, 3, 4, 5, 6, 7, 8, 10})
                                              .value(),
                                          1, 2, bytes)
      .value();
}

// Table facts and object facts carry the same byte count, so a byte total checked below comes out
// the same whichever of the two it is summed from.
FlushOutcomeTable named_table(const std::string& identity, uint64_t bytes) {
  auto facts = facts_of(identity, bytes);
  ObjectName object = ObjectName::create("tables/b/l0000/" + identity).value();
  return FlushOutcomeTable{identity, facts, object, service::TableObjectFacts{object, bytes, 4, 1, 2, 1}};
}

// An engaged install report is what makes a flush count as installed; branch 0x11 is also the one
// the request below names.
branch::LevelZeroInstallOutcome report() { return {0, test::branch(0x11), 0, 1, 1}; }

TEST(FlushDrainOutcomeTest, OneFlushConvertsByInstallErrorAndTables) {
  // Neither an error nor an install report is set. That converts to a deferral with one unfinished
  // task, not to a failure or an empty success.
  FlushFrozenOutcome empty;
  MaintenanceOutcome nothing = empty.maintenance_outcome();
  EXPECT_EQ(nothing.kind, MaintenanceTaskKind::Flush);
  EXPECT_EQ(nothing.status, Status::Deferred);
  EXPECT_EQ(nothing.reason, "flush has no frozen state to publish");
  EXPECT_EQ(nothing.reason_class, MaintenanceReasonClass::Deferral);
  EXPECT_EQ(nothing.task_count, 1u);
  EXPECT_EQ(nothing.unfinished_count, 1u);
  // The returned bool is the stop rule: false tells the drain loop to end. A temporary drain takes
  // this record, so the counts of the drain used further down start from zero.
  EXPECT_FALSE(FlushDrainOutcome{}.record_maintenance_outcome(nothing));

  // One install that produced two tables: objects keep the table order, bytes add up to 100 + 50 =
  // 150, and unit_count is 1 although object_count is 2.
  FlushFrozenOutcome done;
  done.install_report = report();
  done.tables = {named_table("a", 100), named_table("b", 50)};
  MaintenanceOutcome completed = done.maintenance_outcome();
  EXPECT_EQ(completed.status, Status::Completed);
  EXPECT_FALSE(completed.reason.has_value());
  EXPECT_EQ(completed.objects, (std::vector<std::string>{"tables/b/l0000/a", "tables/b/l0000/b"}));
  EXPECT_EQ(completed.object_count, 2u);
  EXPECT_EQ(completed.byte_count, 150u);
  EXPECT_EQ(completed.unit_count, 1u);
  EXPECT_EQ(completed.unfinished_count, 0u);
  FlushDrainOutcome drain;
  EXPECT_TRUE(drain.record_maintenance_outcome(completed));

  // Installed, yet an error: completed with the error kept, and the drain stops.
  done.error = LifecycleError::maintenance_failed("storage budget ledger lock is poisoned");
  // The install report outranks the error when the status is chosen, so the error survives in
  // source_error alone, with no reason text and no retry.
  MaintenanceOutcome with_error = done.maintenance_outcome();
  EXPECT_EQ(with_error.status, Status::Completed);
  EXPECT_FALSE(with_error.reason.has_value());
  EXPECT_FALSE(with_error.retryable);
  EXPECT_EQ(with_error.source_error, done.error);
  EXPECT_FALSE(drain.record_maintenance_outcome(with_error));
  // Both records count as completed, the second one too although it returned false. A caller must
  // therefore go by the return value, not by the counters, to know whether to go on.
  EXPECT_EQ(drain.completed, 2u);
  EXPECT_EQ(drain.first_error, done.error);

  // Here a table object was published but the install never happened. Built from the request and
  // the published outputs, the outcome has an error and no install report.
  FlushFrozenRequest request;
  request.branch_id = test::branch(0x11);
  std::vector<PublishedFlushOutput> published = {{named_table("a", 100).facts, *named_table("a", 100).object_facts}};
  FlushFrozenOutcome orphan = FlushFrozenOutcome::published_not_installed_outcome(
      request, 3, published, LifecycleError::flush_publication_uncertain("table object publish visibility unknown"));
  // The error was created from a text alone; the outcome adds the name of the published object, so
  // the leftover can be found.
  EXPECT_EQ(orphan.error->object(), "tables/b/l0000/a");
  MaintenanceOutcome orphaned = orphan.maintenance_outcome();
  EXPECT_EQ(orphaned.status, Status::Failed);
  EXPECT_EQ(orphaned.reason, "flush published table object before install failed");
  EXPECT_EQ(orphaned.reason_class, MaintenanceReasonClass::Failure);
  EXPECT_TRUE(orphaned.retryable);
  // The published object is counted, but its 100 bytes are not, since the table did not get
  // installed.
  EXPECT_EQ(orphaned.byte_count, 0u);
  EXPECT_EQ(orphaned.object_count, 1u);

  // With an error and no published table the status is still Failed, but the reason changes and
  // the retry flag follows the error: uncertain publication may be retried, a failed task may not.
  FlushFrozenOutcome early;
  early.error = LifecycleError::maintenance_task_failed("flush frozen index must exist");
  MaintenanceOutcome failed = early.maintenance_outcome();
  EXPECT_EQ(failed.status, Status::Failed);
  EXPECT_EQ(failed.reason, "flush failed before table object publication");
  EXPECT_FALSE(failed.retryable);
}

FlushDrainOutcome drain_of(uint64_t completed, uint64_t failed, uint64_t remaining) {
  FlushDrainOutcome drain;
  drain.completed = completed;
  drain.failed = failed;
  drain.remaining_frozen = remaining;
  return drain;
}

// ASSERT macros return from this helper alone, so a caller carries on after a failure here. They
// guard the optional and the element access that follow them.
void expect_partial_progress(const MaintenanceOutcome& outcome) {
  ASSERT_TRUE(outcome.recovery_health.has_value());
  EXPECT_EQ(outcome.recovery_health->tag(), RecoveryHealth::Tag::Degraded);
  EXPECT_EQ(outcome.recovery_health->degradation_level(), 2);
  ASSERT_EQ(outcome.recovery_health->faults().size(), 1u);
  EXPECT_EQ(outcome.recovery_health->faults()[0].reason, "flush drain made partial progress");
  EXPECT_EQ(outcome.recovery_health->faults()[0].kind, kFaultKindMaintenanceDebt);
  EXPECT_FALSE(outcome.recovery_health->faults()[0].branch_id.has_value());
  EXPECT_EQ(outcome.fault_count, 1u);
}

TEST(FlushDrainOutcomeTest, DrainConvertsWithReasonsAndPartialProgressDebt) {
  // Two completed and one failed give task_count 3. Progress next to a failure is what earns the
  // maintenance debt.
  MaintenanceOutcome failed_drained = drain_of(2, 1, 0).maintenance_outcome();
  EXPECT_EQ(failed_drained.status, Status::Failed);
  EXPECT_EQ(failed_drained.reason, "flush drain failed before all frozen state was drained");
  EXPECT_EQ(failed_drained.task_count, 3u);
  expect_partial_progress(failed_drained);

  // Same counts, but one memtable is still frozen: the leftover now picks the reason, ahead of the
  // failure.
  MaintenanceOutcome failed_left = drain_of(2, 1, 1).maintenance_outcome();
  EXPECT_EQ(failed_left.reason, "flush drain left deferred frozen state");
  expect_partial_progress(failed_left);

  MaintenanceOutcome clean = drain_of(3, 0, 0).maintenance_outcome();
  EXPECT_EQ(clean.status, Status::Completed);
  EXPECT_FALSE(clean.reason.has_value());
  EXPECT_FALSE(clean.recovery_health.has_value());

  // Having nothing to flush counts as one task. Without any completed flush there is no partial
  // progress, hence no debt.
  FlushDrainOutcome nothing;
  nothing.nothing_to_flush = 1;
  MaintenanceOutcome idle = nothing.maintenance_outcome();
  EXPECT_EQ(idle.status, Status::Deferred);
  EXPECT_EQ(idle.reason, "flush drain has no frozen state to publish");
  EXPECT_EQ(idle.task_count, 1u);
  EXPECT_FALSE(idle.recovery_health.has_value());

  // A recorded health wins over the partial-progress debt.
  FlushDrainOutcome recorded = drain_of(1, 1, 0);
  // One completed and one failed would earn the debt at level 2; a level 1 health with another
  // fault shows that it is neither replaced nor merged.
  recorded.health = RecoveryHealth::degraded(1, {RecoveryFault{"other debt", std::nullopt, 9}});
  EXPECT_EQ(recorded.maintenance_outcome().recovery_health, recorded.health);
}

TEST(FlushDrainOutcomeTest, FoldingBranchesSumsAndKeepsTheFirstErrorAndHealth) {
  // An empty scope is deferred without a reason and with zero tasks, unlike the idle branches at
  // the end, which do give one.
  MaintenanceOutcome none = flush_drain_maintenance_outcome_for_scope({});
  EXPECT_EQ(none.status, Status::Deferred);
  EXPECT_FALSE(none.reason.has_value());
  EXPECT_FALSE(none.recovery_health.has_value());
  EXPECT_EQ(none.task_count, 0u);

  FlushDrainOutcome idle;
  idle.nothing_to_flush = 1;
  FlushDrainOutcome busy = drain_of(1, 0, 0);
  busy.published_objects = {"o1"};
  busy.published_object_count = 1;
  // Three branches carry this value. Plain addition would wrap to UINT64_MAX - 17, so the expected
  // UINT64_MAX proves that the sum saturates.
  busy.published_bytes = UINT64_MAX - 5;
  busy.installed_count = 1;
  FlushDrainOutcome more = busy;
  more.published_objects = {"o2"};
  more.first_error = LifecycleError::maintenance_task_failed("first");
  // Copied from busy, not from more, so it brings object o1 a second time and an error of its own.
  // Folding keeps the duplicate name and the branch order.
  FlushDrainOutcome later = busy;
  later.first_error = LifecycleError::maintenance_task_failed("second");
  std::vector<FlushDrainOutcome> drains = {idle, busy, more, later};
  MaintenanceOutcome folded = flush_drain_maintenance_outcome_for_scope(drains);
  // Some branch completed: no "nothing to flush" reason although one branch had nothing.
  EXPECT_EQ(folded.status, Status::Completed);
  EXPECT_FALSE(folded.reason.has_value());
  EXPECT_EQ(folded.objects, (std::vector<std::string>{"o1", "o2", "o1"}));
  EXPECT_EQ(folded.byte_count, UINT64_MAX);
  EXPECT_EQ(folded.unit_count, 3u);
  // One idle task plus three completed ones; the idle branch adds a task but no unit.
  EXPECT_EQ(folded.task_count, 4u);
  EXPECT_EQ(folded.source_error->reason(), "first");

  // With no completed branch the idle reason comes back, and the two idle tasks add up.
  std::vector<FlushDrainOutcome> idle_only = {idle, idle};
  MaintenanceOutcome all_idle = flush_drain_maintenance_outcome_for_scope(idle_only);
  EXPECT_EQ(all_idle.status, Status::Deferred);
  EXPECT_EQ(all_idle.reason, "flush drain has no frozen state to publish");
  EXPECT_EQ(all_idle.task_count, 2u);
}

TEST(FlushDrainOutcomeTest, StepErrorsCountAsFailedOrAsDeferredSweepRaces) {
  FlushDrainOutcome drain;
  // Losing an output to a sweep is a passing condition: it counts as deferred and sets the retry
  // flag instead of raising failed.
  drain.record_step_error(LifecycleError::rewrite_output_raced_sweep(ObjectName::create("tables/b/l0000/t").value()));
  EXPECT_EQ(drain.deferred, 1u);
  EXPECT_EQ(drain.failed, 0u);
  EXPECT_TRUE(drain.retryable);
  drain.record_step_error(LifecycleError::maintenance_task_failed("x"));
  EXPECT_EQ(drain.failed, 1u);
  // The later, harder failure raises its counter but does not displace the error recorded first.
  EXPECT_EQ(drain.first_error->kind(), LifecycleError::Kind::RewriteOutputRacedSweep);
}

}  // namespace
}  // namespace flush_drain_outcome_test
}  // namespace morvex::storage::lifecycle
