/*
 * Checks how the results of a compaction, of a drain of several compactions and of a
 * materialization are summed up and turned into the MaintenanceOutcome that a maintenance task
 * reports. The helpers build candidates and finished installs by hand, so most tests need no
 * branch state; the two IO-facts tests plan against a real fixture instead. An install is either
 * converted directly, first passed through manifest_debt_outcome, or recorded into a drain, which
 * merges several installs before its own conversion. The trace line is also read straight from a
 * single outcome.
 */
#include "storage/lifecycle/rewrite/compaction_outcome.h"

#include <gtest/gtest.h>

#include "storage/branch/branch_compaction_fixture.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/materialization_outcome.h"

namespace morvex::storage::lifecycle {
namespace {

using branch::BranchCompactionOperation;
using branch::BranchCompactionTarget;
using branch::BranchTableRef;
using test::CompactionFixture;

BranchTableRef ref(std::string identity, uint8_t level, uint64_t index = 0) {
  BranchTableRef r;
  r.table_identity = std::move(identity);
  r.level = level;
  r.index = index;
  return r;
}

// Keeps table_count equal to inputs plus overlaps, so a hand-made candidate agrees with its own
// lists. The estimates stay at their defaults, which is why a test that needs byte counts sets
// them on the outcome itself.
branch::BranchCompactionCandidate candidate(std::vector<BranchTableRef> inputs, std::vector<BranchTableRef> overlaps,
                                            uint8_t output_level,
                                            BranchCompactionOperation operation = BranchCompactionOperation::Rewrite) {
  branch::BranchCompactionCandidate c;
  c.input_refs = std::move(inputs);
  c.overlap_refs = std::move(overlaps);
  c.output_level = output_level;
  c.operation = operation;
  c.table_count = c.input_refs.size() + c.overlap_refs.size();
  return c;
}

// An install of `c` whose outputs are `outputs` at the output level.
LifecycleCompactionOutcome installed(const branch::BranchCompactionCandidate& c, std::vector<std::string> outputs) {
  LifecycleCompactionOutcome o;
  o.candidate = c;
  o.branch_outcome.candidate = c;
  // The removed refs are derived from the candidate, so inputs and overlaps come back out in the
  // object list without being repeated by each test.
  o.branch_outcome.removed_refs = c.removed_refs();
  // Each output gets index 0, so only its identity and level mean anything here.
  for (auto& identity : outputs) o.branch_outcome.output_refs.push_back(ref(std::move(identity), c.output_level));
  o.status = LifecycleCompactionStatus::InstalledOutputs;
  return o;
}

// Leaves the candidate empty, which is also what makes the trace message come back as nullopt.
LifecycleCompactionOutcome no_candidate() {
  LifecycleCompactionOutcome o;
  o.branch_outcome.no_candidate_reason = branch::BranchCompactionNoCandidate::TooFewTables;
  o.status = LifecycleCompactionStatus::NoCandidate;
  return o;
}

// A rewrite is expected to write as many bytes as it reads, so the first two facts are both the
// sum over all planned tables, and the promoted bytes are zero.
TEST(CompactionOutcomeTest, IoFactsCountOnlyTablesStillWhereThePlanSaw) {
  CompactionFixture f(4);
  f.add(0, 1, 5);
  f.add(0, 3, 8);
  f.add(1, 0, 9);
  auto request = f.request(BranchCompactionTarget::compact_l0());
  auto plan = branch::BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  ASSERT_TRUE(plan.candidate.has_value());
  ASSERT_EQ(plan.candidate->operation, BranchCompactionOperation::Rewrite);
  // The plan takes both level-0 tables as inputs and the level-1 table as overlap, so its bytes
  // are the sum of all three.
  const uint64_t all = f.bytes_of(0, 0) + f.bytes_of(0, 1) + f.bytes_of(1, 0);
  auto facts = LifecycleCompactionIoFacts::from_plan(f.state(), plan);
  EXPECT_EQ(facts, (LifecycleCompactionIoFacts{all, all, 0, plan.candidate->estimated_rows}));
  EXPECT_GT(facts.estimated_rows, 0u);

  // A reference whose table moved or changed is not counted.
  plan.candidate->overlap_refs[0].table_identity = "gone";
  // Level 0 holds two tables, so index 7 points at nothing. The overlap fails by identity and this
  // input by position, which leaves one input to be counted.
  plan.candidate->input_refs[0].index = 7;
  // The index is read from the plan because the order of the input refs is not assumed to match
  // the order in which the tables were added.
  const uint64_t input_index = plan.candidate->input_refs[1].index;
  EXPECT_EQ(LifecycleCompactionIoFacts::from_plan(f.state(), plan).input_bytes, f.bytes_of(0, input_index));

  // A plan that chose nothing gives default facts, not an error.
  plan.candidate.reset();
  EXPECT_EQ(LifecycleCompactionIoFacts::from_plan(f.state(), plan), LifecycleCompactionIoFacts{});
}

// A promotion only changes the level a table belongs to. Nothing is read or written, so its size
// is reported as promoted bytes and the estimated rows are zero.
TEST(CompactionOutcomeTest, IoFactsOfAPromotion) {
  CompactionFixture f(4);
  f.add(1, 0, 9);
  auto plan = branch::BranchCompactionPlanner(f.state())
                  .plan_branch_compaction(f.request(BranchCompactionTarget::compact_level(1, 0)))
                  .value();
  ASSERT_EQ(plan.candidate->operation, BranchCompactionOperation::MetadataPromotion);
  EXPECT_EQ(LifecycleCompactionIoFacts::from_plan(f.state(), plan),
            (LifecycleCompactionIoFacts{0, 0, f.bytes_of(1, 0), 0}));
}

TEST(CompactionOutcomeTest, MaintenanceConversion) {
  auto none = no_candidate().maintenance_outcome();
  EXPECT_EQ(none.kind, MaintenanceTaskKind::Compaction);
  EXPECT_TRUE(none.is_deferred());
  EXPECT_EQ(none.reason, "compaction has no candidate tables");
  // Units count installs and tasks count attempts, so an attempt that found nothing to do is 0
  // units of 1 task.
  EXPECT_EQ(none.unit_count, 0u);
  EXPECT_EQ(none.task_count, 1u);
  EXPECT_TRUE(none.objects.empty());

  const auto c = candidate({ref("a", 0), ref("b", 0, 1)}, {ref("c", 1)}, 1);
  auto in_memory = installed(c, {"x", "y"});
  in_memory.status = LifecycleCompactionStatus::Applied;
  auto applied = in_memory.maintenance_outcome();
  EXPECT_TRUE(applied.is_completed());
  EXPECT_FALSE(applied.reason.has_value());
  // One install is one unit however many tables it touched: here five objects still make one unit.
  EXPECT_EQ(applied.unit_count, 1u);
  // Nothing published: the branch outcome's outputs, then what it removed.
  EXPECT_EQ(applied.objects, (std::vector<std::string>{"x", "y", "a", "b", "c"}));
  EXPECT_EQ(applied.object_count, 5u);

  // Once object names were published and removed tables recorded, these lists take the place of
  // the branch outcome's own, so "x" no longer appears and "tables/o1" stands first.
  auto durable = installed(c, {"x"});
  durable.published_objects = {"tables/o1"};
  durable.removed_tables = {"a", "b", "c"};
  EXPECT_EQ(durable.maintenance_outcome().objects, (std::vector<std::string>{"tables/o1", "a", "b", "c"}));

  auto debt_in_memory = in_memory;
  // This status still carries the debt flag into the conversion but gives no reason, unlike
  // ManifestDebt, which the next test shows with a reason text.
  debt_in_memory.status = LifecycleCompactionStatus::AppliedManifestDebt;
  debt_in_memory.manifest_debt = true;
  auto converted = debt_in_memory.maintenance_outcome();
  EXPECT_TRUE(converted.is_completed());
  EXPECT_TRUE(converted.manifest_debt);
  EXPECT_FALSE(converted.reason.has_value());
}

TEST(CompactionOutcomeTest, ManifestDebtReplacesTheSourceAndRecordsHealthDebt) {
  auto outcome = installed(candidate({ref("a", 0)}, {}, 1), {"x"});
  // An earlier error is set first to prove that the publication error overwrites it.
  outcome.source_error = LifecycleError::maintenance_failed("earlier");
  const auto error = LifecycleError::table_manifest_publication_failed("manifest write failed");
  auto debt = LifecycleCompactionOutcome::manifest_debt_outcome(outcome, error);
  EXPECT_EQ(debt.status, LifecycleCompactionStatus::ManifestDebt);
  EXPECT_TRUE(debt.manifest_debt);
  EXPECT_EQ(debt.source_error, error);
  ASSERT_TRUE(debt.health_debt.has_value());
  // The count is asserted before faults()[0] is read, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(debt.health_debt->fault_count(), 1u);
  EXPECT_EQ(debt.health_debt->faults()[0].reason, "table rewrite publication needs recovery");
  EXPECT_EQ(debt.health_debt->faults()[0].kind, kFaultKindMaintenanceDebt);

  auto converted = debt.maintenance_outcome();
  // The tables are already installed, so the task counts as completed even though the manifest
  // still needs recovery. Reporting it as deferred would hide the install.
  EXPECT_TRUE(converted.is_completed());
  // This reason contains the word "manifest", while the health fault's reason above does not. They
  // are two separate texts and must not be merged.
  EXPECT_EQ(converted.reason, "table rewrite manifest publication needs recovery");
  EXPECT_TRUE(converted.manifest_debt);
  EXPECT_EQ(converted.source_error, error);
  EXPECT_EQ(converted.recovery_health, debt.health_debt);
  EXPECT_EQ(converted.fault_count, 1u);
}

TEST(CompactionOutcomeTest, TraceLine) {
  EXPECT_FALSE(compaction_trace_message(no_candidate()).has_value());
  auto outcome = installed(candidate({ref("a", 1), ref("b", 1, 1)}, {ref("c", 2)}, 2), {"x"});
  outcome.io_facts.input_bytes = 4096;
  // 12,999 microseconds prints as 12, so the milliseconds are cut off, not rounded to 13. The
  // level in the line is the output level 2, not the level 1 of the inputs.
  outcome.elapsed = std::chrono::microseconds(12'999);
  EXPECT_EQ(compaction_trace_message(outcome), "compact level=2 input=2 overlap=1 in_bytes=4096 ms=12 promo=false");
  // Only the outcome's own candidate is changed, not the copy inside branch_outcome, which shows
  // that the message reads the former.
  outcome.candidate->operation = BranchCompactionOperation::MetadataPromotion;
  EXPECT_EQ(compaction_trace_message(outcome), "compact level=2 input=2 overlap=1 in_bytes=4096 ms=12 promo=true");
}

TEST(CompactionDrainOutcomeTest, AccumulatesInstallsAndDeferrals) {
  LifecycleCompactionDrainOutcome drain;
  // Attempts are set by hand, and the conversion is expected to report them as task_count.
  drain.operations = 3;
  // A rewrite of level 0 into level 1, then a promotion of a level-2 table to level 3.
  auto first = installed(candidate({ref("a", 0), ref("b", 0, 1)}, {ref("c", 1)}, 1), {"x", "y"});
  // The promoted table keeps its identity, so "d" is both input and output and still has to appear
  // once in the objects.
  auto second = installed(candidate({ref("d", 2)}, {}, 3, BranchCompactionOperation::MetadataPromotion), {"d"});
  // This install is the first to carry an error, so the drain must keep "first" and ignore the
  // "later" of the third install.
  second = LifecycleCompactionOutcome::manifest_debt_outcome(second, LifecycleError::maintenance_failed("first"));
  auto third = installed(candidate({ref("x", 1)}, {ref("z", 0)}, 2), {"q"});
  third.source_error = LifecycleError::maintenance_failed("later");
  drain.record_install(first);
  drain.record_install(second);
  drain.record_install(third);
  EXPECT_EQ(drain.installs, 3u);
  EXPECT_EQ(drain.rewrites, 2u);
  EXPECT_EQ(drain.promotions, 1u);
  // Overlaps are left out of this count: 2 inputs, then 1, then 1 make 4. The outputs also come to
  // 2 + 1 + 1.
  EXPECT_EQ(drain.input_tables, 4u);
  EXPECT_EQ(drain.outcome_tables, 4u);
  EXPECT_EQ(drain.touched_levels, (std::vector<uint8_t>{0, 1, 2, 3}));
  // "x" was an output of the first and an input of the third: listed once.
  EXPECT_EQ(drain.objects, (std::vector<std::string>{"x", "y", "a", "b", "c", "d", "q", "z"}));
  EXPECT_TRUE(drain.manifest_debt);
  EXPECT_EQ(drain.source_error->reason(), "first");
  EXPECT_TRUE(drain.health_debt.has_value());

  auto completed = drain.maintenance_outcome();
  EXPECT_TRUE(completed.is_completed());
  EXPECT_EQ(completed.unit_count, 3u);
  EXPECT_EQ(completed.task_count, 3u);
  EXPECT_EQ(completed.objects, drain.objects);
  EXPECT_TRUE(completed.manifest_debt);
  // Only the second install brings health debt. The third has a plain source error, which adds no
  // fault.
  EXPECT_EQ(completed.fault_count, 1u);

  auto deferral = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, "flush pressure preempted compaction");
  deferral.retryable = true;
  // A deferral recorded after installs turns the whole drain into a deferral, yet the three
  // finished installs stay in unit_count so that the work done is not lost from the report.
  drain.record_deferred(deferral);
  EXPECT_TRUE(drain.retry);
  auto deferred = drain.maintenance_outcome();
  EXPECT_TRUE(deferred.is_deferred());
  EXPECT_EQ(deferred.reason, "flush pressure preempted compaction");
  EXPECT_TRUE(deferred.retryable);
  EXPECT_EQ(deferred.unit_count, 3u);
}

TEST(CompactionDrainOutcomeTest, NoInstallsIsADeferral) {
  LifecycleCompactionDrainOutcome drain;
  drain.operations = 1;
  branch::BranchSourceLayout layout;
  layout.level_zero_table_count = 2;
  // The layout is only stored for reporting; two level-0 tables in it do not make the drain count
  // as having done something.
  drain.with_final_source_layout(layout);
  EXPECT_EQ(drain.final_source_layout, layout);
  auto outcome = drain.maintenance_outcome();
  EXPECT_TRUE(outcome.is_deferred());
  EXPECT_EQ(outcome.reason, "compaction drain has no candidate tables");
  EXPECT_EQ(outcome.unit_count, 0u);
  EXPECT_EQ(outcome.task_count, 1u);
  EXPECT_FALSE(outcome.retryable);
}

TEST(MaterializationOutcomeTest, MaintenanceConversion) {
  LifecycleMaterializationOutcome none;
  none.status = LifecycleMaterializationStatus::NoInheritedLayer;
  auto deferred = none.maintenance_outcome();
  EXPECT_EQ(deferred.kind, MaintenanceTaskKind::Materialization);
  EXPECT_TRUE(deferred.is_deferred());
  EXPECT_EQ(deferred.reason, "materialization has no inherited layer");
  EXPECT_EQ(deferred.unit_count, 0u);
  EXPECT_TRUE(deferred.objects.empty());

  LifecycleMaterializationOutcome applied;
  // The branch outcome is optional and must be created before its tables can be filled in. The
  // status keeps its default, which converts as completed.
  applied.branch_outcome.emplace();
  applied.branch_outcome->installed_tables.push_back(table::TableIdentity::create("m-layer-0-table-0").value());
  auto completed = applied.maintenance_outcome();
  EXPECT_TRUE(completed.is_completed());
  EXPECT_EQ(completed.unit_count, 1u);
  EXPECT_EQ(completed.objects, (std::vector<std::string>{"m-layer-0-table-0"}));

  // As with compaction, published object names replace the identities of the installed tables.
  applied.published_objects = {"tables/obj"};
  EXPECT_EQ(applied.maintenance_outcome().objects, (std::vector<std::string>{"tables/obj"}));

  const auto error = LifecycleError::table_manifest_publication_failed("manifest write failed");
  auto debt = LifecycleMaterializationOutcome::manifest_debt_outcome(applied, error).maintenance_outcome();
  EXPECT_TRUE(debt.is_completed());
  EXPECT_EQ(debt.reason, "table rewrite manifest publication needs recovery");
  EXPECT_TRUE(debt.manifest_debt);
  EXPECT_EQ(debt.source_error, error);
  EXPECT_EQ(debt.recovery_health->faults()[0].reason, "table rewrite publication needs recovery");
}

}  // namespace
}  // namespace morvex::storage::lifecycle
