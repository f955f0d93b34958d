/*
 * Checks which tables a planner would compact, why it declines, and how it words its refusals.
 * Each test fills a fixture, builds a request for one target and plans it with a planner made on
 * the spot from the state as it then stands. Three outcomes are kept apart: an error for a
 * malformed request, a plan with a no_candidate_reason, and a plan with a candidate. The fixture
 * names tables t1, t2 and so on in the order they are added, whatever their level. The last tests
 * match finished candidates against a changed state and turn them into compact pointer updates.
 */
#include <gtest/gtest.h>

#include "branch_compaction_fixture.h"
#include "storage/branch/branch_compaction_planner.h"

namespace morvex::storage::branch {
namespace branch_compaction_planning_test {
namespace {

using test::CompactionFixture;
using Target = BranchCompactionTarget;

// Records a failure if the call succeeded, but lets the test run on. The second has_value() test
// is needed because EXPECT_FALSE does not return, and error() must not be read from a result that
// holds a value.
std::string error_text(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? std::string() : result.error().to_string();
}

// Fills in the branch id and makes the epochs and the fingerprint nonzero, nothing more. The
// fingerprint is a constant rather than one computed from the state, so this proof serves
// planning, where its presence matters, and not validation against a branch.
BranchCompactionPruningProof any_proof(const core::BranchId& id) {
  BranchCompactionPruningProof proof;
  proof.branch_id = id;
  proof.proof_epoch = 1;
  proof.recovery_health_epoch = 1;
  proof.branch_state_fingerprint = 1;
  return proof;
}

// Keeps the order of the refs, so the comparisons below check the planner's ordering as well as
// its choice of tables.
std::vector<std::string> identities(const std::vector<BranchTableRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.table_identity);
  return out;
}

TEST(BranchCompactionPlanningTest, RequestChecksRunInOrder) {
  CompactionFixture f;
  f.add(0, 1, 2);
  const auto prefix = std::string("branch compaction request is invalid: ");
  struct Case {
    std::function<void(BranchCompactionRequest&)> edit;
    std::string message;
  };
  // Most edits break two rules at once, and the expected message belongs to the one checked first.
  // The first case has both a foreign branch id and target_output_bytes of 0, and the branch id is
  // reported. Reordering the planner's checks therefore fails here even if each check still works
  // alone.
  const std::vector<Case> cases = {
      {[](auto& r) {
         r.branch_id = test::branch(0x22);
         r.target_output_bytes = 0;
       },
       prefix + "compaction request branch id must match branch state"},
      {[&](auto& r) { r.pruning_proof = any_proof(f.id()); },
       prefix + "branch compaction keep-all request must not carry a pruning proof"},
      {[](auto& r) { r.row_policy = BranchCompactionRowPolicy::ExpireTtl; },
       prefix + "branch compaction pruning requires an explicit retention proof"},
      {[](auto& r) {
         r.target_output_bytes = 0;
         r.max_output_tables = 0;
       },
       "table runtime operation failed: table configuration field target_output_bytes is invalid: must be nonzero"},
      {[](auto& r) {
         r.max_output_tables = 0;
         r.rows_per_block = 0;
       },
       "table runtime operation failed: table configuration field max_output_tables is invalid: must be nonzero"},
      {[](auto& r) { r.target_data_block_size = 0; },
       "table runtime operation failed: table configuration field target_data_block_size is invalid: must be nonzero"},
      {[](auto& r) { r.rows_per_block = 0; },
       "table runtime operation failed: table configuration field rows_per_block is invalid: must be nonzero"},
      {[](auto& r) { r.filter_bits_per_key = 0; },
       "table runtime operation failed: table configuration field filter_bits_per_key is invalid: must be nonzero"},
  };
  for (const auto& c : cases) {
    auto request = f.request(Target::merge_l0());
    c.edit(request);
    EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(request)), c.message);
  }
  // The loop above compares text; this part pins the typed reason that callers can branch on.
  // ASSERT stops the test before error() is read if the request was accepted.
  auto missing = f.request(Target::merge_l0());
  missing.row_policy = BranchCompactionRowPolicy::PruneVersions;
  auto refused = BranchCompactionPlanner(f.state()).plan_branch_compaction(missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().get_if<branch_error::InvalidCompaction>()->reason.kind(),
            BranchCompactionInvalidity::Kind::ProofMissing);
  // An absent filter setting is valid, while a present one of 0 is refused above. The result holds
  // a plan even though one level-zero table is too few for a merge, because having no candidate is
  // not an error.
  auto no_filter = f.request(Target::merge_l0());
  no_filter.filter_bits_per_key.reset();
  EXPECT_TRUE(BranchCompactionPlanner(f.state()).plan_branch_compaction(no_filter).has_value());
}

