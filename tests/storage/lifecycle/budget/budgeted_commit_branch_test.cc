/*
 * Checks that a commit's rows are held against the storage budget before they reach a branch's
 * memtables. BudgetedCommitBranch works on the caller's branch state together with a ledger of
 * limits: it estimates the rows' size, decides whether adding them would lead to a rotation, and
 * judges them by the frozen pool if so and by the active pool if not. A refusal comes out as a
 * commit error whose source is the lifecycle error with the numbers. Checking leaves the state
 * alone; appending and observing instants change it.
 */
#include "storage/lifecycle/budget/budgeted_commit_branch.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"

namespace morvex::storage::lifecycle {
namespace {

using commit::CommitRuntimeError;
using V = core::CommitVersion;

// Each row below costs its internal key (16 + 3 + 2 + 1 + 2 + 8 = 32) + 1 + 177 = 210 bytes.
constexpr uint64_t kRowBytes = 210;

// The default rotation size of 1 MiB is far above what the tests using it add, so no rotation
// comes into play unless a test asks for a small one. The frozen table limit here is the branch's
// own and is separate from the one in the ledger.
branch::BranchLocalState fresh_state(uint64_t rotation_bytes = 1 << 20, uint64_t max_frozen_tables = 4) {
  branch::BranchRuntimeConfig c;
  c.max_level_count = 4;
  c.max_inherited_layers = 4;
  c.max_frozen_tables = max_frozen_tables;
  c.active_rotation_bytes = rotation_bytes;
  auto state = branch::BranchLocalState::create(test::branch(0x11), c).value();
  state.mark_complete_from_birth();
  return state;
}

// Limits are set per pool so that a test can give one pool a limit of 1 byte: a check that still
// passes cannot have consulted that pool.
StorageBudgetLedger ledger(uint64_t active_bytes, uint64_t frozen_bytes, uint32_t max_frozen_tables = 1'024) {
  StorageRuntimeBudget b = StorageRuntimeBudget::default_budget();
  b.active_mutable_bytes = active_bytes;
  b.frozen_mutable_bytes = frozen_bytes;
  b.max_frozen_tables = max_frozen_tables;
  return StorageBudgetLedger::create(b).value();
}

// All rows share one version, as the rows of one commit do. The cost of kRowBytes each holds for
// the one-letter keys passed here.
std::vector<StorageRow> rows_of(std::initializer_list<const char*> keys, uint64_t version) {
  std::vector<StorageRow> rows;
  for (const char* key : keys) rows.push_back(test::row(test::pkey(key, "api"), version));
  return rows;
}

// Falls back to the whole error text when the source is not a lifecycle error, so an unexpected
// failure shows up in the comparison instead of as a null dereference.
std::string budget_reason(const commit::CommitResult<void>& r) {
  if (r.has_value()) return "ok";
  const auto* refusal = r.error().source_as<LifecycleError>();
  return refusal ? std::string(refusal->reason()) : r.error().to_string();
}

// Two rows cost 420 bytes, below the rotation size of 1000, so the active limit decides. The limit
// is inclusive: 420 passes and 419 is refused.
TEST(BudgetedCommitBranchTest, BelowRotationOnlyTheActivePoolCounts) {
  auto state = fresh_state(/*rotation_bytes=*/1000);
  const auto rows = rows_of({"a", "b"}, 1);
  EXPECT_EQ(budget_reason(BudgetedCommitBranch(state, ledger(2 * kRowBytes, 1)).validate_committed_rows_before_apply(rows)),
            "ok")
      << "the frozen pool does not matter when no rotation follows";
  const auto refused =
      BudgetedCommitBranch(state, ledger(2 * kRowBytes - 1, 1)).validate_committed_rows_before_apply(rows);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "commit lower layer storage budget failed: storage budget rejected commit rows");
  const auto* source = refused.error().source_as<LifecycleError>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->to_string(),
            "storage budget exceeded for active_mutable: requested 420 bytes/0 count, used 0 bytes/0 count, "
            "limit 419 bytes: commit would exceed active mutable storage budget");
  EXPECT_EQ(state.memtables().active_row_count(), 0u) << "a check changes nothing";
  EXPECT_EQ(budget_reason(BudgetedCommitBranch(state, ledger(1, 1)).validate_committed_rows_before_apply({})), "ok")
      << "no rows estimate 0";
}

