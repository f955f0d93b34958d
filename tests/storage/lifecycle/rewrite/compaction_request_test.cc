/*
 * Checks how a compaction request is validated, turned into the branch layer's request, and
 * derived from a queued maintenance task. Creation refuses bad prefixes and levels, while builder
 * settings are checked only when branch_request converts them. A task is served by the best
 * compaction score where one applies, and otherwise directly at its own level. The output prefix
 * records which of the two ways was taken, so the tests compare it along with the target.
 */
#include "storage/lifecycle/rewrite/compaction_request.h"

#include <gtest/gtest.h>

#include "storage/branch/branch_compaction_fixture.h"
#include "storage/branch/branch_placements.h"
#include "storage/lifecycle/rewrite/compaction_scoring.h"
#include "storage/table/table_error.h"

namespace morvex::storage::lifecycle {
namespace {

using branch::BranchCompactionTarget;
using test::CompactionFixture;
constexpr uint64_t MiB = 1 << 20;

LifecycleCompactionRequest make(BranchCompactionTarget target = BranchCompactionTarget::compact_l0(),
                                std::string prefix = "out") {
  return LifecycleCompactionRequest::create(test::branch(0x11), target, std::move(prefix)).value();
}

TEST(CompactionRequestTest, BranchComponentIsTheIdBytesInHex) {
  core::BranchId::Bytes bytes{};
  // Multiplying by 17 repeats a hex digit: 1 gives 0x11 and 15 gives 0xff, the largest value a
  // byte holds. The first byte is 0x00, so a lost leading zero would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(branch_component(core::BranchId(bytes)), "00112233445566778899aabbccddeeff");
}

TEST(CompactionRequestTest, PrefixRefusals) {
  // The case with an embedded NUL passes its length explicitly. Built from the bare literal, the
  // string would end at the NUL and hold only "a", which has nothing in it to refuse.
  const struct {
    std::string prefix;
    std::string_view reason;
  } cases[] = {
      {"", "must not be empty"},
      {"a/b", "must be an opaque single component"},
      {std::string("a\0b", 3), "must be an opaque single component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Both request kinds must lead back to this one table error. They differ only in how deeply it
    // is wrapped: a compaction request holds it inside a branch runtime error, a drain request
    // holds it directly.
    const auto want = table::TableRuntimeError::invalid_config("table_identity", c.reason);

    auto error = LifecycleCompactionRequest::create(test::branch(0x11), BranchCompactionTarget::compact_l0(), c.prefix)
                     .error();
    EXPECT_EQ(error.kind(), LifecycleError::Kind::LowerLayer);
    EXPECT_EQ(error.layer(), LifecycleLowerLayer::BranchRuntime);
    EXPECT_EQ(error.reason(), "branch runtime failed");
    const auto* branch_error = error.source_as<branch::BranchRuntimeError>();
    // source_as yields a null pointer when the source has another type, so it is asserted before
    // the dereference.
    ASSERT_NE(branch_error, nullptr);
    ASSERT_NE(branch_error->table_source(), nullptr);
    EXPECT_EQ(*branch_error->table_source(), want);

    // A drain refuses the same prefixes as the table layer's own error.
    auto drain_error = LifecycleCompactionDrainRequest::create(test::branch(0x11), c.prefix).error();
    EXPECT_EQ(drain_error.layer(), LifecycleLowerLayer::TableRuntime);
    EXPECT_EQ(drain_error.reason(), "table runtime failed");
    ASSERT_NE(drain_error.source_as<table::TableRuntimeError>(), nullptr);
    EXPECT_EQ(*drain_error.source_as<table::TableRuntimeError>(), want);
  }
}

TEST(CompactionRequestTest, SettingRefusals) {
  // Output goes one level down, and 255 + 1 does not fit the 8-bit level. Level 254 is the last
  // accepted input, since its output level is 255.
  auto overflow =
      LifecycleCompactionRequest::create(test::branch(0x11), BranchCompactionTarget::compact_level(255, 0), "out");
  EXPECT_EQ(overflow.error().to_string(), "maintenance task failed: compaction output level overflow");
  EXPECT_TRUE(LifecycleCompactionRequest::create(test::branch(0x11), BranchCompactionTarget::compact_level(254, 0),
                                                 "out")
                  .has_value());

  auto request = make();
  // Set after creation because create does not look at the block size; the refusal comes only from
  // branch_request.
  request.data_block_bytes = 0;
  auto error = request.branch_request().error();
  EXPECT_EQ(error.kind(), LifecycleError::Kind::InvalidConfig);
  EXPECT_EQ(error.field(), "data_block_bytes");
  EXPECT_EQ(error.reason(), "table builder rejected the configured block byte target");
}

TEST(CompactionRequestTest, BranchRequestSettings) {
  // These are the settings of a request nobody has adjusted. A changed default shows up here
  // first, and the values for output size and overlap are in bytes.
  auto l0 = make().branch_request().value();
  EXPECT_EQ(l0.branch_id, test::branch(0x11));
  EXPECT_EQ(l0.target, BranchCompactionTarget::compact_l0());
  EXPECT_EQ(l0.output_identity_prefix, "out");
  EXPECT_EQ(l0.target_data_block_size, 16384u);
  EXPECT_FALSE(l0.compress_data_blocks);
  EXPECT_EQ(l0.filter_bits_per_key, 10u);
  EXPECT_EQ(l0.rows_per_block, 256u);
  EXPECT_EQ(l0.target_output_bytes, 64 * MiB);
  EXPECT_EQ(l0.max_output_tables, 1024u);
  EXPECT_EQ(l0.level_zero_overlap_budget, 256 * MiB);
  EXPECT_EQ(l0.grandparent_overlap_limit, 256 * MiB);
  EXPECT_EQ(l0.row_policy, branch::BranchCompactionRowPolicy::KeepAll);
  // Without pruning every row is kept, so no proof accompanies the request.
  EXPECT_FALSE(l0.pruning_proof.has_value());

  auto request = make(BranchCompactionTarget::compact_level(2, 3));
  request.data_block_bytes = 4096;
  request.compress_data_blocks = true;
  request.prune_rows = true;
  request.grandparent_overlap_limit = 77;
  // Set on purpose although this target cannot use it: the conversion has to drop the value for a
  // target other than level 0 and not pass it on.
  request.level_zero_overlap_budget = 99;
  branch::BranchCompactionPruningProof proof;
  // The proof names the same branch as the request, and it must arrive in the branch request
  // unchanged.
  proof.branch_id = test::branch(0x11);
  proof.retained_version_floor = 5;
  request.pruning_proof = proof;
  auto level = request.branch_request().value();
  EXPECT_EQ(level.target_data_block_size, 4096u);
  EXPECT_TRUE(level.compress_data_blocks);
  EXPECT_FALSE(level.level_zero_overlap_budget.has_value());  // only a CompactL0 carries it
  EXPECT_EQ(level.grandparent_overlap_limit, 77u);
  EXPECT_EQ(level.row_policy, branch::BranchCompactionRowPolicy::PruneVersions);
  EXPECT_EQ(level.pruning_proof, proof);
}

TEST(CompactionRequestTest, CacheModeCapsOutputsByTheArtifactPool) {
  const auto request = make();
  // Returns the output size for a given artifact pool. No pool means no budget object at all,
  // which is a different input from a budget whose pool is 0, though both leave the 64 MiB default
  // in place.
  auto with_pool = [&](std::optional<uint64_t> pool) {
    std::optional<StorageRuntimeBudget> budget;
    if (pool) {
      budget = StorageRuntimeBudget::default_budget();
      budget->generated_artifact_bytes = *pool;
    }
    return cache_compaction_branch_request(request, budget).value().target_output_bytes;
  };
  EXPECT_EQ(with_pool(std::nullopt), 64 * MiB);
  EXPECT_EQ(with_pool(0), 64 * MiB);
  // Half of 1 is 0 in integer division, so the cap is raised to 1 byte; a zero output size is
  // never produced from a non-empty pool.
  EXPECT_EQ(with_pool(1), 1u);
  // The cap is half the pool: 10 MiB gives 5 MiB. For 1024 MiB the half is 512 MiB, above the
  // request's own 64 MiB, so the request's value stays.
  EXPECT_EQ(with_pool(10 * MiB), 5 * MiB);
  EXPECT_EQ(with_pool(1024 * MiB), 64 * MiB);
  auto bad = make();
  // The cap is applied on top of the normal conversion, so a setting refused there is refused here
  // too, even without a budget.
  bad.data_block_bytes = 0;
  EXPECT_FALSE(cache_compaction_branch_request(bad, std::nullopt).has_value());
}

TEST(CompactionRequestTest, DrainRequest) {
  auto drain = LifecycleCompactionDrainRequest::create(test::branch(0x22), "drain").value();
  EXPECT_EQ(drain.branch_id, test::branch(0x22));
  EXPECT_EQ(drain.output_identity_prefix, "drain");
  EXPECT_EQ(drain.pass_limit, 16u);
  EXPECT_FALSE(drain.compress_data_blocks);
}

// --- requests from queued tasks ---

std::optional<LifecycleCompactionRequest> from_task(CompactionFixture& f, uint8_t level,
                                                    std::optional<StorageRuntimeBudget> budget = std::nullopt) {
  // The outer value() unwraps the error result and fails the test on a refused task. The optional
  // inside remains: empty means the task was valid but there is nothing worth compacting.
  return current_compaction_request_from_maintenance_task_with_budget(MaintenanceTaskRequest::compaction(f.id(), level),
                                                                     f.state(), budget)
      .value();
}

std::string prefix_of(CompactionFixture& f, std::string rest) {
  return "maintenance-compaction-" + branch_component(f.id()) + rest;
}

TEST(CompactionRequestTest, TaskRefusals) {
  CompactionFixture f(4);
  auto refusal = [&](const MaintenanceTaskRequest& task) {
    return current_compaction_request_from_maintenance_task_with_budget(task, f.state(), std::nullopt).error().reason();
  };
  // A flush task is also of the wrong kind, yet the complaint is about the level, so the level is
  // checked before the kind.
  EXPECT_EQ(refusal(MaintenanceTaskRequest::flush(f.id())), "compaction task must target a table level");
  // Starting from a compaction task keeps the level in place, so that the request gets past the
  // level check and reaches the kind check.
  auto wrong_kind = MaintenanceTaskRequest::compaction(f.id(), 0);
  wrong_kind.kind = MaintenanceTaskKind::Materialization;
  EXPECT_EQ(refusal(wrong_kind), "maintenance task is not a compaction task");
  EXPECT_EQ(refusal(MaintenanceTaskRequest::compaction(test::branch(0x22), 0)),
            "compaction task branch must match branch state");
}

TEST(CompactionRequestTest, LevelZeroTaskTakesTheBranchBestScore) {
  CompactionFixture f(4);
  f.add(0, 100, 100);
  // Six tables with separate ranges, 0-1 up to 10-11, give level 2 a better score than the single
  // table in level 0.
  for (int i = 0; i < 6; ++i) f.add(2, i * 2, i * 2 + 1);
  const auto best = selected_compaction_score(f.state()).value();
  ASSERT_EQ(best.level, 2);
  // The task names level 0 but the request is for level 2: a level-0 task stands for whatever the
  // branch needs most.
  auto request = from_task(f, 0).value();
  EXPECT_EQ(request.output_identity_prefix, prefix_of(f, "-level-2-score-" + std::to_string(best.score)));
  EXPECT_EQ(request.target, BranchCompactionTarget::compact_level(2, *best.table_index));
  // The same score serves a task of level 2 itself.
  EXPECT_EQ(from_task(f, 2), request);
}

TEST(CompactionRequestTest, ScoredLevelZero) {
  CompactionFixture f(4);
  // Four level-0 tables are enough for a score, so the prefix ends in the score. A single one, as
  // in the next test, gets the "direct" suffix.
  for (int i = 0; i < 4; ++i) f.add(0, i, i);
  const auto score = selected_compaction_score(f.state()).value();
  auto request = from_task(f, 0).value();
  EXPECT_EQ(request.target, BranchCompactionTarget::compact_l0());
  EXPECT_EQ(request.output_identity_prefix, prefix_of(f, "-level-0-score-" + std::to_string(score.score)));
}

TEST(CompactionRequestTest, UnscoredTasksAreServedAtTheirOwnLevel) {
  CompactionFixture f(4);
  // An empty level, and even one that does not exist, gives an empty answer and not an error.
  EXPECT_FALSE(from_task(f, 0).has_value());  // nothing anywhere
  EXPECT_FALSE(from_task(f, 1).has_value());
  EXPECT_FALSE(from_task(f, 9).has_value());  // past the configured levels

  f.add(0, 1, 2);
  auto l0 = from_task(f, 0).value();
  EXPECT_EQ(l0.target, BranchCompactionTarget::compact_l0());
  EXPECT_EQ(l0.output_identity_prefix, prefix_of(f, "-level-0-direct"));

  f.add(1, 1, 3);
  f.add(1, 5, 7);
  // The pointer is set to the last key of table 0, so the choice moves on to table 1. This keeps
  // repeated compactions from picking the same table each time.
  branch::BranchPlacements(f.state()).set_compact_pointer(1, f.state().levels()[1][0].last_physical_key());
  auto l1 = from_task(f, 1).value();
  EXPECT_EQ(l1.target, BranchCompactionTarget::compact_level(1, 1));  // past the compact pointer
  EXPECT_EQ(l1.output_identity_prefix, prefix_of(f, "-level-1-direct"));
}

TEST(CompactionRequestTest, FinalLevelRunsNeedEnoughBytesUnderABudget) {
  CompactionFixture f(4);
  for (int i = 0; i < 3; ++i) f.add(3, i * 10, i * 10 + 5);
  const auto run = selected_bottommost_compaction_run_with_target(f.state().levels()[3], 64 * MiB).value();
  const auto want = BranchCompactionTarget::compact_bottommost_run(3, run.first, run.second);

  // Without a budget only the run choice decides.
  auto unbudgeted = from_task(f, 3).value();
  EXPECT_EQ(unbudgeted.target, want);
  EXPECT_EQ(unbudgeted.output_identity_prefix, prefix_of(f, "-level-3-direct"));

  // The default budget aims at 32 MiB outputs: a few small tables are not worth it.
  EXPECT_FALSE(from_task(f, 3, StorageRuntimeBudget::default_budget()).has_value());

  // A budget whose half is exactly the level's bytes makes the same tables
  // worth merging; one byte more and the level is too small.
  uint64_t level_bytes = 0;
  for (const auto& table : f.state().levels()[3]) level_bytes += table.facts().byte_count();
  auto budget = StorageRuntimeBudget::default_budget();
  // The output target is half the pool, so doubling the level's bytes puts the target exactly at
  // them. The limit is inclusive: with L bytes in the level, a target of L is served and L + 1 is
  // not.
  budget.generated_artifact_bytes = 2 * level_bytes;
  auto budgeted = from_task(f, 3, budget).value();
  EXPECT_EQ(budgeted.target.kind, branch::BranchCompactionTargetKind::CompactBottommostRun);
  EXPECT_EQ(budgeted.target.level, 3);
  budget.generated_artifact_bytes = 2 * (level_bytes + 1);
  EXPECT_FALSE(from_task(f, 3, budget).has_value());
}

}  // namespace
}  // namespace morvex::storage::lifecycle