TEST(BranchCompactionPlanningTest, MergeL0TakesEveryLevelZeroTable) {
  CompactionFixture f;
  // Planned before any table exists, so an empty level zero is told apart from one with a single
  // table, which gives TooFewTables below.
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::merge_l0())).value();
  EXPECT_EQ(plan.no_candidate_reason, BranchCompactionNoCandidate::SourceLevelEmpty);
  f.add(0, 1, 3);
  plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::merge_l0())).value();
  EXPECT_FALSE(plan.candidate.has_value());
  EXPECT_EQ(plan.no_candidate_reason, BranchCompactionNoCandidate::TooFewTables);

  f.add(0, 2, 5);
  // This table covers keys 1 to 9, under both inputs. It stays out of overlap_refs because the
  // merge writes back to level zero, yet it lies below the output and so makes bottommost false.
  f.add(2, 1, 9);
  plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::merge_l0())).value();
  ASSERT_TRUE(plan.candidate.has_value());
  const auto& c = *plan.candidate;
  // Level zero lists the newest table first, so t2 has index 0 and t1 index 1. The row estimate is
  // 3 for keys 1 to 3 plus 4 for keys 2 to 5, which gives 7.
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(c.input_refs[1].index, 1u);
  EXPECT_TRUE(c.overlap_refs.empty());
  EXPECT_EQ(c.table_count, 2u);
  EXPECT_EQ(c.estimated_rows, 7u);
  EXPECT_EQ(c.operation, BranchCompactionOperation::Rewrite);
  EXPECT_FALSE(c.rewrite_reason.has_value());
  EXPECT_EQ(c.output_level, 0);
  EXPECT_FALSE(c.bottommost);
  EXPECT_FALSE(plan.no_candidate_reason.has_value());
  EXPECT_EQ(plan.target, Target::merge_l0());
}

TEST(BranchCompactionPlanningTest, CompactL0PromotesOrRewrites) {
  // With one level there is no level one to write to. The planner answers with a reason and no
  // error, even though level zero has a table.
  CompactionFixture one_level(1);
  one_level.add(0, 1, 2);
  EXPECT_EQ(BranchCompactionPlanner(one_level.state())
                .plan_branch_compaction(one_level.request(Target::compact_l0()))
                .value()
                .no_candidate_reason,
            BranchCompactionNoCandidate::NoTargetLevel);

  CompactionFixture f;
  EXPECT_EQ(BranchCompactionPlanner(f.state())
                .plan_branch_compaction(f.request(Target::compact_l0()))
                .value()
                .no_candidate_reason,
            BranchCompactionNoCandidate::SourceLevelEmpty);
  f.add(0, 1, 2);
  // The candidate is taken out of a temporary plan into a variable of its own, so it outlives the
  // plan and can be assigned again as the state grows.
  auto c =
      *BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_l0())).value().candidate;
  EXPECT_EQ(c.operation, BranchCompactionOperation::MetadataPromotion);
  EXPECT_EQ(c.table_count, 1u);
  EXPECT_FALSE(c.rewrite_reason.has_value());
  EXPECT_EQ(c.output_level, 1);
  EXPECT_TRUE(c.bottommost);

  // The same lone table as before, but a promotion moves the table without reading its rows, so a
  // policy that may drop rows has to force a rewrite. RowPolicy is the reason because nothing
  // overlaps yet.
  auto pruning = f.request(Target::compact_l0());
  pruning.row_policy = BranchCompactionRowPolicy::PruneVersions;
  pruning.pruning_proof = any_proof(f.id());
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(pruning).value().candidate;
  EXPECT_EQ(c.operation, BranchCompactionOperation::Rewrite);
  EXPECT_EQ(c.rewrite_reason, BranchCompactionRewriteReason::RowPolicy);

  f.add(1, 2, 4);   // overlaps
  f.add(1, 10, 12); // does not
  // Becomes t4, two levels below the output and inside its key range. It is neither an input nor
  // an overlap, so it does not count in the 2 tables or the 2 + 3 = 5 rows, but it ends the
  // bottommost status.
  f.add(3, 1, 1);
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_l0())).value().candidate;
  EXPECT_EQ(c.rewrite_reason, BranchCompactionRewriteReason::OverlappingTables);
  EXPECT_EQ(identities(c.overlap_refs), (std::vector<std::string>{"t2"}));
  EXPECT_EQ(c.table_count, 2u);
  EXPECT_EQ(c.estimated_rows, 5u);
  EXPECT_FALSE(c.bottommost);

  // Overlap is taken against the joint range of the inputs, not table by table. Keys 1 to 2 and 20
  // to 21 span 1 to 21, so t3 at 10 to 12 is now pulled in although neither input touches it.
  f.add(0, 20, 21);
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_l0())).value().candidate;
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t5", "t1"}));
  EXPECT_EQ(identities(c.overlap_refs), (std::vector<std::string>{"t2", "t3"}));
  EXPECT_EQ(c.rewrite_reason, BranchCompactionRewriteReason::OverlappingTables);
}