// Sets up one frozen table and one row in the active table, then offers two rows of 420 bytes,
// which alone exceed the rotation size of 400. Later the branch's frozen list is filled to its
// limit of 2, and the same size of commit is judged by the active pool instead.
TEST(BudgetedCommitBranchTest, CrossingRotationIsJudgedByTheFrozenPool) {
  auto state = fresh_state(/*rotation_bytes=*/400, /*max_frozen_tables=*/2);
  // Generous limits keep the setup from being refused. The loader shares the state with the checks
  // below, so what it appends is what they measure.
  BudgetedCommitBranch loader(state, ledger(1 << 20, 1 << 20));
  ASSERT_TRUE(loader.append_committed_rows_atomically(rows_of({"a"}, 1)).has_value());
  ASSERT_TRUE(state.rotate_active().is_rotated());
  const uint64_t frozen = state.memtables().frozen_bytes();
  ASSERT_TRUE(loader.append_committed_rows_atomically(rows_of({"b"}, 2)).has_value());
  const uint64_t active = state.active().approximate_size_bytes();
  const auto rows = rows_of({"c", "d"}, 3);  // crosses the rotation size of 400
  // A rotation would freeze the whole active table, new rows included, so all of it must fit
  // beside what is already frozen.
  const uint64_t needed = frozen + active + 2 * kRowBytes;

  struct Case {
    const char* label;
    StorageBudgetLedger ledger;
    std::string reason;
  } cases[] = {
      {"fits exactly", ledger(1, needed), "ok"},
      {"one byte short", ledger(1 << 20, needed - 1), "rotation after commit would exceed frozen mutable storage budget"},
      {"frozen count full", ledger(1 << 20, needed, 1), "rotation after commit would exceed frozen mutable storage budget"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(budget_reason(BudgetedCommitBranch(state, c.ledger).validate_committed_rows_before_apply(rows)), c.reason)
        << c.label;
  }
  auto refused = BudgetedCommitBranch(state, ledger(1 << 20, needed - 1)).check_committed_rows(rows);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().pool(), StorageBudgetPool::FrozenMutable);
  // The request covers the active table as it would be after the commit, not the new rows alone.
  // Together with the frozen bytes it comes to needed, one more than the limit.
  EXPECT_EQ(refused.error().requested_bytes(), active + 2 * kRowBytes);
  EXPECT_EQ(refused.error().used_bytes(), frozen);
  EXPECT_EQ(refused.error().used_count(), 1u);
  EXPECT_EQ(refused.error().limit_count(), 1'024u);

  // With the branch's frozen list full no rotation can follow: the active pool decides.
  ASSERT_TRUE(state.rotate_active().is_rotated());
  ASSERT_TRUE(loader.append_committed_rows_atomically(rows_of({"e"}, 4)).has_value());
  // Measured again because the second rotation started a new active table, which now holds only
  // row e.
  const uint64_t now_active = state.active().approximate_size_bytes();
  EXPECT_EQ(budget_reason(BudgetedCommitBranch(state, ledger(now_active + 2 * kRowBytes, 1))
                              .validate_committed_rows_before_apply(rows_of({"f", "g"}, 5))),
            "ok");
  // The frozen pool has ample room this time, so the refusal can only come from the active pool
  // being one byte short.
  EXPECT_EQ(budget_reason(BudgetedCommitBranch(state, ledger(now_active + 2 * kRowBytes - 1, 1 << 20))
                              .validate_committed_rows_before_apply(rows_of({"f", "g"}, 5))),
            "commit would exceed active mutable storage budget");
}

// The in-memory runtime hands the branch the rows' estimate it took from the
// batch before stamping it (the batch estimate less its one allowance). On
// batches of every shape (puts, deletes, empty values, keys with escaped zero
// bytes, long keys and values) that must be what a walk over the stamped rows
// sums, and give its verdict at the limit and one byte short of it.
TEST(BudgetedCommitBranchTest, TheBatchEstimateStandsInForTheStampedRows) {
  const auto key = [](std::vector<uint8_t> user) { return test::pkey(std::move(user), "api"); };
  const auto put = [&](std::vector<uint8_t> user, size_t value_bytes) -> commit::CommitMutation {
    return commit::CommitPut{std::nullopt, key(std::move(user)), std::vector<uint8_t>(value_bytes, 'v')};
  };
  const auto del = [&](std::vector<uint8_t> user) -> commit::CommitMutation {
    return commit::CommitDelete{key(std::move(user))};
  };
  std::vector<uint8_t> zeros{'k', 0, 0, 'x', 0};
  std::vector<uint8_t> long_key(300, 0);
  // Every third byte becomes z, leaving 200 of the 300 bytes zero, so escaping weighs heavily in
  // this key's size.
  for (size_t i = 0; i < long_key.size(); i += 3) long_key[i] = 'z';
  const std::vector<std::vector<commit::CommitMutation>> batches = {
      {put(test::bytes_of("a"), 1)},
      {put(zeros, 300), del(test::bytes_of("b")), put(test::bytes_of("c"), 0)},
      {del(long_key), put(test::bytes_of("long value"), 70'000), put(test::bytes_of("e"), 9)},
  };
  for (size_t i = 0; i < batches.size(); ++i) {
    SCOPED_TRACE(i);
    commit::CommitBatch batch;
    batch.branch_id = test::branch(0x11);
    batch.mutations = batches[i];
    // The estimate has to be taken here, because validate below consumes the batch.
    const uint64_t estimate = budget::estimate_commit_batch_active_bytes(batch).value();
    // Guards the unsigned subtraction that follows from wrapping. Being strict, it also leaves at
    // least one byte for the rows.
    ASSERT_GT(estimate, budget::kBatchOverheadBytes);
    const uint64_t row_bytes = estimate - budget::kBatchOverheadBytes;

    auto validated = std::move(batch).validate(commit::CommitRuntimeConfig::storage_api_default());
    ASSERT_TRUE(validated.has_value()) << validated.error().to_string();
    const commit::CommitFacts facts{std::nullopt, test::branch(0x11), V(1), core::Timestamp(10)};
    const std::vector<StorageRow> rows = std::move(*validated).into_stamped_user_rows(facts).value();
    uint64_t walked = 0;
    for (const StorageRow& row : rows) walked = budget::add_estimated_row_bytes(walked, row).value();
    EXPECT_EQ(row_bytes, walked);

    // The largest batch is a little over 70,000 bytes, well under the default rotation size, so
    // the active limit decides and the frozen limit of 1 plays no part.
    auto state = fresh_state();
    for (const uint64_t limit : {walked, walked - 1}) {
      const auto known = BudgetedCommitBranch(state, ledger(limit, 1), row_bytes).check_committed_rows(rows);
      const auto summed = BudgetedCommitBranch(state, ledger(limit, 1)).check_committed_rows(rows);
      ASSERT_EQ(known.has_value(), limit == walked);
      ASSERT_EQ(summed.has_value(), limit == walked);
      if (!known) {
        // The text includes the requested bytes, so equal messages mean both ways arrived at the
        // same amount.
        EXPECT_EQ(known.error().to_string(), summed.error().to_string());
      }
    }
  }
}

TEST(BudgetedCommitBranchTest, AppendAndInstants) {
  auto state = fresh_state();
  BudgetedCommitBranch target(state, StorageBudgetLedger::create(StorageRuntimeBudget::default_budget()).value());
  EXPECT_EQ(target.branch_id(), test::branch(0x11));
  ASSERT_TRUE(target.append_committed_rows_atomically(std::vector{test::row(test::pkey("a", "api"), 1)}).has_value());
  EXPECT_EQ(target.max_commit_version(), V(1));

  // A row of another branch: the whole append is refused with the branch error as source.
  const auto refused = target.append_committed_rows_atomically(
      std::vector{test::row(test::pkey("b", "api"), 2), test::row(test::pkey("c", "api", 0x20, 0x22), 2)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "commit lower layer branch runtime failed: branch state rejected commit rows");
  EXPECT_NE(refused.error().source_as<branch::BranchRuntimeError>(), nullptr);
  // Row b did belong to this branch, yet it was not kept either: the count is still the one row
  // from the first append.
  EXPECT_EQ(state.memtables().active_row_count(), 1u);

  target.observe_commit_instant(V(1), core::Timestamp(70));
  target.observe_commit_instant(V(9), core::Timestamp(80));  // no entry: ignored
  const auto& timeline = state.timeline();
  EXPECT_EQ((*timeline->committed_at_for_versions(std::vector{V(1)}, std::nullopt))[0], core::Timestamp(70));
  target.observe_commit_instant(V(1), core::Timestamp(70));  // the same instant again: fine
  EXPECT_TRUE(timeline->complete());
  target.observe_commit_instant(V(1), core::Timestamp(71));  // a contradiction: no longer trusted
  // Version 1 was recorded at 70, so 71 contradicts it. Repeating 70 or naming the unknown version
  // 9 left the timeline complete.
  EXPECT_FALSE(timeline->complete());
}

}  // namespace
}  // namespace morvex::storage::lifecycle
