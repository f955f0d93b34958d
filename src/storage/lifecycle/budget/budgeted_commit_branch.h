// BudgetedCommitBranch: the apply target through which the commit executors
// write to one branch: its local state, guarded by the runtime's storage
// budget ledger. A batch of committed rows that the budget cannot hold is
// refused before anything of the commit is written (in a durable runtime,
// before its WAL record is appended).
//
// Borrows the state for one commit; used under the owning runtime's lock, or
// on a state taken out of the catalog. The ledger's usage table is not changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_apply_target.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"

namespace morvex::storage::lifecycle {

class BudgetedCommitBranch final : public commit::CommitBranchApplyTarget {
 public:
  BudgetedCommitBranch(branch::BranchLocalState& state, StorageBudgetLedger ledger)
      : state_(state), ledger_(std::move(ledger)) {}
  // `row_bytes` is the budget estimate of the rows the commit will write
  // (budget::add_estimated_row_bytes summed over them), taken by a caller
  // that has estimated the batch they are stamped from: the row check then
  // does not walk the rows again.
  BudgetedCommitBranch(branch::BranchLocalState& state, StorageBudgetLedger ledger, std::optional<uint64_t> row_bytes)
      : state_(state), ledger_(std::move(ledger)), row_bytes_(row_bytes) {}

  const core::BranchId& branch_id() const override { return state_.branch_id(); }
  std::optional<core::CommitVersion> max_commit_version() const override { return state_.max_commit_version(); }
  commit::CommitResult<branch::BranchReadView> capture_read_view() const override;
  // Refuses (LowerLayer StorageBudget, with the LifecycleError as source) rows
  // that would overflow the active pool, or the frozen pool when the commit
  // makes the active memtable rotate.
  commit::CommitResult<void> validate_committed_rows_before_apply(std::span<const StorageRow> rows) const override;
  commit::CommitResult<void> append_committed_rows_atomically(std::span<const StorageRow> rows) override;
  commit::CommitResult<void> append_owned_committed_rows_atomically(std::vector<StorageRow> rows) override;
  void observe_commit_instant(core::CommitVersion version, core::Timestamp instant) override;
  // The branch dates the commit under the timeline hold it observes it in,
  // and leaves the list to the caller.
  commit::CommitResult<void> append_commit_rows_atomically(std::vector<StorageRow>& rows, core::CommitVersion version,
                                                           std::optional<core::Timestamp> instant) override;

  // The budget rule alone, as the lifecycle error it refuses with.
  LifecycleResult<void> check_committed_rows(std::span<const StorageRow> rows) const;

 private:
  branch::BranchLocalState& state_;
  StorageBudgetLedger ledger_;
  std::optional<uint64_t> row_bytes_;
};

}  // namespace morvex::storage::lifecycle