TEST(BranchCompactionPlanningTest, CompactL0BudgetCountsLevelOneBytesOnly) {
  CompactionFixture f;
  f.add(1, 1, 3);    // t1: under the oldest
  f.add(1, 10, 30);  // t2: under the second oldest as well
  f.add(0, 1, 2);    // t3, oldest
  f.add(0, 10, 11);  // t4
  f.add(0, 40, 41);  // t5, newest
  // Sizes are read from the fixture instead of being written as numbers, so the limits below stay
  // exact if the encoded table size changes.
  const uint64_t t1 = f.bytes_of(1, 0);
  const uint64_t t2 = f.bytes_of(1, 1);
  auto request = f.request(Target::compact_l0());

  // One byte short. Taking t4 after t3 would widen the range to 1 to 11 and bring in both
  // level-one tables, t1 + t2 bytes, so the selection stops at t3. The newer t5 is left out too,
  // though it overlaps nothing itself: inputs are added from the oldest on without skipping.
  request.level_zero_overlap_budget = t1 + t2 - 1;
  auto c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value().candidate;
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t3"}));
  EXPECT_EQ(identities(c.overlap_refs), (std::vector<std::string>{"t1"}));

  // A total equal to the budget is still allowed. Once t4 fits, t5 widens the range to 1 to 41
  // without adding level-one bytes, so it comes along. The inputs' own level-zero bytes are not
  // charged, or this budget would be too small.
  request.level_zero_overlap_budget = t1 + t2;
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value().candidate;
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t5", "t4", "t3"}));

  request.level_zero_overlap_budget = 0;  // the oldest is taken without a test
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value().candidate;
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t3"}));
}

TEST(BranchCompactionPlanningTest, CompactLevelWidensToACleanCut) {
  // The request names t1 alone, and the choice then grows until nothing is cut. t1 ends at 5 and
  // meets t5, whose end at 9 pulls in t2; t2 ends at 10 and meets t6, whose end at 15 pulls in t3.
  // t3 ends at 16, short of t4 at 30, so the growth stops.
  CompactionFixture f(5);
  f.add(1, 1, 5);    // t1
  f.add(1, 8, 10);   // t2
  f.add(1, 14, 16);  // t3
  f.add(1, 30, 31);  // t4
  f.add(2, 4, 9);    // t5: overlaps t1 and t2
  f.add(2, 10, 15);  // t6: overlaps t2 and t3
  f.add(2, 40, 41);
  // The plan is kept in a named variable because c below is a reference into it.
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_level(1, 0))).value();
  const auto& c = *plan.candidate;
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_EQ(identities(c.overlap_refs), (std::vector<std::string>{"t5", "t6"}));
  EXPECT_EQ(c.rewrite_reason, BranchCompactionRewriteReason::OverlappingTables);
  EXPECT_EQ(c.output_level, 2);
  EXPECT_EQ(c.table_count, 5u);
  EXPECT_EQ(c.estimated_rows, 5u + 3 + 3 + 6 + 6);
  EXPECT_TRUE(c.bottommost);

  // A lone table with nothing below is promoted.
  auto lone = *BranchCompactionPlanner(f.state())
                   .plan_branch_compaction(f.request(Target::compact_level(1, 3)))
                   .value()
                   .candidate;
  // Index 3 is t4 with keys 30 to 31. The level-two tables end at 15 or start at 40, so there is
  // nothing to merge with and no wider cut to take.
  EXPECT_EQ(lone.operation, BranchCompactionOperation::MetadataPromotion);
  EXPECT_EQ(identities(lone.input_refs), (std::vector<std::string>{"t4"}));
  EXPECT_TRUE(lone.overlap_refs.empty());
}

