/*
 * Checks how a branch's memtable sizes are held against the storage budget: byte estimates for
 * rows and commit batches, permission to rotate, the flush-or-rotate choice, the forecast for a
 * coming commit, and the branch and cache settings derived from a budget. The rotation tests build
 * a real branch state, measure it with fill_active and set the frozen pool to that size or one
 * byte less, so no memtable size is hard-coded. What is in use comes from the branch state; the
 * ledgers made here hold no reservations and supply the limits.
 */
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::lifecycle::budget {
namespace {

using branch::BranchLocalState;
using branch::BranchRuntimeConfig;

// With the default rotation size of 1 MiB the few short rows of these tests never rotate by
// themselves, so a memtable freezes only where a test calls rotate_active.
BranchLocalState state_with(uint64_t max_frozen_tables = 4, uint64_t rotation_bytes = 1 << 20) {
  BranchRuntimeConfig c{.max_level_count = 4, .max_inherited_layers = 4, .max_frozen_tables = max_frozen_tables,
                        .active_rotation_bytes = rotation_bytes};
  auto state = BranchLocalState::create(test::branch(0x11), c).value();
  state.mark_complete_from_birth();
  return state;
}

// Appends one row per key to the active memtable; returns its bytes afterwards.
uint64_t fill_active(BranchLocalState& state, const std::vector<std::string>& keys, uint64_t version) {
  std::vector<StorageRow> rows;
  for (const auto& key : keys) rows.push_back(test::row(test::pkey(key, "api"), version, "value"));
  EXPECT_TRUE(state.append_committed_rows_atomically(rows).has_value());
  return state.active().approximate_size_bytes();
}

// The other pools keep their defaults, which leave 15 MiB of the total free. create must accept
// the budget, so the frozen and active sizes have to be nonzero and may together grow by no more
// than those 15 MiB.
StorageBudgetLedger ledger_with(uint64_t frozen_bytes, uint32_t max_frozen_tables = 1'024,
                                uint64_t active_bytes = 64 * 1024 * 1024) {
  StorageRuntimeBudget b = StorageRuntimeBudget::default_budget();
  b.frozen_mutable_bytes = frozen_bytes;
  b.max_frozen_tables = max_frozen_tables;
  b.active_mutable_bytes = active_bytes;
  return StorageBudgetLedger::create(b).value();
}

std::string outcome(const LifecycleResult<void>& r) { return r.has_value() ? "ok" : r.error().to_string(); }

TEST(StorageBudgetBranchTest, RowAndBatchEstimates) {
  // The internal key of a 1-byte user key in space "api" is 32 bytes.
  const StorageRow row = test::row(test::pkey("a", "api"), 9, "0123456789");
  EXPECT_EQ(add_estimated_row_bytes(5, row).value(), 5u + 32 + 10 + 177);
  // Version, timestamp, expiry and the tombstone flag do not matter.
  EXPECT_EQ(add_estimated_row_bytes(0, test::tombstone(test::pkey("a", "api"), 1)).value(), 32u + 177);
  EXPECT_EQ(add_estimated_row_bytes(0, UINT64_MAX - 100, 50).value(), UINT64_MAX) << "the +177 saturates";
  // Saturation covers the size of one row only. Here the row is an ordinary 32 + 0 + 177 = 209
  // bytes, but adding it to a total only 200 below the maximum would wrap, so the call fails and
  // reports the row as requested and the running total as used.
  auto overflow = add_estimated_row_bytes(UINT64_MAX - 200, 32, 0);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().to_string(),
            "storage budget exceeded for active_mutable: requested 209 bytes/0 count, used 18446744073709551415 "
            "bytes/0 count, limit 18446744073709551615 bytes: commit byte estimate overflowed");

  commit::CommitBatch empty;
  EXPECT_EQ(estimate_commit_batch_active_bytes(empty).value(), 0u);
  const PhysicalKey key = test::pkey("k", "api");
  const uint64_t key_len = commit::encoded_internal_key_len(key);
  commit::CommitBatch one_put;
  one_put.mutations.push_back(commit::CommitPut{core::Timestamp(99), key, std::vector<uint8_t>(100, 7)});
  EXPECT_EQ(estimate_commit_batch_active_bytes(one_put).value(), 1024 + key_len + 100 + 177);
  commit::CommitBatch put_and_delete = one_put;
  put_and_delete.mutations.push_back(commit::CommitDelete{test::pkey("j", "api")});
  // The 1024 is charged once per batch, and not at all for an empty one, while each mutation pays
  // its key plus 177; a delete adds no value bytes. Both keys have one-letter names and so equal
  // lengths: at 32 bytes each that makes 1024 + 2 * 209 + 100 = 1542.
  EXPECT_EQ(estimate_commit_batch_active_bytes(put_and_delete).value(), 1024 + 2 * (key_len + 177) + 100);
}

TEST(StorageBudgetBranchTest, RotationBudgetAndFlushDecision) {
  auto state = state_with();
  auto tight = ledger_with(/*frozen_bytes=*/1'000);
  // An empty active memtable has nothing to rotate, however full the frozen pool.
  EXPECT_EQ(outcome(require_rotate_budget(ledger_with(1, 1), state)), "ok");

  const uint64_t first = fill_active(state, {"a", "b"}, 1);
  ASSERT_GT(first, 0u);
  EXPECT_EQ(outcome(require_rotate_budget(ledger_with(first), state)), "ok") << "equality passes";
  auto refused = require_rotate_budget(ledger_with(first - 1), state);
  EXPECT_EQ(outcome(refused), "storage budget exceeded for frozen_mutable: requested " + std::to_string(first) +
                                  " bytes/1 count, used 0 bytes/0 count, limit " + std::to_string(first - 1) +
                                  " bytes/1024 count: rotation would exceed frozen mutable storage budget");
  // Without frozen memtables there is nothing to flush instead: the refusal stands.
  auto decided = decide_flush_rotation(ledger_with(first - 1), state);
  ASSERT_FALSE(decided.has_value());
  EXPECT_EQ(decided.error().reason(), "rotation would exceed frozen mutable storage budget");
  EXPECT_EQ(decide_flush_rotation(ledger_with(first), state).value(), FlushRotationDecision::RotateActive);

  ASSERT_TRUE(state.rotate_active().is_rotated());
  const uint64_t second = fill_active(state, {"c", "d", "e"}, 2);
  // The branch's own frozen memtable counts, by bytes and by count.
  auto with_frozen = require_rotate_budget(ledger_with(first + second - 1), state);
  ASSERT_FALSE(with_frozen.has_value());
  EXPECT_EQ(with_frozen.error().used_bytes(), first);
  EXPECT_EQ(with_frozen.error().used_count(), 1u);
  // One frozen table plus the one to be rotated makes 2, and a limit of 2 still admits it; with a
  // limit of 1 the bytes fit but the count refuses.
  EXPECT_EQ(outcome(require_rotate_budget(ledger_with(first + second, 2), state)), "ok");
  EXPECT_FALSE(require_rotate_budget(ledger_with(first + second, 1), state).has_value()) << "count limit";
  // This pool is as tight as the one refused above, but now a frozen memtable exists whose flush
  // can free room, so the decision is FlushFrozenOnly instead of an error.
  EXPECT_EQ(decide_flush_rotation(ledger_with(first + second - 1), state).value(),
            FlushRotationDecision::FlushFrozenOnly);
  EXPECT_EQ(decide_flush_rotation(ledger_with(first + second), state).value(), FlushRotationDecision::RotateActive);
}

TEST(StorageBudgetBranchTest, ProjectedRotationAfterCommit) {
  auto state = state_with(/*max_frozen_tables=*/2, /*rotation_bytes=*/1 << 20);
  const uint64_t frozen = fill_active(state, {"a"}, 1);
  ASSERT_TRUE(state.rotate_active().is_rotated());
  const uint64_t active = fill_active(state, {"b"}, 2);
  const uint64_t rotation = 1 << 20;
  const uint64_t crossing = rotation - active;  // incoming that brings the active memtable to the rotation size
  // The forecast asks whether active plus incoming reaches the rotation size, and only then
  // whether that sum plus the frozen bytes fits the pool. If active were 300, crossing would be
  // 1048276: one byte fewer causes no rotation, so even a one-byte pool gives false.
  struct Case {
    const char* label;
    uint64_t frozen_pool;
    uint64_t incoming;
    bool exceeds;
  } cases[] = {
      {"no incoming bytes", 1, 0, false},
      {"stays below rotation", 1, crossing - 1, false},
      {"rotation fits exactly", frozen + rotation, crossing, false},
      {"rotation one byte over", frozen + rotation - 1, crossing, true},
  };
  for (const auto& c : cases) {
    auto answer = projected_commit_rotation_would_exceed_frozen_budget(ledger_with(c.frozen_pool), state, c.incoming);
    ASSERT_TRUE(answer.has_value()) << c.label;
    EXPECT_EQ(*answer, c.exceeds) << c.label;
  }
  auto overflow = projected_commit_rotation_would_exceed_frozen_budget(ledger_with(1), state, UINT64_MAX);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().reason(), "active mutable byte accounting overflowed");
  EXPECT_EQ(overflow.error().used_bytes(), active);
  // Active plus incoming is UINT64_MAX - frozen + 1 here and still fits, but adding the frozen
  // bytes wraps to zero. That sum is refused as an error instead of answering true.
  auto frozen_overflow =
      projected_commit_rotation_would_exceed_frozen_budget(ledger_with(1), state, UINT64_MAX - active - frozen + 1);
  ASSERT_FALSE(frozen_overflow.has_value());
  EXPECT_EQ(frozen_overflow.error().reason(), "rotation after commit would exceed frozen mutable storage budget");
  EXPECT_EQ(frozen_overflow.error().limit_count(), 1'024u);

  // A full frozen list means no rotation can happen.
  ASSERT_TRUE(state.rotate_active().is_rotated());
  // Both of the two allowed frozen slots are taken, so the answer is false although the incoming
  // bytes pass the rotation size and the pool holds one byte.
  fill_active(state, {"c"}, 3);
  EXPECT_FALSE(projected_commit_rotation_would_exceed_frozen_budget(ledger_with(1), state, rotation).value());
}

TEST(StorageBudgetBranchTest, BranchLimitsFromTheBudget) {
  const BranchRuntimeConfig base{.max_level_count = 256, .max_inherited_layers = 3, .max_frozen_tables = 5,
                                 .active_rotation_bytes = 77};
  StorageRuntimeBudget b = StorageRuntimeBudget::default_budget();
  // A durable commit also counts the timeline pair its flush will write.
  EXPECT_EQ(branch_config_with_storage_budget(base, b).value(),
            (BranchRuntimeConfig{256, 3, 5, 64u * 1024 * 1024, commit_timeline_flush_bytes()}));
  EXPECT_EQ(branch_config_with_storage_budget_for_cache(base, b).value().flush_bytes_per_commit, 0u);
  b.active_mutable_bytes = 1 << 20;
  b.frozen_mutable_bytes = 100'000;
  EXPECT_EQ(branch_config_with_storage_budget(base, b).value().active_rotation_bytes, 1u << 20);
  // The cache variant takes half the frozen pool but no less than 65536: half of 100000 is 50000
  // and is raised, while half of 1000000 is used as it is. The active pool of 1 MiB is larger than
  // both.
  EXPECT_EQ(branch_config_with_storage_budget_for_cache(base, b).value().active_rotation_bytes, 65'536u);
  b.frozen_mutable_bytes = 1'000'000;
  EXPECT_EQ(branch_config_with_storage_budget_for_cache(base, b).value().active_rotation_bytes, 500'000u);

  auto with = [&](auto change) {
    BranchRuntimeConfig c = base;
    change(c);
    return c;
  };
  // base sits on the upper bound of 256 levels, so 257 is the first value refused; with two zero
  // fields the inherited-layer one is named.
  struct Case {
    BranchRuntimeConfig base;
    uint64_t active_pool;
    const char* field;
    const char* reason;
  } cases[] = {
      {with([](auto& c) { c.max_level_count = 0; }), 1, "max_level_count", "must be nonzero"},
      {with([](auto& c) { c.max_level_count = 257; }), 1, "max_level_count", "must fit in BranchLevel"},
      {with([](auto& c) { c.max_inherited_layers = 0; c.max_frozen_tables = 0; }), 1, "max_inherited_layers",
       "must be nonzero"},
      {with([](auto& c) { c.max_frozen_tables = 0; }), 1, "max_frozen_tables", "must be nonzero"},
      {base, 0, "active_rotation_bytes", "must be nonzero"},
  };
  // The pool is set straight on the struct, with no validate call, so a zero reaches the branch
  // config check. For the cache variant this shows that the 65536 floor does not lift a zero
  // active pool.
  for (const auto& c : cases) {
    StorageRuntimeBudget budget = b;
    budget.active_mutable_bytes = c.active_pool;
    for (auto derive : {branch_config_with_storage_budget, branch_config_with_storage_budget_for_cache}) {
      auto refused = derive(c.base, budget);
      ASSERT_FALSE(refused.has_value()) << c.field;
      EXPECT_EQ(refused.error().code(), "failed_precondition.lifecycle.branch_runtime");
      EXPECT_EQ(refused.error().reason(), "branch configuration rejected active mutable budget");
      const auto* source = refused.error().source_as<branch::BranchRuntimeError>();
      ASSERT_NE(source, nullptr);
      const auto* invalid = source->get_if<branch::branch_error::InvalidConfig>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(*invalid, (branch::branch_error::InvalidConfig{c.field, c.reason}));
    }
  }
}

TEST(StorageBudgetBranchTest, BlockCacheFromTheBudget) {
  StorageRuntimeBudget b = StorageRuntimeBudget::default_budget();
  b.block_cache_bytes = 0;
  // A zero pool means no cache object at all, so users of the pointer must handle null.
  EXPECT_EQ(table_block_cache_from_storage_budget(b), nullptr);
  b.block_cache_bytes = 100'000;
  auto small = table_block_cache_from_storage_budget(b);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->shard_count(), 1u);
  EXPECT_EQ(small->shard_stats(0).capacity, 100'000u);
}

}  // namespace
}  // namespace morvex::storage::lifecycle::budget
