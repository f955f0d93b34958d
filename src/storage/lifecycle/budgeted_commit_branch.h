// BudgetedCommitBranch: the apply target through which the commit executors
// write to one branch: its local state, guarded by the mutable storage budget
// (the active memtable's pool, and the frozen pool the active memtable joins
// when the commit makes it rotate).
//
// Borrows the state; used under the owning runtime's lock only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_apply_target.h"

namespace morvex::storage::lifecycle {

// Why the budget refused a commit's rows; the source of the commit error.
struct StorageBudgetRefusal {
  std::string_view reason;
  std::string to_string() const { return std::string(reason); }
  std::string debug_string() const { return "StorageBudgetRefusal { reason: \"" + std::string(reason) + "\" }"; }
};

// Byte limits of the mutable pools; an absent limit is unlimited.
struct MutableStorageBudget {
  std::optional<uint64_t> active_limit_bytes;
  std::optional<uint64_t> frozen_limit_bytes;
};

class BudgetedCommitBranch final : public commit::CommitBranchApplyTarget {
 public:
  explicit BudgetedCommitBranch(branch::BranchLocalState& state, MutableStorageBudget budget = {})
      : state_(state), budget_(budget) {}

  const core::BranchId& branch_id() const override { return state_.branch_id(); }
  std::optional<core::CommitVersion> max_commit_version() const override { return state_.max_commit_version(); }
  commit::CommitResult<branch::BranchReadView> capture_read_view() const override;
  commit::CommitResult<void> validate_committed_rows_before_apply(std::span<const StorageRow> rows) const override;
  commit::CommitResult<void> append_committed_rows_atomically(std::span<const StorageRow> rows) override;
  void observe_commit_instant(core::CommitVersion version, core::Timestamp instant) override;

 private:
  branch::BranchLocalState& state_;
  MutableStorageBudget budget_;
};

}  // namespace morvex::storage::lifecycle