TEST(BranchCompactionPlanningTest, CompactLevelRewritesOverHeavyGrandparents) {
  CompactionFixture f(4);
  // Level two, where the output goes, is left empty, so this lone table would be promoted if not
  // for the two level-three tables that its range of 10 to 20 touches.
  f.add(1, 10, 20);  // the input
  f.add(3, 1, 12);
  f.add(3, 13, 25);
  const uint64_t grandparent = f.bytes_of(3, 0) + f.bytes_of(3, 1);
  auto request = f.request(Target::compact_level(1, 0));
  // The limit is ten times the target output size. If the two tables below took 1001 bytes, the
  // target would be 91 and the limit 910, which they exceed, so the input is rewritten.
  request.target_output_bytes = grandparent / 11;
  // Checks the setup, not the planner: the test stops here if table sizes change so that the input
  // no longer exceeds one target output.
  ASSERT_GT(f.bytes_of(1, 0), request.target_output_bytes);
  auto c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value().candidate;
  EXPECT_EQ(c.operation, BranchCompactionOperation::Rewrite);
  EXPECT_EQ(c.rewrite_reason, BranchCompactionRewriteReason::GrandparentOverlap);
  EXPECT_FALSE(c.bottommost);

  // Division rounded up, so that ten times the target is at least the overlapping bytes. With 1001
  // bytes the target is 101 and the limit 1010, and promotion is allowed again.
  request.target_output_bytes = (grandparent + 9) / 10;
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value().candidate;
  EXPECT_EQ(c.operation, BranchCompactionOperation::MetadataPromotion);

  request.target_output_bytes = UINT64_MAX / 5;  // ten times overflows: the reason does not apply
  c = *BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value().candidate;
  EXPECT_EQ(c.operation, BranchCompactionOperation::MetadataPromotion);
}

TEST(BranchCompactionPlanningTest, CompactLevelRefusals) {
  CompactionFixture f(3);
  f.add(1, 1, 2);
  f.add(2, 1, 2);
  const std::string prefix = "branch compaction request is invalid: ";
  EXPECT_EQ(
      error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_level(0, 0)))),
      prefix + "level-zero compaction requests must use CompactL0");
  EXPECT_EQ(
      error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_level(3, 0)))),
      prefix + "compaction level is outside configured level count");
  EXPECT_EQ(
      error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_level(1, 1)))),
      prefix + "compaction table index is outside requested level");
  // Level two is the last of three levels. The address is valid, so this is a plan without a
  // candidate, unlike the three refusals above.
  EXPECT_EQ(BranchCompactionPlanner(f.state())
                .plan_branch_compaction(f.request(Target::compact_level(2, 0)))
                .value()
                .no_candidate_reason,
            BranchCompactionNoCandidate::NoTargetLevel);
  // Index 7 does not exist, yet the empty level is reported and not the index: emptiness is tested
  // first. In the filled level above, a bad index is an error.
  CompactionFixture empty(3);
  EXPECT_EQ(BranchCompactionPlanner(empty.state())
                .plan_branch_compaction(empty.request(Target::compact_level(1, 7)))
                .value()
                .no_candidate_reason,
            BranchCompactionNoCandidate::SourceLevelEmpty);
}

