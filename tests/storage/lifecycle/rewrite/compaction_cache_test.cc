// In-memory compaction: the output cut a storage budget sets, the statuses
// and IO facts of the outcome, the durable close form that owes a manifest,
// and a background build whose inputs another compaction took first.
#include <gtest/gtest.h>

#include "cache_rewrite_fixture.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"

namespace morvex::storage::lifecycle {
namespace compaction_cache_test {
namespace {

using branch::BranchCompactionTarget;
using branch::BranchLocalState;

// Checks in-memory compaction on branches small enough that row counts, statuses and table counts
// can be written down in advance. state_with_level_zero() builds such a branch through real
// commits and flushes, and request() and budget_with_artifacts() supply the rest of the input.
// Some tests compact in one call; others prepare on a clone, change the live branch and then
// install the prepared result. Where reads are checked, a list of the committed rows kept by the
// test gives the expected answers.
constexpr uint8_t kFill = 0x11;

// The version is appended to the value, so a read shows which commit it came from: at(1, 3,
// "late") holds "late3" with timestamp 1003.
StorageRow at(int key, uint64_t version, std::string value = "v") {
  return test::row(test::rewrite::key_of(kFill, key), version, value + std::to_string(version), 1000 + version);
}

// Level 0 holds `tables` flushed tables of `keys` keys each (every table
// rewrites the same keys at a newer version).
BranchLocalState state_with_level_zero(int tables, int keys, std::vector<StorageRow>* committed = nullptr) {
  auto state = BranchLocalState::create(test::branch(kFill), test::branch_config(4, 4, 64 << 20)).value();
  state.mark_complete_from_birth();
  // Table t holds version t + 1, so three tables of four keys give versions 1 to 3 and 12 rows.
  uint64_t version = 0;
  for (int t = 0; t < tables; ++t) {
    ++version;
    std::vector<StorageRow> rows;
    for (int k = 0; k < keys; ++k) rows.push_back(at(k, version, std::string(40, 'x')));
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(state.append_committed_rows_atomically(std::span<const StorageRow>(rows)).has_value());
    if (committed != nullptr) committed->insert(committed->end(), rows.begin(), rows.end());
    // Flushed inside the loop so that each commit becomes its own table; flushing after it would
    // put all versions into one.
    test::rewrite::flush_oldest(state, static_cast<uint64_t>(t));
  }
  return state;
}

LifecycleCompactionRequest request(BranchCompactionTarget target, std::string prefix = "c") {
  return LifecycleCompactionRequest::create(test::branch(kFill), target, std::move(prefix)).value();
}

// Only the artifact pool differs from the default budget, so a changed result can be traced to it.
StorageRuntimeBudget budget_with_artifacts(uint64_t bytes) {
  StorageRuntimeBudget budget = StorageRuntimeBudget::default_budget();
  budget.generated_artifact_bytes = bytes;
  return budget;
}

TEST(CompactionCacheTest, BudgetCutsOutputsAtHalfItsArtifactPool) {
  const BranchLocalState state = state_with_level_zero(2, 4);
  struct Case {
    std::optional<StorageRuntimeBudget> budget;
    uint64_t target_output_bytes;
  };
  // The target is half the pool, held between 1 byte and 64 MiB: 16 MiB gives 8 MiB, 512 MiB would
  // give 256 and is held to 64, and 1 byte would give 0 and is raised to 1. An empty pool counts
  // as no limit and gives the same 64 MiB as having no budget.
  const Case cases[] = {
      {std::nullopt, 64 << 20},
      {budget_with_artifacts(16 << 20), 8 << 20},
      {budget_with_artifacts(uint64_t{512} << 20), 64 << 20},
      {budget_with_artifacts(1), 1},
      {budget_with_artifacts(0), 64 << 20},
  };
  for (const Case& c : cases) {
    // Only prepared and never installed, each time on a fresh clone, so all cases see the same two
    // tables.
    auto prepared = prepare_cache_compaction_with_budget(state.clone(), request(BranchCompactionTarget::compact_l0()),
                                                         c.budget);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    EXPECT_EQ(prepared->branch_request.target_output_bytes, c.target_output_bytes);
  }

  // And the cut is real: 200 rows of about 60 bytes under a 4 KiB pool come out as many tables of at most ~2 KiB.
  std::vector<StorageRow> committed;
  // Both tables hold the same 100 keys, so the output must keep two versions of each.
  BranchLocalState big = state_with_level_zero(2, 100, &committed);
  auto outcome = compact_branch(big, request(BranchCompactionTarget::compact_l0()), budget_with_artifacts(4096));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_EQ(outcome->status, LifecycleCompactionStatus::Applied);
  EXPECT_GT(big.levels()[1].size(), 3u);
  // A table may run past the 2048-byte cut, so the bound is looser than the cut itself, at 18432
  // bytes.
  for (const auto& table : big.levels()[1]) EXPECT_LE(table.facts().byte_count(), 2048u + 16384u);
  test::rewrite::expect_level_shape(big, "cut outputs");
  test::rewrite::expect_reads(big, committed, 100, 2, "cut outputs");
}

TEST(CompactionCacheTest, RewriteOutcomeCarriesThePlanAndItsInputBytes) {
  std::vector<StorageRow> committed;
  BranchLocalState state = state_with_level_zero(3, 5, &committed);
  // Summed before compacting, since the rewrite empties level 0.
  uint64_t input_bytes = 0;
  for (const auto& table : state.levels()[0]) input_bytes += table.facts().byte_count();

  auto outcome = compact_branch(state, request(BranchCompactionTarget::compact_l0()), std::nullopt);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleCompactionStatus::Applied);
  EXPECT_FALSE(outcome->manifest_debt);
  ASSERT_TRUE(outcome->candidate.has_value());
  EXPECT_EQ(outcome->candidate->input_refs.size(), 3u);
  EXPECT_EQ(outcome->candidate->output_level, 1);
  // The first two facts both carry the input size, the third is zero because no table was moved as
  // it stood, and 15 is three tables of five rows.
  EXPECT_EQ(outcome->io_facts, (LifecycleCompactionIoFacts{input_bytes, input_bytes, 0, 15}));
  EXPECT_TRUE(outcome->published_objects.empty());
  EXPECT_TRUE(outcome->removed_tables.empty());
  EXPECT_FALSE(outcome->health_debt.has_value());
  EXPECT_FALSE(outcome->source_error.has_value());
  EXPECT_TRUE(state.levels()[0].empty());
  ASSERT_EQ(state.levels()[1].size(), 1u);
  // All 15 rows survive in the single output: the older versions of each key are kept, not merged
  // away.
  EXPECT_EQ(state.levels()[1][0].row_count(), 15u);
  test::rewrite::expect_reads(state, committed, 5, 3, "after compaction");

