/*
 * Runs compactions from plan to installed tables and checks the branch state that results. A
 * planner picks a candidate for a request, a builder turns it into artifacts and then into branch
 * tables, and an installer swaps those tables for the inputs. Some tests let the installer do the
 * build itself; others build first, at times on a clone, and install the prepared outputs later.
 * Tables are named "t1", "t2" and so on in the order a fixture adds them, and the identity checks
 * rely on that numbering.
 */
#include "storage/branch/branch_compaction_install.h"

#include <gtest/gtest.h>

#include "branch_compaction_fixture.h"
#include "storage/branch/branch_compaction_builder.h"
#include "storage/branch/branch_compaction_levels.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/branch/branch_compaction_pruning_fingerprint.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::branch {
namespace {

using test::CompactionFixture;
using Target = BranchCompactionTarget;

// Gives the error's text, or an empty string after a recorded failure when the call succeeded, so
// that error() is not called on a result holding a value.
std::string error_text(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? std::string() : result.error().to_string();
}

const std::string kInvalid = "branch compaction request is invalid: ";

// Every row the branch's own tables hold, level by level, table by table.
std::vector<StorageRow> table_rows(const BranchLocalState& state) {
  std::vector<StorageRow> out;
  for (const auto& level : state.levels()) {
    for (const auto& table : level) {
      const table::TableRowSpan rows = table.reader().rows().value();
      for (const auto& row : rows) out.push_back(row.row());
    }
  }
  // Sorting removes the effect of which table or level holds a row, so the lists from before and
  // after a compaction can be compared directly.
  sort_rows_in_table_order(out);
  return out;
}

// Identities come back in stored order, so comparisons with this list check positions as well as
// membership.
std::vector<std::string> level_identities(const BranchLocalState& state, size_t level) {
  std::vector<std::string> out;
  for (const auto& t : state.levels()[level]) out.push_back(t.identity());
  return out;
}

TEST(BranchCompactionInstallTest, CompactL0RewriteReplacesInputsAndOverlaps) {
  CompactionFixture f;
  f.add(1, 1, 5);
  f.add(1, 20, 25);
  // The level-0 tables cover k003 to k008 and k004 to k006. They overlap "t1" (k001 to k005) but
  // not "t2" (k020 to k025), so "t2" has to stay untouched.
  f.add(0, 3, 8, 2);
  f.add(0, 4, 6, 3);
  const auto before = table_rows(f.state());
  auto request = f.request(Target::compact_l0());
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  auto outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_plan(request, plan).value();

  EXPECT_TRUE(f.state().levels()[0].empty());
  EXPECT_EQ(table_rows(f.state()), before);
  EXPECT_TRUE(validate_compaction_levels(f.state().levels()).has_value());
  EXPECT_EQ(outcome.removed_refs, plan.candidate->removed_refs());
  EXPECT_EQ(outcome.candidate, plan.candidate);
  ASSERT_TRUE(outcome.report.has_value());
  // One term per table read: 5 rows from "t1", 6 from "t3" and 3 from "t4". The tables use
  // versions 1, 2 and 3, so no two rows are the same and all 14 are written.
  EXPECT_EQ(outcome.report->rows_written, 5u + 6 + 3);
  EXPECT_EQ(outcome.branch_id, f.id());
  EXPECT_FALSE(outcome.no_candidate_reason.has_value());
  ASSERT_EQ(outcome.output_refs.size(), 1u);
  EXPECT_EQ(outcome.output_refs[0].level, 1);
  // The output covers k001 to k008 and must stand before "t2", since a level below 0 is kept in
  // key order.
  EXPECT_EQ(level_identities(f.state(), 1), (std::vector<std::string>{outcome.output_refs[0].table_identity, "t2"}));
  EXPECT_EQ(outcome.output_refs[0].table_identity.rfind("out-", 0), 0u);
  // Emptying level 0 sets no compact pointer for it, unlike the level compactions in the next
  // test.
  EXPECT_EQ(f.state().own_tables().compact_pointers()[0], std::nullopt);
  EXPECT_EQ(f.state().own_tables().table_count(), 2u);
}

TEST(BranchCompactionInstallTest, CompactLevelAdvancesTheCompactPointer) {
  CompactionFixture f;
  f.add(1, 1, 3, 2);
  f.add(1, 10, 12, 2);
  f.add(2, 2, 4, 1);
  auto request = f.request(Target::compact_level(1, 0));
  // The key is copied before the install, because the table it comes from is gone from level 1
  // afterwards.
  const auto expected = f.state().levels()[1][0].last_physical_key();
  auto outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_plan(
      request, BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(f.state().own_tables().compact_pointers()[1], expected);
  EXPECT_EQ(level_identities(f.state(), 1), (std::vector<std::string>{"t2"}));
  // The input k001 to k003 overlaps k002 to k004 on level 2, so both are rewritten into a single
  // table there.
  EXPECT_EQ(f.state().levels()[2].size(), 1u);

  // A promotion of the lone table also counts as a level compaction.
  auto lone = f.request(Target::compact_level(1, 0));
  // "t2" has moved up to index 0. Its range k010 to k012 meets nothing on level 2, so the table
  // can be moved without being rewritten.
  const auto promoted_key = f.state().levels()[1][0].last_physical_key();
  auto promoted =
      BranchCompactionInstaller(f.state())
          .install_branch_compaction_plan(lone, BranchCompactionPlanner(f.state()).plan_branch_compaction(lone).value())
          .value();
  // A promotion writes no rows and so has no report; the table keeps its identity, and only its
  // level changes.
  EXPECT_FALSE(promoted.report.has_value());
  EXPECT_EQ(promoted.output_refs[0].table_identity, "t2");
  EXPECT_EQ(f.state().own_tables().compact_pointers()[1], promoted_key);
  EXPECT_EQ(f.state().levels()[2].back().identity(), "t2");
  EXPECT_EQ(f.state().levels()[2].back().level(), 2);
}

TEST(BranchCompactionInstallTest, NoCandidateOutcomeCarriesReasonAndFlushCount) {
  CompactionFixture f;
  ASSERT_TRUE(f.state().append_committed_row(test::row(test::pkey("a"), 1)).has_value());
  f.state().rotate_active();
  // The flush is done by hand: the frozen memtable is built into a table, wrapped as a level-0
  // branch table, and swapped in for the frozen memtable. That last step raises the flush count to
  // 1.
  auto built = table::ImmutableTableBuilder{}.build_from_frozen(table::TableIdentity::create("flushed").value(),
                                                                f.state().frozen()[0]);
  auto tables =
      BranchCompactionBuilder(f.state()).compaction_output_tables({std::move(built).value()}, 0, std::nullopt).value();
  ASSERT_TRUE(
      BranchLevelZeroInstaller(f.state()).replace_frozen_with_level_zero_table(0, std::move(tables[0])).has_value());
  EXPECT_EQ(f.state().memtables().flush_count(), 1u);
  auto request = f.request(Target::merge_l0());
  auto outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_plan(
      request, BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value());
  ASSERT_TRUE(outcome.has_value());
  // One level-0 table is not enough for a merge. The install still succeeds, and its outcome gives
  // the reason and the flush count, with no refs, candidate or report.
  EXPECT_EQ(outcome->no_candidate_reason, BranchCompactionNoCandidate::TooFewTables);
  EXPECT_EQ(outcome->flush_count, 1u);
  EXPECT_TRUE(outcome->output_refs.empty() && outcome->removed_refs.empty());
  EXPECT_FALSE(outcome->candidate.has_value() || outcome->report.has_value());
}

TEST(BranchCompactionInstallTest, CompactL0BuiltOnACopySurvivesAFlush) {
  CompactionFixture f;
  f.add(0, 1, 4);
  f.add(0, 3, 6, 2);
  auto request = f.request(Target::compact_l0());
  // Planning and building use the clone, so the live state is free to change before the install.
  BranchLocalState copy = f.state().clone();
  auto plan = BranchCompactionPlanner(copy).plan_branch_compaction(request).value();
  auto prepared = BranchCompactionBuilder(copy).prepare_branch_compaction_plan(request, plan).value().value();
  // The output level must be the candidate's. Compacting level 0 writes to level 1, hence the 1
  // here.
  auto outputs =
      BranchCompactionBuilder(copy).compaction_output_tables(std::move(prepared.artifacts), 1, std::nullopt).value();

  f.add(0, 2, 2, 9);  // lands in front while the build ran
  auto outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(
      request, plan, std::move(outputs), prepared.report);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // The new table shifts the inputs from positions 0 and 1 to 1 and 2. The install still finds and
  // removes them, and leaves "t3", which the plan did not cover.
  EXPECT_EQ(level_identities(f.state(), 0), (std::vector<std::string>{"t3"}));
  EXPECT_EQ(f.state().levels()[1].size(), 1u);
  // 4 rows from each input: k003 and k004 are in both, but at versions 1 and 2, so neither copy
  // replaces the other.
  EXPECT_EQ(f.state().levels()[1][0].row_count(), 8u);
}

TEST(BranchCompactionInstallTest, MergeL0OutputsTakeTheNewestInputsPlace) {
  CompactionFixture f;
  f.add(0, 1, 4);
  f.add(0, 3, 6, 2);
  auto request = f.request(Target::merge_l0());
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  // The clone is taken before the install, so it still holds both inputs and the same plan can be
  // tried on it later.
  BranchLocalState copy = f.state().clone();
  auto outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_plan(request, plan).value();
  EXPECT_EQ(level_identities(f.state(), 0), (std::vector<std::string>{outcome.output_refs[0].table_identity}));
  EXPECT_EQ(f.state().levels()[0][0].row_count(), 8u);

  // The same plan on a state where a flush landed is stale: level-0 inputs of
  // a merge into level 0 are not searched for at other positions.
  auto prepared = BranchCompactionBuilder(copy).prepare_branch_compaction_plan(request, plan).value().value();
  auto outputs =
      BranchCompactionBuilder(copy).compaction_output_tables(std::move(prepared.artifacts), 0, std::nullopt).value();
  auto fresh = test::owned_table(f.id(), "fresh", test::key_rows(CompactionFixture::kFill, 9, 9, 9, 1000), 0);
  // Putting a table in front moves the planned inputs from positions 0 and 1 to 1 and 2, which is
  // enough to make this merge stale.
  BranchPlacements(copy).insert_own_table(0, 0, std::move(fresh));
  EXPECT_EQ(error_text(BranchCompactionInstaller(copy).install_branch_compaction_prepared_plan(
                request, plan, std::move(outputs), prepared.report)),
            kInvalid + "compaction candidate superseded by concurrent maintenance");
}

TEST(BranchCompactionInstallTest, RefusedInstallsChangeNothing) {
  CompactionFixture f(4);
  f.add(1, 1, 3, 2);
  f.add(1, 10, 12, 2);
  f.add(2, 2, 4, 1);
  auto request = f.request(Target::compact_level(1, 0));
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  // The first value() unwraps the result and the second the optional, which is empty when the plan
  // needs no build.
  auto prepared = BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(request, plan).value().value();
  const auto layout = f.state().layout();
  const auto fingerprint = branch_pruning_fingerprint(f.state());
  // Artifacts are taken by value, so one prepared build can supply the outputs for several
  // attempts.
  auto outputs_of = [&](std::vector<table::BuiltTableArtifact> artifacts, BranchLevel level) {
    return BranchCompactionBuilder(f.state())
        .compaction_output_tables(std::move(artifacts), level, std::nullopt)
        .value();
  };
  // A refused install must leave both the table layout and the pruning fingerprint as they were,
  // so each attempt starts from the same state.
  auto unchanged = [&] {
    EXPECT_EQ(f.state().layout(), layout);
    EXPECT_EQ(branch_pruning_fingerprint(f.state()), fingerprint);
  };

  // Wrong level.
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(request, plan,
                                                                        outputs_of(prepared.artifacts, 1), prepared.report)),
            kInvalid + "prepared compaction output level must match candidate");
  unchanged();
  // Two outputs with one identity.
  auto twice = prepared.artifacts;
  // Both copies also cover the same keys. The message names the identity, so that check comes
  // before the one for overlapping ranges.
  twice.push_back(prepared.artifacts[0]);
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(
                request, plan, outputs_of(twice, 2), prepared.report)),
            kInvalid + "compaction output identities must be unique");
  unchanged();
  // An identity the branch still reaches.
  auto taken = test::owned_table(f.id(), "t2", test::key_rows(CompactionFixture::kFill, 1, 3, 1, 1000), 2);
  std::vector<BranchOwnedTable> colliding{taken};
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(
                request, plan, colliding, prepared.report)),
            kInvalid + "compaction output identity must not collide with existing reachable table");
  unchanged();
  // An output reaching into the next table of the output level.
  f.add(2, 6, 8);
  const auto layout_with_next = f.state().layout();
  auto wide = test::owned_table(f.id(), "wide", test::key_rows(CompactionFixture::kFill, 1, 6, 1, 1000), 2);
  std::vector<BranchOwnedTable> overlapping{wide};
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(
                request, plan, overlapping, prepared.report)),
            kInvalid + "compaction output leaves overlapping nonzero-level physical key ranges");
  EXPECT_EQ(f.state().layout(), layout_with_next);
  // The inputs are still on level 1 as well, so the overlap was found before the removal took
  // effect on the state.
  EXPECT_EQ(level_identities(f.state(), 1), (std::vector<std::string>{"t1", "t2"}));
  // A plan of another kind.
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(
                f.request(Target::compact_l0()), plan, {}, prepared.report)),
            kInvalid + "compaction plan must match request branch and kind");
  // The kind and level are the same and only the table index differs, 1 instead of 0. The whole
  // target has to match, not just its kind.
  auto other_index = f.request(Target::compact_level(1, 1));
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_prepared_plan(
                other_index, plan, {}, prepared.report)),
            kInvalid + "compaction plan must match request branch and kind");
}