TEST(BranchCompactionPlanningTest, BottommostRun) {
  CompactionFixture f(3);
  f.add(1, 1, 2);
  const std::string prefix = "branch compaction request is invalid: ";
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(
                f.request(Target::compact_bottommost_run(0, 0, 2)))),
            prefix + "bottommost compaction requests must target a nonzero level");
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(
                f.request(Target::compact_bottommost_run(3, 0, 2)))),
            prefix + "bottommost compaction level is outside configured level count");
  // Three levels make level two the final one. Level one is refused even though it holds the
  // lowest table at this point, so the level count decides and not where the data lies.
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(
                f.request(Target::compact_bottommost_run(1, 0, 2)))),
            prefix + "bottommost compaction must target the final configured level");
  EXPECT_EQ(BranchCompactionPlanner(f.state())
                .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 0, 2)))
                .value()
                .no_candidate_reason,
            BranchCompactionNoCandidate::SourceLevelEmpty);
  f.add(2, 1, 2);
  f.add(2, 3, 4);
  f.add(2, 5, 9);
  // The arguments are level, first index and table count. A run of one table has nothing to be
  // joined with, which gives a reason and not an error.
  EXPECT_EQ(BranchCompactionPlanner(f.state())
                .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 0, 1)))
                .value()
                .no_candidate_reason,
            BranchCompactionNoCandidate::TooFewTables);
  // The start plus the count is checked for overflow before it is compared with the level.
  // UINT64_MAX + 2 would wrap to 1, which looks like an end well inside a level of three tables.
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(
                f.request(Target::compact_bottommost_run(2, UINT64_MAX, 2)))),
            prefix + "bottommost compaction input range overflowed");
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).plan_branch_compaction(
                f.request(Target::compact_bottommost_run(2, 2, 2)))),
            prefix + "bottommost compaction input range is outside requested level");
  // Indexes 1 and 2 are t3 and t4, as t1 went to level one. The output stays on level two, so the
  // run replaces its own tables, and the estimate is 2 + 5 = 7 rows.
  auto c = *BranchCompactionPlanner(f.state())
                .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 1, 2)))
                .value()
                .candidate;
  EXPECT_EQ(identities(c.input_refs), (std::vector<std::string>{"t3", "t4"}));
  EXPECT_EQ(c.rewrite_reason, BranchCompactionRewriteReason::MultipleInputs);
  EXPECT_EQ(c.output_level, 2);
  EXPECT_TRUE(c.bottommost);
  EXPECT_EQ(c.estimated_rows, 7u);
}

TEST(BranchCompactionPlanningTest, ReferenceQueries) {
  CompactionFixture f(3);
  f.add(1, 3, 5);
  f.add(1, 9, 12);
  f.add(2, 5, 9);
  auto refs = BranchCompactionPlanner(f.state()).table_refs_at_level(1, 0, 2).value();
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).table_refs_at_level(1, 1, 3)),
            "branch compaction request is invalid: compaction table index must exist");
  EXPECT_EQ(BranchCompactionPlanner(f.state()).table_ref_row_count(f.id(), refs).value(), 7u);
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).table_ref_row_count(test::branch(0x22), refs)),
            "branch compaction request is invalid: compaction table ref must exist");
  // The span runs from the first key of the first table to the last key of the last one, gap
  // included. No refs means no range, and that is an error instead of an empty span.
  auto span = BranchCompactionPlanner(f.state()).table_refs_physical_key_span(f.id(), refs).value();
  EXPECT_EQ(span.first, f.state().levels()[1][0].first_physical_key());
  EXPECT_EQ(span.second, f.state().levels()[1][1].last_physical_key());
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).table_refs_physical_key_span(f.id(), {})),
            "branch compaction request is invalid: compaction input range must contain at least one table");
  EXPECT_EQ(identities(BranchCompactionPlanner(f.state()).overlapping_refs_for_input_range(refs, 2).value()),
            (std::vector<std::string>{"t3"}));
  EXPECT_EQ(BranchCompactionPlanner(f.state()).overlapping_table_bytes_for_input_range(refs, 2), f.bytes_of(2, 0));
  // Level three does not exist here, and the byte count is then 0. The output-range query at the
  // end of this test treats a missing level as an error instead.
  EXPECT_EQ(BranchCompactionPlanner(f.state()).overlapping_table_bytes_for_input_range(refs, 3), 0u);
  // Both identities are changed, so neither ref resolves to a table. With no key range left the
  // query returns an empty list, not an error, so an empty answer alone does not show that the
  // refs are current.
  auto stale = refs;
  stale[0].table_identity = "gone";
  stale[1].table_identity = "gone";
  EXPECT_TRUE(BranchCompactionPlanner(f.state()).overlapping_refs_for_input_range(stale, 2).value().empty());

  CompactionFixture one(1);
  one.add(0, 1, 1);
  EXPECT_EQ(error_text(BranchCompactionPlanner(one.state())
                           .overlapping_refs_for_output_range(
                               BranchCompactionPlanner(one.state()).table_refs_at_level(0, 0, 1).value())),
            "branch compaction request is invalid: compaction target level must exist");
}