  // One level-1 table with nothing below it moves down without a rewrite.
  auto promoted = compact_branch(state, request(BranchCompactionTarget::compact_level(1, 0), "p"), std::nullopt);
  ASSERT_TRUE(promoted.has_value()) << promoted.error().to_string();
  ASSERT_TRUE(promoted->candidate.has_value());
  // Must stop the test on failure, because the next statement indexes a table on level 2 that only
  // a move puts there.
  ASSERT_EQ(promoted->candidate->operation, branch::BranchCompactionOperation::MetadataPromotion);
  const uint64_t moved = state.levels()[2][0].facts().byte_count();
  // The reverse of the rewrite above: nothing is read or written, and the table's size appears
  // only as moved bytes.
  EXPECT_EQ(promoted->io_facts, (LifecycleCompactionIoFacts{0, 0, moved, 0}));
  EXPECT_EQ(promoted->status, LifecycleCompactionStatus::Applied);
}

TEST(CompactionCacheTest, DurableCloseFormOwesTheManifestOnlyWhenItApplies) {
  BranchLocalState state = state_with_level_zero(2, 3);
  auto applied = compact_durable_branch(state, request(BranchCompactionTarget::compact_l0()));
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(applied->status, LifecycleCompactionStatus::AppliedManifestDebt);
  EXPECT_TRUE(applied->manifest_debt);
  // An owed manifest is no failure: the outcome converts to Completed without a reason, and the
  // debt travels along as a flag.
  const MaintenanceOutcome converted = applied->maintenance_outcome();
  EXPECT_EQ(converted.status, MaintenanceOutcomeStatus::Completed);
  EXPECT_TRUE(converted.manifest_debt);
  EXPECT_FALSE(converted.reason.has_value());
  EXPECT_EQ(converted.unit_count, 1u);

  // The same request again finds level 0 already emptied by the first call, so nothing is applied
  // and no manifest is owed.
  auto nothing = compact_durable_branch(state, request(BranchCompactionTarget::compact_l0()));
  ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
  EXPECT_EQ(nothing->status, LifecycleCompactionStatus::NoCandidate);
  EXPECT_FALSE(nothing->manifest_debt);
  EXPECT_FALSE(nothing->candidate.has_value());
  EXPECT_EQ(nothing->io_facts, LifecycleCompactionIoFacts{});
  EXPECT_EQ(nothing->branch_outcome.no_candidate_reason, branch::BranchCompactionNoCandidate::SourceLevelEmpty);
}

TEST(CompactionCacheTest, RequestErrorsComeBackUnchanged) {
  BranchLocalState state = state_with_level_zero(2, 3);
  LifecycleCompactionRequest bad = request(BranchCompactionTarget::compact_l0());
  bad.data_block_bytes = 0;
  // Taken from the request's own conversion, so the comparisons below show that both entry points
  // pass this error on without wrapping it.
  const auto expected = bad.branch_request().error();
  EXPECT_EQ(compact_branch(state, bad, std::nullopt).error(), expected);
  EXPECT_EQ(prepare_cache_compaction_with_budget(state, bad, std::nullopt).error(), expected);
  // Both level-0 tables are still there, so the refusal came before any change.
  EXPECT_EQ(state.levels()[0].size(), 2u);
}

// The background form: built on a copy, then another compaction takes the
// same inputs before the install; the install refuses and changes nothing.
TEST(CompactionCacheTest, BackgroundBuildWhoseInputsWereCompactedMeanwhileFailsAtInstall) {
  std::vector<StorageRow> committed;
  BranchLocalState state = state_with_level_zero(3, 4, &committed);
  auto prepared =
      prepare_cache_compaction_with_budget(state.clone(), request(BranchCompactionTarget::compact_l0(), "bg"),
                                           std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  ASSERT_TRUE(prepared->output.has_value());
  ASSERT_EQ(prepared->output->tables.size(), 1u);
  // Three tables of four rows each.
  EXPECT_EQ(prepared->io_facts.estimated_rows, 12u);

  // Compacts the live branch, so the three tables the prepared build read from are no longer on
  // level 0.
  ASSERT_TRUE(compact_branch(state, request(BranchCompactionTarget::compact_l0(), "fg"), std::nullopt).has_value());
  // Captured after the foreground compaction, so the comparison below isolates what the refused
  // install did.
  const auto layout = state.layout();
  auto refused = install_prepared_cache_compaction(state, std::move(*prepared), std::chrono::milliseconds(3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "lifecycle lower layer branch-runtime failed: branch runtime failed");
  // The outer text names only the layer that failed; the actual reason has to be looked up in the
  // chain of source errors.
  const auto* cause = refused.error().find_source<branch::BranchRuntimeError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind(), branch::BranchRuntimeError::Kind::InvalidCompaction);
  EXPECT_EQ(state.layout(), layout);
  // The reads now come from the foreground output, which holds all three versions.
  test::rewrite::expect_reads(state, committed, 4, 3, "after the refused install");
}

// Built on a copy while the live branch flushed a new level-0 table: the
// install still applies (the older inputs are found where they moved).
TEST(CompactionCacheTest, BackgroundBuildInstallsAfterAFlushLanded) {
  std::vector<StorageRow> committed;
  BranchLocalState state = state_with_level_zero(2, 4, &committed);
  // The build covers just the two tables present in the clone, and the row committed below is not
  // part of it.
  auto prepared = prepare_cache_compaction_with_budget(state.clone(), request(BranchCompactionTarget::compact_l0()),
                                                       std::nullopt);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  // The two tables use versions 1 and 2, so 3 is the next one, and it overwrites a key that the
  // prepared output also holds.
  const StorageRow late = at(1, 3, "late");
  ASSERT_TRUE(state.append_committed_rows_atomically(std::span<const StorageRow>(&late, 1)).has_value());
  committed.push_back(late);
  // The builder already used flush numbers 0 and 1.
  test::rewrite::flush_oldest(state, 9);

  auto outcome = install_prepared_cache_compaction(state, std::move(*prepared), std::chrono::milliseconds(3));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome->status, LifecycleCompactionStatus::Applied);
  EXPECT_EQ(outcome->elapsed, std::chrono::milliseconds(3));
  // Only the late table remains on level 0; the two inputs were replaced by one table on level 1.
  EXPECT_EQ(state.levels()[0].size(), 1u);
  EXPECT_EQ(state.levels()[1].size(), 1u);
  // At version 3 key 1 must read "late3" from level 0, while versions 1 and 2 still come from the
  // installed table.
  test::rewrite::expect_reads(state, committed, 4, 3, "after the install");
}

}  // namespace
}  // namespace compaction_cache_test
}  // namespace morvex::storage::lifecycle