TEST(BranchCompactionInstallTest, PromotionRefusals) {
  CompactionFixture f(4);
  f.add(0, 1, 3);
  auto request = f.request(Target::compact_l0());
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  // A lone level-0 table with nothing beneath it is moved to level 1 rather than rewritten.
  ASSERT_EQ(plan.candidate->operation, BranchCompactionOperation::MetadataPromotion);
  // For a promotion the builder succeeds with an empty optional: there is nothing to build, which
  // is not an error.
  EXPECT_FALSE(BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(request, plan).value().has_value());

  auto pruning = request;
  // Pruning drops rows while a table is rewritten, and a promotion rewrites none. Builder and
  // installer each refuse the combination, and they do so with an otherwise default proof.
  pruning.row_policy = BranchCompactionRowPolicy::PruneVersions;
  pruning.pruning_proof = BranchCompactionPruningProof{};
  EXPECT_EQ(error_text(BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(pruning, plan)),
            kInvalid + "metadata promotion cannot apply row-retention pruning");
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_plan(pruning, plan)),
            kInvalid + "metadata promotion cannot apply row-retention pruning");

  auto two_levels = plan;
  // The input is on level 0, so the only valid output level is 1; 2 would skip a level.
  two_levels.candidate->output_level = 2;
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_plan(request, two_levels)),
            kInvalid + "metadata promotion must move one level forward");
  auto with_overlap = plan;
  // The input is listed a second time as an overlap. A promotion has no rewrite in which to merge
  // an overlapping table, so the list must be empty.
  with_overlap.candidate->overlap_refs.push_back(plan.candidate->input_refs[0]);
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_plan(request, with_overlap)),
            kInvalid + "metadata promotion requires one input table and no overlap tables");
  auto rewrite = *plan.candidate;
  rewrite.operation = BranchCompactionOperation::Rewrite;
  EXPECT_EQ(error_text(BranchCompactionBuilder(f.state()).promoted_compaction_table(rewrite)),
            kInvalid + "metadata promotion candidate must use metadata promotion operation");

  // The same identity still reachable elsewhere after the input left.
  BranchPlacements(f.state()).append_own_table(
      3, test::owned_table(f.id(), "t1", test::key_rows(CompactionFixture::kFill, 40, 41, 1, 1000), 3));
  // Taken after the second "t1" was placed on level 3. A promoted table keeps its name, so that
  // name may not be in use anywhere once the input has left level 0.
  const auto layout = f.state().layout();
  EXPECT_EQ(error_text(BranchCompactionInstaller(f.state()).install_branch_compaction_plan(request, plan)),
            kInvalid + "metadata promotion identity must not remain reachable after input removal");
  EXPECT_EQ(f.state().layout(), layout);
}

