/*
 * Tests how the pressure on a branch is condensed into one verdict: a severity, a reason, an
 * optional maintenance task and a fill level in permille. Helper functions are checked first with
 * bare numbers, then collect_storage_pressure_with_budget is run on real branch states whose
 * frozen memtables, active memtable, level-0 tables and queue length are set up alone or together.
 * Much of this fixes which cause wins when several are present. The last test reuses one result
 * object through refresh_storage_pressure_with_budget and compares it with a fresh collection
 * after each step.
 */
#include "storage/lifecycle/budget/storage_pressure_collect.h"

#include <gtest/gtest.h>

#include "storage/branch/branch_compaction_fixture.h"

namespace morvex::storage::lifecycle {
namespace storage_pressure_collect_test {
namespace {

using Severity = LifecycleStoragePressureSeverity;
using Reason = LifecycleStoragePressureReason;
constexpr uint8_t kFill = test::CompactionFixture::kFill;

// The version is i + 1, so row 0 still gets a nonzero one, and the key carries the fill of the
// fixture's branch.
StorageRow commit_row(int i) {
  return test::row(test::pkey(test::key_name(i), "default", 0x20, kFill), static_cast<uint64_t>(i + 1), "value");
}

// A branch whose rotation size is exactly one appended row, with room for
// `frozen_cap` frozen memtables: every append beyond the cap stays active.
branch::BranchLocalState one_row_rotation_state(uint64_t frozen_cap) {
  auto probe = branch::BranchLocalState::create(test::branch(kFill), test::branch_config(4, 4)).value();
  EXPECT_TRUE(probe.append_committed_row(commit_row(0)).has_value());
  // The size is measured on a throwaway branch instead of being written down, so it follows the
  // memtable's own accounting. The probe must not rotate on this append, or the active memtable
  // would be measured empty.
  const uint64_t row_bytes = probe.active().approximate_size_bytes();
  return branch::BranchLocalState::create(test::branch(kFill), test::branch_config(4, frozen_cap, row_bytes)).value();
}

TEST(StoragePressureCollectTest, ActiveMemtableSeverity) {
  // Half the rotation size gives Background and three quarters Urgent, both rounded up: for 3 the
  // limits are 2 and 3, so 2 is Background and 3 Urgent. Only a full memtable with something
  // frozen blocks. An empty one gives None even with five frozen, since the frozen backlog is
  // judged elsewhere.
  const struct {
    uint64_t active, rotation, frozen;
    Severity want;
  } cases[] = {
      {0, 100, 5, Severity::None},
      {49, 100, 0, Severity::None},
      {50, 100, 0, Severity::Background},
      {74, 100, 0, Severity::Background},
      {75, 100, 0, Severity::Urgent},
      {100, 100, 0, Severity::Urgent},  // full but nothing frozen: rotation will free it
      {100, 100, 1, Severity::BlockMutatingAdmission},
      {99, 100, 1, Severity::Urgent},
      {2, 3, 0, Severity::Background},  // halves round up: 2 of 3
      {3, 3, 0, Severity::Urgent},
      {1, 0, 0, Severity::Urgent},  // thresholds never fall below one byte
      {UINT64_MAX / 4, UINT64_MAX, 0, Severity::None},  // 3R saturates instead of wrapping
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.active) + " of " + std::to_string(c.rotation));
    EXPECT_EQ(active_memtable_pressure_severity(c.active, c.rotation, c.frozen), c.want);
  }
}

TEST(StoragePressureCollectTest, NonblockingDecision) {
  const auto id = test::branch(kFill);
  const LifecycleTableRewriteScore background{LifecycleTableRewriteScore::Compaction{2}, 1200, 5, 10,
                                              Severity::Background, Reason::NonZeroLevelTableBacklog};
  auto urgent_layer = background;
  urgent_layer.target = LifecycleTableRewriteScore::Materialization{1};
  urgent_layer.severity = Severity::Urgent;
  urgent_layer.reason = Reason::InheritedLayerBacklog;
  using Decision = std::tuple<Severity, Reason, std::optional<MaintenanceTaskRequest>>;

  EXPECT_EQ(storage_pressure_nonblocking_decision(id, std::nullopt, 0, Severity::None),
            (Decision{Severity::None, Reason::None, std::nullopt}));
  EXPECT_EQ(storage_pressure_nonblocking_decision(id, std::nullopt, 1, Severity::None),
            (Decision{Severity::Background, Reason::MaintenanceQueueBacklog, std::nullopt}));
  // Queue backlog is the last resort: at equal Background severity the active memtable supplies
  // the reason, and the queue is named only when nothing else presses.
  EXPECT_EQ(storage_pressure_nonblocking_decision(id, std::nullopt, 1, Severity::Background),
            (Decision{Severity::Background, Reason::ActiveMutableBytes, std::nullopt}));
  EXPECT_EQ(storage_pressure_nonblocking_decision(id, std::nullopt, 0, Severity::Urgent),
            (Decision{Severity::Urgent, Reason::ActiveMutableBytes, std::nullopt}));
  // On equal severity the rewrite wins, and its target becomes the task: Compaction{2} turns into
  // a compaction of level 2.
  EXPECT_EQ(storage_pressure_nonblocking_decision(id, background, 0, Severity::Background),
            (Decision{Severity::Background, Reason::NonZeroLevelTableBacklog, MaintenanceTaskRequest::compaction(id, 2)}));
  // An urgent active memtable outranks a background rewrite, and names no task.
  EXPECT_EQ(storage_pressure_nonblocking_decision(id, background, 0, Severity::Urgent),
            (Decision{Severity::Urgent, Reason::ActiveMutableBytes, std::nullopt}));
  EXPECT_EQ(storage_pressure_nonblocking_decision(id, urgent_layer, 0, Severity::Urgent),
            (Decision{Severity::Urgent, Reason::InheritedLayerBacklog,
                      MaintenanceTaskRequest::materialization_layer(id, 1)}));
}

TEST(StoragePressureCollectTest, EmptyBranchAndTheQueue) {
  test::CompactionFixture f(4);
  auto idle = collect_storage_pressure_with_budget(f.state(), 0, std::nullopt);
  EXPECT_EQ(idle.branch_id, f.id());
  EXPECT_EQ(idle.severity, Severity::None);
  EXPECT_EQ(idle.reason, Reason::None);
  EXPECT_FALSE(idle.task.has_value());
  EXPECT_EQ(idle.pressure_permille, 0);

  auto one = collect_storage_pressure_with_budget(f.state(), 1, std::nullopt);
  EXPECT_EQ(one.severity, Severity::Background);
  EXPECT_EQ(one.reason, Reason::MaintenanceQueueBacklog);
  EXPECT_EQ(one.queued_tasks, 1u);
  EXPECT_EQ(one.pressure_permille, 62);  // 1000 / 16

  // The queue blocks at 16 tasks, and one fewer is still Background. The permille is 1000 * queued
  // / 16 rounded down, 62 for one task, and is held at 1000 beyond the limit, even for UINT64_MAX
  // where the product would wrap.
  auto fifteen = collect_storage_pressure_with_budget(f.state(), 15, std::nullopt);
  EXPECT_EQ(fifteen.severity, Severity::Background);
  auto sixteen = collect_storage_pressure_with_budget(f.state(), 16, std::nullopt);
  EXPECT_EQ(sixteen.severity, Severity::BlockMutatingAdmission);
  EXPECT_EQ(sixteen.reason, Reason::MaintenanceQueueBacklog);
  EXPECT_FALSE(sixteen.task.has_value());
  EXPECT_EQ(sixteen.pressure_permille, 1000);
  EXPECT_EQ(collect_storage_pressure_with_budget(f.state(), UINT64_MAX, std::nullopt).pressure_permille, 1000);
}

TEST(StoragePressureCollectTest, FrozenMemtablesComeFirst) {
  test::CompactionFixture f(4);
  for (int i = 0; i < 36; ++i) f.add(0, i, i);  // a blocking level-0 backlog as well
  auto& state = f.state();
  ASSERT_TRUE(state.append_committed_row(commit_row(1)).has_value());
  state.rotate_active();
  // Level 0 and a queue of 20 would each block by themselves, yet one frozen memtable makes the
  // verdict Urgent with a flush: the frozen backlog takes precedence over both. The table counts
  // are still filled in.
  auto one = collect_storage_pressure_with_budget(state, 20, std::nullopt);
  EXPECT_EQ(one.severity, Severity::Urgent);
  EXPECT_EQ(one.reason, Reason::FrozenBacklog);
  EXPECT_EQ(one.task, MaintenanceTaskRequest::flush(f.id()));
  EXPECT_EQ(one.frozen_tables, 1u);
  EXPECT_EQ(one.frozen_bytes, state.memtables().frozen_bytes());
  EXPECT_GT(one.frozen_bytes, 0u);
  EXPECT_EQ(one.level_zero_tables, 36u);
  EXPECT_EQ(one.branch_tables, 36u);

  // Each pass appends a row first because there is nothing to freeze in an empty memtable. Four
  // frozen tables fill the allowance, so the severity rises to blocking and the task stays a
  // flush.
  for (int i = 2; i <= 4; ++i) {
    ASSERT_TRUE(state.append_committed_row(commit_row(i)).has_value());
    state.rotate_active();
  }
  ASSERT_EQ(state.frozen().size(), 4u);
  auto four = collect_storage_pressure_with_budget(state, 0, std::nullopt);
  EXPECT_EQ(four.severity, Severity::BlockMutatingAdmission);
  EXPECT_EQ(four.reason, Reason::FrozenBacklog);
  EXPECT_EQ(four.task, MaintenanceTaskRequest::flush(f.id()));
  EXPECT_EQ(four.pressure_permille, 1000);
}

TEST(StoragePressureCollectTest, FullActiveMemtableBlocksOnlyBehindAFrozenOne) {
  // One frozen slot and a rotation size of one row: the first append freezes, the second finds the
  // slot taken. The reason is then the active memtable, though the task is a flush of the frozen
  // one, which frees the slot.
  auto state = one_row_rotation_state(1);
  ASSERT_TRUE(state.append_committed_row(commit_row(0)).has_value());  // rotates at once
  ASSERT_EQ(state.frozen().size(), 1u);
  ASSERT_TRUE(state.append_committed_row(commit_row(1)).has_value());  // no room: stays active
  ASSERT_EQ(state.memtables().active_row_count(), 1u);
  auto p = collect_storage_pressure_with_budget(state, 0, std::nullopt);
  EXPECT_EQ(p.severity, Severity::BlockMutatingAdmission);
  EXPECT_EQ(p.reason, Reason::ActiveMutableBytes);
  EXPECT_EQ(p.task, MaintenanceTaskRequest::flush(state.branch_id()));
  EXPECT_EQ(p.active_rows, 1u);
  EXPECT_EQ(p.pressure_permille, 1000);
}

TEST(StoragePressureCollectTest, BudgetFrozenPoolBlocks) {
  test::CompactionFixture f(4);
  auto& state = f.state();
  ASSERT_TRUE(state.append_committed_row(commit_row(1)).has_value());
  state.rotate_active();
  ASSERT_TRUE(state.append_committed_row(commit_row(2)).has_value());
  // The active bytes count towards the frozen pool, because they land there at the next rotation.
  // A pool equal to both sizes together is already full; at four times that size the fill is 1000
  // / 4 = 250.
  const uint64_t held = state.memtables().frozen_bytes() + state.active().approximate_size_bytes();
  auto budget = StorageRuntimeBudget::default_budget();

  budget.frozen_mutable_bytes = held;
  auto at = collect_storage_pressure_with_budget(state, 0, budget);
  EXPECT_EQ(at.severity, Severity::BlockMutatingAdmission);
  EXPECT_EQ(at.reason, Reason::FrozenBacklog);
  EXPECT_EQ(at.pressure_permille, 1000);

  budget.frozen_mutable_bytes = held * 4;
  auto below = collect_storage_pressure_with_budget(state, 0, budget);
  EXPECT_EQ(below.severity, Severity::Urgent);
  EXPECT_EQ(below.pressure_permille, 250);  // one frozen memtable of four, and a quarter of the pool

  budget.frozen_mutable_bytes = 0;  // no limit
  EXPECT_EQ(collect_storage_pressure_with_budget(state, 0, budget).severity, Severity::Urgent);
}

TEST(StoragePressureCollectTest, BlockingRewriteWithoutFrozenMemtables) {
  test::CompactionFixture f(4);
  for (int i = 0; i < 36; ++i) f.add(0, i, i);
  auto p = collect_storage_pressure_with_budget(f.state(), 0, std::nullopt);
  EXPECT_EQ(p.severity, Severity::BlockMutatingAdmission);
  EXPECT_EQ(p.reason, Reason::LevelZeroTableBacklog);
  EXPECT_EQ(p.task, MaintenanceTaskRequest::compaction(f.id(), 0));
  // The byte figure must be that of the rewrite score picked for the same state, so the reported
  // task and its cost belong together. The dereference relies on the 36 tables producing a score.
  EXPECT_EQ(p.rewrite_bytes, selected_table_rewrite_score(f.state())->bytes);
  EXPECT_GT(p.rewrite_bytes, 0u);
  EXPECT_EQ(p.pressure_permille, 1000);

  test::CompactionFixture g(4);
  // Nine level-0 tables are enough for Background pressure: 1000 * 9 / 36 = 250.
  for (int i = 0; i < 9; ++i) g.add(0, i, i);
  auto background = collect_storage_pressure_with_budget(g.state(), 0, std::nullopt);
  EXPECT_EQ(background.severity, Severity::Background);
  EXPECT_EQ(background.reason, Reason::LevelZeroTableBacklog);
  EXPECT_EQ(background.task, MaintenanceTaskRequest::compaction(g.id(), 0));
  EXPECT_EQ(background.pressure_permille, 250);  // 9 of 36 level-zero tables
}

// One kept measurement refreshed across branches whose shapes differ the
// way commits, rotations, flushes and compactions make them differ: each
// refresh must equal a fresh measurement of the same state, the task above
// all (same kind on another branch, another kind on the same branch, none).
TEST(StoragePressureCollectTest, ARefreshedMeasurementEqualsAFreshOne) {
  test::CompactionFixture frozen_seed(4);  // the seeded branch, a frozen memtable waiting
  ASSERT_TRUE(frozen_seed.state().append_committed_row(commit_row(1)).has_value());
  frozen_seed.state().rotate_active();
  ASSERT_TRUE(frozen_seed.state().append_committed_row(commit_row(2)).has_value());

  test::CompactionFixture backlog(4);  // the same branch id, level 0 calling for a compaction
  for (int i = 0; i < 9; ++i) backlog.add(0, i, i);
  test::CompactionFixture blocked(4);  // and a level-0 backlog that blocks
  for (int i = 0; i < 36; ++i) blocked.add(0, i, i);
  test::CompactionFixture idle(4);

  // Another branch, with a frozen memtable of its own.
  const uint8_t other_fill = 0x33;
  auto other = branch::BranchLocalState::create(test::branch(other_fill), test::branch_config(4, 4)).value();
  ASSERT_TRUE(other.append_committed_row(test::row(test::pkey("o", "default", 0x20, other_fill), 1, "v")).has_value());
  other.rotate_active();

  auto small_pool = StorageRuntimeBudget::default_budget();
  small_pool.frozen_mutable_bytes = 1;
  const std::optional<StorageRuntimeBudget> no_budget;

  // The state and budget members are references. small_pool is not an optional, so a temporary one
  // is made for it; braces on an aggregate extend its life to that of steps. With a constructor in
  // Step the reference would dangle.
  const struct Step {
    const char* name;
    const branch::BranchLocalState& state;
    uint64_t queued;
    const std::optional<StorageRuntimeBudget>& budget;
  } steps[] = {
      {"idle", idle.state(), 0, no_budget},
      {"queue backlog", idle.state(), 3, no_budget},
      {"frozen: flush", frozen_seed.state(), 0, no_budget},
      {"frozen again, queue moved", frozen_seed.state(), 5, no_budget},
      {"flush of another branch", other, 0, no_budget},
      {"back to the seeded flush", frozen_seed.state(), 0, no_budget},
      {"pool reached", frozen_seed.state(), 0, small_pool},
      {"flushed, level 0 backlog: compaction", backlog.state(), 0, no_budget},
      {"blocking level 0", blocked.state(), 2, no_budget},
      {"compacted away", idle.state(), 0, no_budget},
      {"frozen after nothing", frozen_seed.state(), 16, no_budget},
      {"queue over its limit", idle.state(), 16, no_budget},
  };
  // Carried from step to step and never cleared, so a field that refresh fails to overwrite keeps
  // the value of the step before and can break the comparison. The order of steps matters for
  // that: a step without a task follows one with a task, and a flush for one branch follows a
  // flush for another.
  LifecycleStoragePressure kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    refresh_storage_pressure_with_budget(kept, step.state, step.queued, step.budget);
    const LifecycleStoragePressure fresh = collect_storage_pressure_with_budget(step.state, step.queued, step.budget);
    EXPECT_EQ(kept, fresh) << debug_string(kept) << "\n" << debug_string(fresh);
  }
}

}  // namespace
}  // namespace storage_pressure_collect_test
}  // namespace morvex::storage::lifecycle
