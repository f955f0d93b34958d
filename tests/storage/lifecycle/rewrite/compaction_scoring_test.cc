/*
 * Checks how a branch's table layout turns into rewrite scores, and how those scores then order
 * and select maintenance tasks. Level byte totals yield a byte target for the levels below zero;
 * table counts and bytes measured against a trigger or target yield a score in thousandths, plus a
 * severity that rises from background through urgent to blocking mutating admission. Score keys
 * carry that result to task selection, where they are compared field by field. Each test builds
 * its own branch state or layers, so the tests share no mutable state and can run in any order.
 * The last one walks through random table changes to compare remembered scores with freshly
 * computed ones.
 */
#include "storage/lifecycle/rewrite/compaction_scoring.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "storage/branch/branch_compaction_fixture.h"
#include "storage/branch/branch_placements.h"

namespace morvex::storage::lifecycle {
namespace compaction_scoring_test {
namespace {

using Severity = LifecycleStoragePressureSeverity;
using test::CompactionFixture;
constexpr uint64_t MiB = 1 << 20;

// Taking a vector lets the cases below pass plain brace lists of bytes per level, index 0 being
// level zero.
std::vector<uint64_t> targets(std::vector<uint64_t> bytes) { return nonzero_level_targets_from_level_bytes(bytes); }

TEST(CompactionScoringTest, LevelTargets) {
  EXPECT_EQ(targets({}), (std::vector<uint64_t>{0}));
  EXPECT_EQ(targets({5}), (std::vector<uint64_t>{0}));
  // Level zero's 7 bytes play no part and its own slot stays 0. With nothing in the other levels
  // the base is the 1 MiB minimum, and each deeper level gets ten times more.
  EXPECT_EQ(targets({7, 0, 0, 0}), (std::vector<uint64_t>{0, MiB, 10 * MiB, 100 * MiB}));
  // 300 MiB at level 1 is capped at 256 MiB, and level 2 follows from the capped value, not from
  // the bytes held.
  EXPECT_EQ(targets({0, 300 * MiB, 0}), (std::vector<uint64_t>{0, 256 * MiB, 2560 * MiB}));
  EXPECT_EQ(targets({0, 1000, 0}), (std::vector<uint64_t>{0, MiB, 10 * MiB}));
  // The target is worked back from the largest level by integer division, so remainders are lost:
  // 5 MiB is 5242880, two steps of ten give 52428, and multiplying by 100 and 1000 gives 5242800
  // and 52428000. Levels 1 and 2, above the base level, get the 256 MiB cap.
  EXPECT_EQ(targets({0, 0, 0, 5 * MiB, 0}), (std::vector<uint64_t>{0, 256 * MiB, 256 * MiB, 5242800, 52428000}));
  // Base at or above 1 MiB: clamped into [1 MiB, 256 MiB] at level 1.
  EXPECT_EQ(targets({0, 0, 50 * MiB}), (std::vector<uint64_t>{0, 5 * MiB, 50 * MiB}));
  // Base past 104857 after one step of ten: k = 2 of L - 1 = 3.
  EXPECT_EQ(targets({0, 0, 0, 0, 20'000'000}),
            (std::vector<uint64_t>{0, 256 * MiB, 256 * MiB, std::max<uint64_t>(20'000 * 100, MiB), 20'000'000}));
  // Saturation instead of wrapping.
  auto deep = targets(std::vector<uint64_t>(30, 0));
  // Growing 1 MiB tenfold per level passes the 64-bit range at level 15, well before the last of
  // these 30 levels.
  EXPECT_EQ(deep.back(), UINT64_MAX);
}

TEST(CompactionScoringTest, LevelZeroScoresByTableCount) {
  CompactionFixture f(4);
  for (int i = 0; i < 3; ++i) f.add(0, i, i);
  EXPECT_FALSE(selected_compaction_score(f.state()).has_value());
  // The fourth table reaches the trigger: three gave no score at all, four give exactly 1000.
  f.add(0, 9, 9);
  auto score = selected_compaction_score(f.state()).value();
  EXPECT_EQ(score.score, 1000u);
  EXPECT_EQ(score.severity, Severity::Background);
  EXPECT_EQ(score.reason, LifecycleStoragePressureReason::LevelZeroTableBacklog);
  EXPECT_EQ(score.level_bytes, f.state().own_tables().level_bytes()[0]);
  // A level-zero score names neither a table nor a byte target; scores of deeper levels carry
  // both.
  EXPECT_FALSE(score.table_index.has_value() || score.target_bytes.has_value());
  // This brings level zero to 4 + 16 = 20 tables, and the next loop to 36. The counts show which
  // severities are reached, not the exact boundaries between them.
  for (int i = 0; i < 16; ++i) f.add(0, 20 + i, 20 + i);
  EXPECT_EQ(selected_compaction_score(f.state())->severity, Severity::Urgent);
  for (int i = 0; i < 16; ++i) f.add(0, 40 + i, 40 + i);
  EXPECT_EQ(selected_compaction_score(f.state())->severity, Severity::BlockMutatingAdmission);
}

TEST(CompactionScoringTest, NonzeroLevelsAndTheFinalLevel) {
  CompactionFixture f(4);
  for (int i = 0; i < 4; ++i) f.add(1, i * 2, i * 2 + 1);
  for (int i = 0; i < 9; ++i) f.add(3, i * 2, i * 2 + 1);  // the final level: never scored
  auto score = selected_compaction_score(f.state()).value();
  EXPECT_EQ(score.level, 1);
  EXPECT_EQ(score.table_count, 4u);
  EXPECT_EQ(score.score, 1000u);  // bytes are far below the 256 MiB target
  EXPECT_EQ(score.severity, Severity::Background);
  // No compact pointer has been set on this level, so the choice starts at its first table.
  EXPECT_EQ(score.table_index, 0u);
  EXPECT_EQ(score.target_bytes, nonzero_level_targets_from_level_bytes(f.state().own_tables().level_bytes())[1]);
  // The arguments after the state are level, table count and target bytes. Level 3 is the last of
  // four, so it is turned down even with nine tables and a one-byte target.
  EXPECT_FALSE(nonzero_compaction_score_for_branch(f.state(), 3, 9, 1).has_value());
  // A zero target gives the highest possible score instead of a division by zero.
  EXPECT_EQ(nonzero_compaction_score_for_branch(f.state(), 1, 4, 0)->score, UINT64_MAX);
  // The count is taken from the argument, not from the level, which holds only four tables here.
  EXPECT_EQ(nonzero_compaction_score_for_branch(f.state(), 1, 8, MiB)->severity, Severity::Urgent);
  EXPECT_FALSE(nonzero_compaction_score_for_branch(f.state(), 2, 0, MiB).has_value());
  // Over its target with few tables: a candidate scored by bytes.
  auto by_bytes = nonzero_compaction_score_for_branch(f.state(), 1, 1, 10).value();
  // One table is below the count trigger of four, yet the level still qualifies because its bytes
  // exceed the 10-byte target. The score is bytes * 1000 / target, so either measure can make a
  // level a candidate.
  EXPECT_EQ(by_bytes.score, f.state().own_tables().level_bytes()[1] * 1000 / 10);
  EXPECT_EQ(by_bytes.severity, Severity::Urgent);
}

TEST(CompactionScoringTest, CompactPointerChoosesTheNextTable) {
  CompactionFixture f(4);
  f.add(1, 1, 3);
  f.add(1, 5, 7);
  f.add(1, 9, 11);
  EXPECT_EQ(selected_nonzero_compaction_table_index_for_branch(f.state(), 1), 0u);
  EXPECT_FALSE(selected_nonzero_compaction_table_index_for_branch(f.state(), 2).has_value());
  // Level 9 does not exist in this four-level state; the answer is empty, just as for the existing
  // but empty level 2, so callers need no range check first.
  EXPECT_FALSE(selected_nonzero_compaction_table_index_for_branch(f.state(), 9).has_value());
  // The pointer marks where the last compaction range ended. Set to the last key of table 0, it
  // makes table 1 the first one lying beyond it.
  branch::BranchPlacements(f.state()).set_compact_pointer(1, f.state().levels()[1][0].last_physical_key());
  EXPECT_EQ(selected_nonzero_compaction_table_index_for_branch(f.state(), 1), 1u);
  branch::BranchPlacements(f.state()).set_compact_pointer(
      1, f.state().levels()[1][2].last_physical_key());  // beyond every table: wraps
  EXPECT_EQ(selected_nonzero_compaction_table_index_for_branch(f.state(), 1), 0u);
}

TEST(CompactionScoringTest, TaskKeysAndEligibleTasks) {
  CompactionFixture f(4);
  StorageRuntimeBudget budget{};
  for (int i = 0; i < 4; ++i) f.add(0, i, i);
  for (int i = 0; i < 5; ++i) f.add(1, i * 2, i * 2 + 1);
  const auto best = selected_compaction_score(f.state()).value();
  EXPECT_EQ(best.level, 1);  // 5 tables score 1250 over level zero's 1000

  // A level-0 task takes the branch's best key, whatever level it names.
  auto zero_key = table_rewrite_score_key_for_task_with_budget(
      f.state(), MaintenanceTaskRequest::compaction(f.id(), 0), budget).value();
  // The task asked for level 0, but the last field of its key is 1, the level of the best score.
  // Code that reads the key must not take that field for the task's own level.
  EXPECT_EQ(zero_key, (LifecycleTableRewriteScoreKey{best.severity, best.score, best.table_count, best.level_bytes,
                                                     true, 1}));
  auto one_key = table_rewrite_score_key_for_task_with_budget(f.state(), MaintenanceTaskRequest::compaction(f.id(), 1),
                                                              budget);
  EXPECT_EQ(one_key, zero_key);
  // No key exists for a level without a score, for a task of another branch, or for a task that is
  // not a compaction, as this check and the next two show.
  EXPECT_FALSE(table_rewrite_score_key_for_task_with_budget(f.state(), MaintenanceTaskRequest::compaction(f.id(), 3),
                                                            budget).has_value());
  EXPECT_FALSE(table_rewrite_score_key_for_task_with_budget(
                   f.state(), MaintenanceTaskRequest::compaction(test::branch(0x22), 0), budget).has_value());
  EXPECT_FALSE(table_rewrite_score_key_for_task_with_budget(f.state(), MaintenanceTaskRequest::flush(f.id()), budget)
                   .has_value());

  auto tasks = eligible_compaction_tasks(f.state(), budget, 0);
  ASSERT_EQ(tasks.size(), 2u);
  // Tasks come in level order, not score order: level 0 is first although level 1 scores higher.
  EXPECT_EQ(tasks[0], MaintenanceTaskRequest::compaction(f.id(), 0));
  EXPECT_EQ(tasks[1], MaintenanceTaskRequest::compaction(f.id(), 1));
  EXPECT_TRUE(eligible_compaction_tasks(f.state(), budget, 2).empty());
}

TEST(CompactionScoringTest, KeyOrdering) {
  using K = LifecycleTableRewriteScoreKey;
  const K base{Severity::Urgent, 10, 2, 5, true, 3};
  // Severity decides before anything else, so a key that is worst in all its other fields still
  // wins here. The next case shows the score deciding between equal severities.
  EXPECT_GT((K{Severity::BlockMutatingAdmission, 0, 0, 0, false, 255}), base);
  EXPECT_GT((K{Severity::Urgent, 11, 0, 0, false, 255}), base);
  EXPECT_GT((K{Severity::Urgent, 10, 2, 5, true, 2}), base);  // the lower level wins
  // The flag outranks the level: without it, even level 0 loses to level 3.
  EXPECT_LT((K{Severity::Urgent, 10, 2, 5, false, 0}), base);
  // An empty optional sorts below any value, so a missing key loses to even a value-initialized
  // one.
  EXPECT_LT(std::optional<K>(), std::optional<K>(K{}));
}

TEST(CompactionScoringTest, MaterializationScores) {
  std::vector<branch::BranchInheritedLayer> layers;
  // Builds an available inherited layer with one level of single-key tables. The fill byte sets
  // the source branch and goes into the table names, so different fills keep layers apart.
  auto layer = [](uint8_t fill, int tables) {
    const auto source = test::branch(fill);
    branch::BranchLevels levels(1);
    for (int i = 0; i < tables; ++i) {
      levels[0].push_back(test::owned_table(source, "l" + std::to_string(fill) + "-" + std::to_string(i),
                                            test::key_rows(fill, i, i, 1, 10), 0));
    }
    return branch::BranchInheritedLayer::create({source, core::CommitVersion(1), static_cast<uint64_t>(tables),
                                                 branch::BranchInheritedLayerStatus::Available},
                                                std::move(levels))
        .value();
  };
  layers.push_back(layer(0x31, 1));
  EXPECT_FALSE(materialization_score(layers).has_value());
  layers.push_back(layer(0x32, 2));
  layers.push_back(layer(0x33, 2));
  auto score = materialization_score(layers).value();
  // The layers hold 1, 2 and 2 tables, and index 1 is the earlier of the two larger ones. The
  // reported count of 3 is therefore not the total of 5 tables.
  EXPECT_EQ(std::get<LifecycleTableRewriteScore::Materialization>(score.target).layer_index, 1u);
  EXPECT_EQ(score.score, 3000u);
  EXPECT_EQ(score.table_count, 3u);
  EXPECT_EQ(score.severity, Severity::Background);
  EXPECT_EQ(score.reason, LifecycleStoragePressureReason::InheritedLayerBacklog);
  while (layers.size() < 16) layers.push_back(layer(static_cast<uint8_t>(0x40 + layers.size()), 1));
  EXPECT_EQ(materialization_score(layers)->severity, Severity::BlockMutatingAdmission);
}

TEST(CompactionScoringTest, BottommostRun) {
  CompactionFixture f(3);
  for (int i = 0; i < 4; ++i) f.add(2, i, i);
  const auto& level = f.state().levels()[2];
  EXPECT_EQ(selected_bottommost_compaction_run_with_target(level, 64 * MiB), (std::pair<size_t, size_t>{0, 4}));
  EXPECT_FALSE(selected_bottommost_compaction_run_with_target(level, 0).has_value());
  // A single table is no run: merging it alone could not lower the number of tables.
  EXPECT_FALSE(selected_bottommost_compaction_run_with_target(std::span(level).first(1), 64 * MiB).has_value());
  // Outputs of one table's size: no window saves an output.
  EXPECT_FALSE(selected_bottommost_compaction_run_with_target(level, 1).has_value());
}

// The remembered score is keyed by shape stamps: after every kind of table
// change, on the changed state and on a clone sharing its old layout, it must
// equal the score computed from the tables.
TEST(CompactionScoringTest, RememberedScoreFollowsEveryTableChange) {
  CompactionFixture f(4);
  // The fixed seed makes a failing step repeatable. Every random choice draws from this one
  // generator, so adding or removing a draw changes all later steps.
  std::mt19937_64 rng(0xc0ffee'5c0e);
  // The argument must not be zero, as it is used as a divisor; the emptiness checks below guard
  // the calls that pass a container's size.
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(rng() % n); };
  const auto layer = [&](int n) {
    const auto fill = static_cast<uint8_t>(0x60 + pick(32));
    const auto source = test::branch(fill);
    branch::BranchLevels levels(1);
    for (int i = 0; i < n; ++i) {
      levels[0].push_back(
          test::owned_table(source, "layer-" + std::to_string(rng()), test::key_rows(fill, i, i, 1, 10), 0));
    }
    return branch::BranchInheritedLayer::create({source, core::CommitVersion(1), static_cast<uint64_t>(n),
                                                 branch::BranchInheritedLayerStatus::Available},
                                                std::move(levels))
        .value();
  };
  std::optional<branch::BranchLocalState> clone;
  int changes = 0;
  std::optional<LifecycleTableRewriteScore> last = fresh_table_rewrite_score(f.state());
  for (int step = 0; step < 400; ++step) {
    // Once a clone exists, about half of the steps change it instead of the original, so the two
    // layouts drift apart in both directions.
    branch::BranchLocalState& state = clone && pick(2) == 0 ? *clone : f.state();
    const size_t level = pick(4);
    const auto& tables = state.levels()[level];
    // Insertion holds two of the six cases and removal one, so tables tend to build up and scores
    // can rise past their triggers.
    switch (pick(6)) {
      case 0:
      case 1: {
        const int from = static_cast<int>(pick(200));
        auto table =
            test::owned_table(f.id(), "s" + std::to_string(step),
                              test::key_rows(CompactionFixture::kFill, from, from + static_cast<int>(pick(30)), 1, 10),
                              static_cast<uint8_t>(level));
        if (level == 0) {
          branch::BranchPlacements(state).insert_own_table(0, 0, std::move(table));
        } else {
          // Position and key range are drawn independently, so neighbours may overlap or be out of
          // key order. The comparison only needs both score calls to see the same layout.
          branch::BranchPlacements(state).insert_own_table(level, pick(tables.size() + 1), std::move(table));
        }
        break;
      }
      case 2:
        if (!tables.empty()) (void)branch::BranchPlacements(state).remove_own_table(level, pick(tables.size()));
        break;
      case 3:
        // Moving the pointer leaves the tables alone but can change which table a score names, so
        // a remembered score must notice it too. One time in three the pointer is cleared.
        if (level > 0 && !tables.empty()) {
          branch::BranchPlacements(state).set_compact_pointer(
              level, pick(3) == 0 ? std::nullopt : std::optional(tables[pick(tables.size())].last_physical_key()));
        }
        break;
      case 4:
        if (pick(2) == 0 || state.inherited().empty()) {
          branch::BranchPlacements(state).push_farthest_inherited_layer(layer(1 + static_cast<int>(pick(3))));
        } else {
          branch::BranchPlacements(state).remove_inherited_layer(pick(state.inherited().size()));
        }
        break;
      case 5:
        // Replaces any earlier clone with a copy of the original's current layout, from which
        // later steps diverge again.
        clone = f.state().clone();
        break;
    }
    // Both states are checked after every step, including the one left unchanged, so a change
    // leaking from one into the other's remembered score is caught.
    for (branch::BranchLocalState* s : {&f.state(), clone ? &*clone : nullptr}) {
      if (s == nullptr) continue;
      const auto fresh = fresh_table_rewrite_score(*s);
      ASSERT_EQ(selected_table_rewrite_score(*s), fresh) << "step " << step;
      ASSERT_EQ(selected_table_rewrite_score(*s), fresh) << "step " << step;  // now remembered
    }
    const auto now = fresh_table_rewrite_score(f.state());
    // Counts changes of the original's score only, including moves to or from no score at all;
    // steps that touch just the clone add nothing.
    if (now != last) ++changes;
    last = now;
  }
  // The walk must actually move the score, or it proves nothing.
  EXPECT_GT(changes, 20);
}

}  // namespace
}  // namespace compaction_scoring_test
}  // namespace morvex::storage::lifecycle