TEST(BranchCompactionInstallTest, PruningRecordsFloorsOnlyWhenRowsWereDropped) {
  CompactionFixture f(3);
  const auto k = [](const char* key) { return test::pkey(key, "default", 0x20, CompactionFixture::kFill); };
  f.add_rows(2, {test::row(k("a"), 4, "new", 40), test::row(k("a"), 2, "old", 20), test::row(k("b"), 3, "b", 30)});
  f.add_rows(2, {test::row(k("c"), 1, "c", 10)});
  // The target names level 2, starting at index 0 and spanning two tables. With three levels, that
  // is the last one.
  auto request = f.request(Target::compact_bottommost_run(2, 0, 2));
  request.row_policy = BranchCompactionRowPolicy::PruneVersions;
  auto proof = BranchCompactionPruningProof{};
  proof.branch_id = f.id();
  proof.proof_epoch = proof.recovery_health_epoch = 1;
  proof.visible_version = 4;
  proof.retained_version_floor = 2;  // nothing below a kept value under the floor
  proof.retained_timestamp_floor = 50;
  proof.no_readable_inherited_layers = proof.candidate_tables_not_shared = true;
  proof.recovery_health = 1;
  // The proof is tied to the state it was made for, so the fingerprint is taken after the tables
  // have been added.
  proof.branch_state_fingerprint = branch_pruning_fingerprint(f.state());
  request.pruning_proof = proof;
  auto outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_plan(
      request, BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  // With the floor at 2, "a"@4, "a"@2 and "b"@3 are not below it, and "c"@1 is the only version of
  // its key. Nothing is dropped, so no history floor is recorded and the timestamp coverage stays
  // complete.
  EXPECT_EQ(outcome->report->rows_dropped, 0u);
  EXPECT_EQ(f.state().history().retained_history_floor(), std::nullopt);
  EXPECT_EQ(f.state().history().timestamp_coverage(), BranchTimestampCoverage::complete_from_birth());

  // Floor 4: "a"@2 lies under "a"@... no: "a"@4 is at the floor and stays; "a"@2
  // is below it but is the newest value there, so it stays as well.
  proof.retained_version_floor = 4;
  // Both "d" rows are below floor 4. "d"@3 is the newest of them and stays; "d"@1 lies under it
  // and is the one row dropped.
  f.add_rows(2, {test::row(k("d"), 3, "d3", 30), test::row(k("d"), 1, "d1", 10)});
  // The first install and the added table have both changed the state, so the proof needs a new
  // fingerprint.
  proof.branch_state_fingerprint = branch_pruning_fingerprint(f.state());
  request.target = Target::compact_bottommost_run(2, 0, 2);
  request.pruning_proof = proof;
  outcome = BranchCompactionInstaller(f.state()).install_branch_compaction_plan(
      request, BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->report->rows_dropped, 1u);
  // Once a row is gone, older reads may be incomplete. The floors from the proof, version 4 and
  // timestamp 50, are therefore recorded on the branch.
  EXPECT_EQ(f.state().history().retained_history_floor(), core::CommitVersion(4));
  EXPECT_EQ(f.state().history().timestamp_coverage(), BranchTimestampCoverage::retained_from(core::Timestamp(50)));
  std::vector<std::string> values;
  for (const auto& row : table_rows(f.state())) values.emplace_back(row.value.begin(), row.value.end());
  EXPECT_EQ(values, (std::vector<std::string>{"new", "old", "b", "c", "d3"}));
}

TEST(BranchCompactionInstallTest, SubcompactionRanges) {
  CompactionFixture f(3);
  f.add(2, 1, 3);
  f.add(2, 4, 6);
  auto candidate = *BranchCompactionPlanner(f.state())
                        .plan_branch_compaction(f.request(Target::compact_bottommost_run(2, 0, 2)))
                        .value()
                        .candidate;
  const uint64_t a = f.bytes_of(2, 0);
  const uint64_t b = f.bytes_of(2, 1);
  // The step arithmetic further down relies on the two tables being equally large.
  ASSERT_EQ(a, b);
  const auto k1 = f.state().levels()[2][0].last_physical_key();
  const auto k2 = f.state().levels()[2][1].last_physical_key();

  auto ranges = BranchCompactionBuilder(f.state()).subcompaction_ranges_for_candidate(candidate, 4, 0).value();
  // Four ranges are wanted, but two tables offer only two cut keys, k003 and k006, and two cuts
  // make three ranges. Each cut key is excluded from the range before it and included in the one
  // after, so every key belongs to exactly one range.
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], table::TableKeyBounds::physical_range({}, table::TablePhysicalKeyBound::unbounded(),
                                                             table::TablePhysicalKeyBound::excluded(k1)).value());
  EXPECT_EQ(ranges[1], table::TableKeyBounds::physical_range({}, table::TablePhysicalKeyBound::included(k1),
                                                             table::TablePhysicalKeyBound::excluded(k2)).value());
  EXPECT_EQ(ranges[2], table::TableKeyBounds::physical_range({}, table::TablePhysicalKeyBound::included(k2),
                                                             table::TablePhysicalKeyBound::unbounded()).value());
  // A single range is given as nullopt, meaning no bounds at all.
  EXPECT_EQ(BranchCompactionBuilder(f.state()).subcompaction_ranges_for_candidate(candidate, 1, 0).value(),
            (std::vector<std::optional<table::TableKeyBounds>>{std::nullopt}));
  EXPECT_EQ(BranchCompactionBuilder(f.state()).subcompaction_ranges_for_candidate(candidate, 4, a + b).value().size(),
            1u);
  // Two ranges wanted: step a + b / 2 = a is passed only by the second table's key.
  auto halves = BranchCompactionBuilder(f.state()).subcompaction_ranges_for_candidate(candidate, 2, 0).value();
  // The cut therefore falls at k006 and not at k003: the first range holds k001 to k005 and the
  // second holds only k006.
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[1], table::TableKeyBounds::physical_range({}, table::TablePhysicalKeyBound::included(k2),
                                                             table::TablePhysicalKeyBound::unbounded()).value());

  // Equal largest keys never make an empty range.
  CompactionFixture same(3);
  same.add(2, 1, 3);
  // This table holds only k003, which is also the largest key of the first table. Using that key
  // for two cuts would give a range that includes and excludes the same key and can hold no row.
  same.add_rows(2, {test::row(test::pkey(test::key_name(3), "default", 0x20, CompactionFixture::kFill), 9)});
  auto twin = *BranchCompactionPlanner(same.state())
                   .plan_branch_compaction(same.request(Target::compact_bottommost_run(2, 0, 2)))
                   .value()
                   .candidate;
  auto twin_ranges = BranchCompactionBuilder(same.state()).subcompaction_ranges_for_candidate(twin, 8, 0).value();
  // There is one distinct cut key, so at most two ranges can result, although eight were asked
  // for.
  EXPECT_LE(twin_ranges.size(), 2u);
}