TEST(BranchCompactionPlanningTest, CandidateResolutionRebasesOnlyCompactL0Inputs) {
  CompactionFixture f;
  f.add(0, 1, 3);
  f.add(0, 2, 4);
  auto to_level_one =
      *BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::compact_l0())).value().candidate;
  auto merge =
      *BranchCompactionPlanner(f.state()).plan_branch_compaction(f.request(Target::merge_l0())).value().candidate;
  EXPECT_TRUE(BranchCompactionPlanner(f.state()).require_candidate_current(to_level_one).has_value());
  f.add(0, 7, 8);  // a flush lands: the older tables move back one place
  EXPECT_TRUE(BranchCompactionPlanner(f.state()).require_candidate_current(to_level_one).has_value());
  // Input 0 was planned at index 0 and is now found at index 1, behind the new table. Comparing
  // addresses shows that the lookup returns the table in the state, not a copy.
  EXPECT_EQ(BranchCompactionPlanner(f.state()).table_for_candidate_ref(to_level_one, to_level_one.input_refs[0]),
            &f.state().levels()[0][1]);
  // The merge candidate has the same two inputs as the one above, but its positions must still
  // match exactly, so the new table at the front makes it stale.
  auto stale = BranchCompactionPlanner(f.state()).require_candidate_current(merge);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().to_string(),
            "branch compaction request is invalid: compaction candidate superseded by concurrent maintenance");
  EXPECT_EQ(stale.error().get_if<branch_error::InvalidCompaction>()->reason.kind(),
            BranchCompactionInvalidity::Kind::StaleCandidate);

  auto other = to_level_one;
  other.branch_id = test::branch(0x22);
  EXPECT_EQ(error_text(BranchCompactionPlanner(f.state()).require_candidate_current(other)),
            "branch compaction request is invalid: compaction candidate branch must match branch state");
  // Changing the source of one ref is enough to refuse a candidate that resolved a moment ago, so
  // finding a table by rebasing also depends on where the ref says it came from.
  auto materialized = to_level_one;
  materialized.input_refs[0].source = BranchTableRefSource::OwnedMaterialized;
  EXPECT_FALSE(BranchCompactionPlanner(f.state()).require_candidate_current(materialized).has_value());
}

TEST(BranchCompactionPlanningTest, CompactPointerFollowsLevelCompactionsOnly) {
  CompactionFixture f(4);
  f.add(1, 1, 3);
  f.add(1, 6, 9);
  f.add(2, 2, 7);
  // Asking for t1 selects t2 as well: t1 meets keys 2 to 7 on level two, and that range reaches
  // into t2 at 6 to 9. The pointer must therefore land on the last key of t2, past all that was
  // compacted.
  auto c = *BranchCompactionPlanner(f.state())
                .plan_branch_compaction(f.request(Target::compact_level(1, 0)))
                .value()
                .candidate;
  auto update = BranchCompactionPlanner(f.state()).next_compact_pointer_after_success(
      BranchCompactionTargetKind::CompactLevel, 1, c);
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->level, 1);
  EXPECT_EQ(update->key, f.state().levels()[1][1].last_physical_key());
  EXPECT_FALSE(BranchCompactionPlanner(f.state())
                   .next_compact_pointer_after_success(BranchCompactionTargetKind::CompactL0, 1, c)
                   .has_value());
  // The candidate's inputs are on level one, so a claim that level two was compacted yields no
  // update.
  EXPECT_FALSE(BranchCompactionPlanner(f.state())
                   .next_compact_pointer_after_success(BranchCompactionTargetKind::CompactLevel, 2, c)
                   .has_value());

  BranchCompactPointers pointers(4);
  advance_compact_pointer(pointers, update);
  EXPECT_EQ(pointers[1], update->key);
  // Level 4 is past the four entries 0 to 3. The update is ignored and the list does not grow.
  advance_compact_pointer(pointers, BranchCompactPointerUpdate{4, update->key});
  EXPECT_EQ(pointers.size(), 4u);
  // A stored key is simply replaced by the next update for its level.
  advance_compact_pointer(pointers, BranchCompactPointerUpdate{1, table::TablePhysicalKeyBytes({1, 2})});
  EXPECT_EQ(pointers[1], table::TablePhysicalKeyBytes({1, 2}));
}

}  // namespace
}  // namespace branch_compaction_planning_test
}  // namespace morvex::storage::branch
