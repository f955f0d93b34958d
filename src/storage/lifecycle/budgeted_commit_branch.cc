/*
 * Writes a commit's rows into one branch's local state and checks beforehand whether they fit the
 * byte limits of the active and frozen pools. The check only reads the state and the append does
 * not repeat it, so validation has to come first, with no other write to the branch in between.
 * Budget refusals and branch failures both leave as lower-layer commit errors, told apart by their
 * layer and carrying the original cause as source.
 */
#include "storage/lifecycle/budgeted_commit_branch.h"

#include "storage/commit/commit_batch.h"

namespace morvex::storage::lifecycle {

namespace {

using commit::CommitLowerLayer;
using commit::CommitRuntimeError;

// The refusal keeps only a view of the reason, so the text must outlive the error; the callers
// here pass string literals or a constexpr view.
CommitRuntimeError budget_refusal(std::string_view reason) {
  return CommitRuntimeError::lower_layer(CommitLowerLayer::StorageBudget, "storage budget rejected commit rows",
                                         commit::make_error_source(StorageBudgetRefusal{reason}));
}

// Returns true when the sum fits. On overflow `out` holds the wrapped value and must not be used.
// The inputs are taken by value, so `out` may be one of them, as in add(cost, 177, cost).
bool add(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

commit::CommitResult<branch::BranchReadView> BudgetedCommitBranch::capture_read_view() const {
  auto view = state_.capture_read_view();
  if (!view.has_value())
    return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                           "branch read view capture failed",
                                                           commit::make_error_source(std::move(view).error())));
  return std::move(*view);
}

commit::CommitResult<void> BudgetedCommitBranch::validate_committed_rows_before_apply(
    std::span<const StorageRow> rows) const {
  // Without limits the rows are not walked at all, so the overflow refusals below cannot occur
  // either.
  if (!budget_.active_limit_bytes && !budget_.frozen_limit_bytes) return {};
  constexpr std::string_view kOverflow = "commit storage budget charge overflows";
  // Each row costs what the memtable charges for it: internal key + value + 177.
  uint64_t charge = 0;
  for (const auto& row : rows) {
    uint64_t cost;
    // A 30-byte encoded key with a 100-byte value costs 307. The chain stops at the first sum that
    // overflows, so a wrapped cost never reaches the total.
    if (!add(commit::encoded_internal_key_len(row.physical_key), row.value.size(), cost) || !add(cost, 177, cost) ||
        !add(charge, cost, charge))
      return std::unexpected(budget_refusal(kOverflow));
  }
  uint64_t active_after;
  if (!add(state_.active().approximate_size_bytes(), charge, active_after))
    return std::unexpected(budget_refusal(kOverflow));
  if (budget_.active_limit_bytes && active_after > *budget_.active_limit_bytes)
    return std::unexpected(budget_refusal("commit would exceed active mutable storage budget"));
  // Rotation is predicted from the size after the commit, and reaching the threshold exactly
  // counts as rotating.
  const bool rotates = active_after >= state_.config().active_rotation_bytes;
  if (rotates && budget_.frozen_limit_bytes) {
    uint64_t frozen_after;
    // The whole active memtable moves to the frozen pool, not just the new rows. With 60 bytes
    // active, a charge of 10, a threshold of 64 and 100 bytes frozen, 170 is held against the
    // frozen limit.
    if (!add(state_.frozen_bytes(), active_after, frozen_after)) return std::unexpected(budget_refusal(kOverflow));
    if (frozen_after > *budget_.frozen_limit_bytes)
      return std::unexpected(budget_refusal("rotation after commit would exceed frozen mutable storage budget"));
  }
  return {};
}

commit::CommitResult<void> BudgetedCommitBranch::append_committed_rows_atomically(std::span<const StorageRow> rows) {
  auto appended = state_.append_committed_rows_atomically(rows);
  if (!appended.has_value())
    return std::unexpected(CommitRuntimeError::lower_layer(CommitLowerLayer::BranchRuntime,
                                                           "branch state rejected commit rows",
                                                           commit::make_error_source(std::move(appended).error())));
  return {};
}

void BudgetedCommitBranch::observe_commit_instant(core::CommitVersion version, core::Timestamp instant) {
  state_.timeline()->record_commit_instant(version, instant);
}

}  // namespace morvex::storage::lifecycle