TEST(BranchCompactionInstallTest, BoundedBuildsPartitionTheRows) {
  CompactionFixture f(3);
  // Each table holds eight keys, k000 to k007, then k010 to k017 and so on, which makes 48 rows in
  // total.
  for (int t = 0; t < 6; ++t) f.add(2, t * 10, t * 10 + 7, 1 + t);
  auto request = f.request(Target::compact_bottommost_run(2, 0, 6));
  request.target_output_bytes = 200;
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  // The unbounded build is the reference that the three bounded builds must add up to.
  auto whole = BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(request, plan).value().value();
  auto ranges = BranchCompactionBuilder(f.state()).subcompaction_ranges_for_candidate(*plan.candidate, 3, 0).value();
  ASSERT_EQ(ranges.size(), 3u);
  std::vector<StorageRow> whole_rows;
  for (const auto& artifact : whole.artifacts) {
    for (const auto& row : artifact.rows) whole_rows.push_back(row.row());
  }
  std::vector<StorageRow> parts;
  std::vector<std::string> names;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The sink receives each output table as it is produced, and returning success lets the build
    // go on.
    table::TableCompactionOutputSink sink = [&](table::BuiltTableArtifact artifact) -> Result<void, table::TableRuntimeError> {
      names.push_back(artifact.facts.identity().str());
      for (const auto& row : artifact.rows) parts.push_back(row.row());
      return {};
    };
    auto report = BranchCompactionBuilder(f.state())
                      .prepare_branch_compaction_plan_bounded_into(request, plan, ranges[i], i, sink)
                      .value();
    ASSERT_TRUE(report.has_value());
  }
  // The parts are joined in range order and not sorted, so equality shows that no row is lost,
  // repeated or out of order at a range boundary.
  EXPECT_EQ(parts, whole_rows);
  EXPECT_EQ(names.front().rfind("out-", 0), 0u);
  // The range index goes into the output names. The builds share the prefix "out", and identities
  // must be unique when their outputs are installed together.
  EXPECT_TRUE(std::ranges::any_of(names, [](const auto& n) { return n.rfind("out-sc2-", 0) == 0; }));

  // A refused output ends the build with the table engine's error.
  table::TableCompactionOutputSink refusing = [](table::BuiltTableArtifact) -> Result<void, table::TableRuntimeError> {
    return std::unexpected(table::TableRuntimeError::output_sink_failed());
  };
  EXPECT_EQ(error_text(BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan_bounded_into(
                request, plan, std::nullopt, std::nullopt, refusing)),
            "table runtime operation failed: compaction output sink refused an output");
}

