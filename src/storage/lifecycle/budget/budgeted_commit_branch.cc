// Budget check, append and instant observation of one branch's commits.
#include "storage/lifecycle/budget/budgeted_commit_branch.h"

#include "storage/lifecycle/budget/storage_budget_branch.h"

namespace morvex::storage::lifecycle {

namespace {

using commit::CommitLowerLayer;
using commit::CommitRuntimeError;

// Every append refused by the branch state reports it the same way.
commit::CommitResult<void> appended_or_refused(
    Result<branch::BranchAppendOutcome, branch::BranchRuntimeError>&& appended) {
  // The append outcome is dropped here, so an executor learns only whether the rows went in. A
  // refusal keeps the branch error as the source of the commit error.
  if (appended.has_value()) return {};
  return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                         "branch state rejected commit rows",
                                                         core::make_error_source(std::move(appended).error())));
}

}  // namespace

commit::CommitResult<branch::BranchReadView> BudgetedCommitBranch::capture_read_view() const {
  auto view = state_.capture_read_view();
  if (!view.has_value())
    return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                           "branch read view capture failed",
                                                           core::make_error_source(std::move(view).error())));
  // Moves the view out explicitly: the return type differs from that of `view`, so a plain `return
  // *view` would copy it.
  return std::move(*view);
}

// Projects the active memtable's size after the commit, then tests one pool only. If the commit
// makes the memtable rotate, the frozen pool must hold it; otherwise the active pool must. Nothing
// is changed, so a refusal leaves the branch as it was.
LifecycleResult<void> BudgetedCommitBranch::check_committed_rows(std::span<const StorageRow> rows) const {
  const StorageRuntimeBudget& budget = ledger_.budget();
  // Unlike the admission estimate of a whole batch, no per-batch allowance.
  uint64_t incoming = 0;
  // A supplied estimate replaces the walk entirely and `rows` is not read, so it must describe
  // these same rows. A supplied zero counts as an estimate too.
  if (row_bytes_) {
    incoming = *row_bytes_;
  } else {
    for (const StorageRow& row : rows) {
      MORVEX_ASSIGN_OR_RETURN(incoming, budget::add_estimated_row_bytes(incoming, row));
    }
  }
  const uint64_t active = state_.active().approximate_size_bytes();
  uint64_t projected = 0;
  // A wrapped sum would look small and pass the limits below, so overflow is refused first.
  if (__builtin_add_overflow(active, incoming, &projected)) {
    return std::unexpected(LifecycleError::storage_budget_exceeded(
        StorageBudgetPool::ActiveMutable, incoming, active, budget.active_mutable_bytes, 0, 0, std::nullopt,
        "active mutable byte accounting overflowed"));
  }
  // Reaching the rotation size exactly is enough to rotate. With the frozen list full no rotation
  // is expected, so the rows must fit in the active pool instead. Example: 60 MiB active plus 5
  // MiB incoming with a 64 MiB rotation size gives 65 MiB, which rotates if a frozen slot is left.
  const bool rotates = projected >= state_.config().active_rotation_bytes &&
                       state_.frozen().size() < state_.config().max_frozen_tables;
  if (!rotates) {
    if (projected > budget.active_mutable_bytes) {
      return std::unexpected(LifecycleError::storage_budget_exceeded(
          StorageBudgetPool::ActiveMutable, incoming, active, budget.active_mutable_bytes, 0, 0, std::nullopt,
          "commit would exceed active mutable storage budget"));
    }
    return {};
  }
  // The commit will rotate the active memtable: the frozen pool must take it.
  MORVEX_ASSIGN_OR_RETURN(uint64_t frozen, budget::sum_frozen_bytes(state_));
  StorageBudgetUsage usage;
  usage.used_bytes[pool_index(StorageBudgetPool::FrozenMutable)] = frozen;
  usage.used_count[pool_index(StorageBudgetPool::FrozenMutable)] = state_.frozen().size();
  // The whole projected memtable moves, not just the incoming rows, and it takes one table slot.
  // With an 80 MiB frozen pool, 65 MiB fits beside 15 MiB already frozen but not beside 20 MiB.
  return budget::check_available(budget, usage, StorageBudgetPool::FrozenMutable, projected, 1,
                                 "rotation after commit would exceed frozen mutable storage budget");
}

// None of the append methods below runs this check, so it has to come before them. It only rewraps
// the lifecycle error as a commit error of the StorageBudget layer.
commit::CommitResult<void> BudgetedCommitBranch::validate_committed_rows_before_apply(
    std::span<const StorageRow> rows) const {
  auto checked = check_committed_rows(rows);
  if (!checked.has_value()) {
    return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::StorageBudget,
                                                           "storage budget rejected commit rows",
                                                           core::make_error_source(std::move(checked).error())));
  }
  return {};
}

commit::CommitResult<void> BudgetedCommitBranch::append_committed_rows_atomically(std::span<const StorageRow> rows) {
  return appended_or_refused(state_.append_committed_rows_atomically(rows));
}

commit::CommitResult<void> BudgetedCommitBranch::append_owned_committed_rows_atomically(std::vector<StorageRow> rows) {
  return appended_or_refused(state_.append_committed_rows_atomically(std::move(rows)));
}

commit::CommitResult<void> BudgetedCommitBranch::append_commit_rows_atomically(std::vector<StorageRow>& rows,
                                                                             core::CommitVersion version,
                                                                             std::optional<core::Timestamp> instant) {
  // Every row is at `version`, the first one too, which is the one dated.
  (void)version;
  // Rows and instant go to the state in one call, and an empty instant is forwarded as it is.
  return appended_or_refused(state_.append_commit_rows_atomically(std::move(rows), instant));
}

// Touches the timeline only and returns nothing, so the caller gets no result to check.
void BudgetedCommitBranch::observe_commit_instant(core::CommitVersion version, core::Timestamp instant) {
  state_.timeline()->record_commit_instant(version, instant);
}

}  // namespace morvex::storage::lifecycle
