/*
 * Checks the wrapper that puts storage budgets in front of a branch's commits. Validation weighs
 * the rows against the active and frozen budgets without touching the state, append hands rows to
 * the branch and wraps its error, and observed commit instants go into the branch's timeline. The
 * wrapper works on the caller's state, so the tests act through the wrapper and read the results
 * from the state itself.
 */
#include "storage/lifecycle/budgeted_commit_branch.h"

#include <gtest/gtest.h>

#include "fixtures/rows.h"

namespace morvex::storage::lifecycle {
namespace {

using commit::CommitRuntimeError;
using V = core::CommitVersion;

// The default rotation threshold of 1 MiB is far above the few hundred bytes a test row costs, so
// appended rows stay in the active table unless a test passes a lower one. Marking the state
// complete from birth matters for the timeline checks, which expect complete() to hold until
// instants contradict each other.
branch::BranchLocalState fresh_state(uint64_t rotation_bytes = 1 << 20) {
  branch::BranchRuntimeConfig c;
  c.max_level_count = 4;
  c.max_inherited_layers = 4;
  c.max_frozen_tables = 4;
  c.active_rotation_bytes = rotation_bytes;
  auto state = branch::BranchLocalState::create(test::branch(0x11), c).value();
  state.mark_complete_from_birth();
  return state;
}

// Returns the specific budget reason held in the error's source, since the outer message is the
// same generic text for a budget refusal. An error with another source falls back to its full
// text, so a failed comparison still shows what happened.
std::string budget_reason(const commit::CommitResult<void>& r) {
  if (r.has_value()) return "ok";
  const auto* refusal = r.error().source_as<StorageBudgetRefusal>();
  return refusal ? std::string(refusal->reason) : r.error().to_string();
}

TEST(BudgetedCommitBranchTest, BudgetChecksChangeNothing) {
  auto state = fresh_state(/*rotation_bytes=*/400);
  const std::vector<StorageRow> rows = {test::row(test::pkey("a", "api"), 1), test::row(test::pkey("b", "api"), 1)};
  // Each row costs its internal key (16 + 3 + 2 + 1 + 2 + 8 = 32) + 1 + 177 = 210 bytes.
  BudgetedCommitBranch unlimited(state);
  EXPECT_EQ(budget_reason(unlimited.validate_committed_rows_before_apply(rows)), "ok");
  // Two rows cost 420 bytes: a budget of 419 refuses them and 420 accepts them, so the active
  // limit is inclusive.
  BudgetedCommitBranch tight_active(state, MutableStorageBudget{419, std::nullopt});
  EXPECT_EQ(budget_reason(tight_active.validate_committed_rows_before_apply(rows)),
            "commit would exceed active mutable storage budget");
  BudgetedCommitBranch fits_active(state, MutableStorageBudget{420, std::nullopt});
  EXPECT_EQ(budget_reason(fits_active.validate_committed_rows_before_apply(rows)), "ok");
  // 420 bytes reach the rotation threshold of 400, and the frozen pool allows less.
  BudgetedCommitBranch tight_frozen(state, MutableStorageBudget{std::nullopt, 419});
  const auto refused = tight_frozen.validate_committed_rows_before_apply(rows);
  EXPECT_EQ(budget_reason(refused), "rotation after commit would exceed frozen mutable storage budget");
  EXPECT_EQ(refused.error().to_string(),
            "commit lower layer storage budget failed: storage budget rejected commit rows");
  // Four validations, two of them accepted, have left no row behind.
  EXPECT_EQ(state.active_row_count(), 0u);
}

TEST(BudgetedCommitBranchTest, AppendAndInstants) {
  auto state = fresh_state();
  BudgetedCommitBranch target(state);
  EXPECT_EQ(target.branch_id(), test::branch(0x11));
  ASSERT_TRUE(target.append_committed_rows_atomically(std::vector{test::row(test::pkey("a", "api"), 1)}).has_value());
  EXPECT_EQ(target.max_commit_version(), V(1));

  // A row of another branch: the whole append is refused with the branch error as source.
  const auto refused = target.append_committed_rows_atomically(
      std::vector{test::row(test::pkey("b", "api"), 2), test::row(test::pkey("c", "api", 0x20, 0x22), 2)});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "commit lower layer branch runtime failed: branch state rejected commit rows");
  EXPECT_NE(refused.error().source_as<branch::BranchRuntimeError>(), nullptr);
  EXPECT_EQ(state.active_row_count(), 1u);

  target.observe_commit_instant(V(1), core::Timestamp(70));
  target.observe_commit_instant(V(9), core::Timestamp(80));  // no entry: ignored
  // Fetched once and read again after later observations, so it must reflect changes made through
  // target.
  const auto& timeline = state.timeline();
  EXPECT_EQ((*timeline->committed_at_for_versions(std::vector{V(1)}, std::nullopt))[0], core::Timestamp(70));
  target.observe_commit_instant(V(1), core::Timestamp(70));  // the same instant again: fine
  // Also confirms that the unknown version 9 did not cost the timeline its completeness.
  EXPECT_TRUE(timeline->complete());
  target.observe_commit_instant(V(1), core::Timestamp(71));  // a contradiction: no longer trusted
  EXPECT_FALSE(timeline->complete());
}

}  // namespace
}  // namespace morvex::storage::lifecycle