TEST(BranchCompactionInstallTest, GrandparentLimitCutsOutputs) {
  CompactionFixture f(4);
  // These tables cover k000 to k005, k010 to k015, k020 to k025 and k030 to k035. Both level-0
  // tables span k000 to k040, so an output on level 1 lies over all four.
  for (int t = 0; t < 4; ++t) f.add(2, t * 10, t * 10 + 5, 1);
  f.add(0, 0, 40, 2);
  f.add(0, 0, 40, 3);
  auto request = f.request(Target::compact_l0());
  auto plan = BranchCompactionPlanner(f.state()).plan_branch_compaction(request).value();
  ASSERT_EQ(plan.candidate->rewrite_reason, BranchCompactionRewriteReason::MultipleInputs);
  auto plain = BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(request, plan).value().value();
  // The request sets no overlap limit yet, and the target size is large enough for one output to
  // hold everything.
  EXPECT_EQ(plain.report.grandparent_cuts, 0u);
  EXPECT_EQ(plain.artifacts.size(), 1u);
  // Level 2 lies below the output level: its tables start where outputs may end.
  request.grandparent_overlap_limit = 1;
  auto cut = BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(request, plan).value().value();
  EXPECT_GT(cut.report.grandparent_cuts, 0u);
  // Each cut ends one output and starts the next, so n cuts give n + 1 outputs. This holds because
  // size alone caused no split in the build above.
  EXPECT_EQ(cut.artifacts.size(), 1 + cut.report.grandparent_cuts);

  // Below the final level there is nothing: no hints.
  auto bottom = f.request(Target::compact_bottommost_run(3, 0, 2));
  f.add(3, 50, 52, 1);
  f.add(3, 53, 55, 1);
  bottom.grandparent_overlap_limit = 1;
  auto run = BranchCompactionBuilder(f.state()).prepare_branch_compaction_plan(
      bottom, BranchCompactionPlanner(f.state()).plan_branch_compaction(bottom).value());
  ASSERT_TRUE(run.has_value()) << run.error().to_string();
  EXPECT_EQ(run->value().report.grandparent_cuts, 0u);
}

}  // namespace
}  // namespace morvex::storage::branch
