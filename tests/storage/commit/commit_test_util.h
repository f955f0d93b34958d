// Builders of commit batches, branch configs, budgets and a refusing
// publisher for the commit layer's tests.
#pragma once

#include <string_view>
#include <vector>

#include "storage/branch/branch_runtime_config.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_visibility.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "fixtures/branch_tables.h"
#include "fixtures/rows.h"

namespace morvex::test {

// Used as the default for both pkey's fill and branch's fill, so a batch built with the defaults
// has keys and branch_id made from the same byte. A test that gives put or del another fill must
// give it to batch_of too, unless the mismatch is what it tests.
inline constexpr uint8_t kBranchA = 0x11;

inline storage::commit::CommitMutation put(std::string_view key, std::string_view value = "v",
                                           uint8_t branch_fill = kBranchA, uint8_t space = 0x20) {
  return storage::commit::CommitPut{std::nullopt, pkey(key, "api", space, branch_fill), bytes_of(value)};
}
inline storage::commit::CommitMutation del(std::string_view key, uint8_t branch_fill = kBranchA) {
  // The space byte is fixed at 0x20, put's default, so a put made with another space byte is not
  // the key this deletes.
  return storage::commit::CommitDelete{pkey(key, "api", 0x20, branch_fill)};
}

inline storage::commit::CommitBatch batch_of(std::vector<storage::commit::CommitMutation> mutations,
                                             uint8_t branch_fill = kBranchA) {
  storage::commit::CommitBatch b;
  b.branch_id = branch(branch_fill);
  b.mutations = std::move(mutations);
  b.unconditional = true;
  return b;
}

// Validates against a default-constructed config and unwraps at once, so it suits batches meant to
// pass; a test of a refusal has to call validate itself and look at the error.
inline storage::commit::ValidatedCommitBatch validated(storage::commit::CommitBatch b) {
  return std::move(b).validate(storage::commit::CommitRuntimeConfig{}).value();
}

// The default storage budget with another active memtable pool.
inline storage::lifecycle::StorageBudgetLedger ledger_with_active_pool(uint64_t bytes) {
  storage::lifecycle::StorageRuntimeBudget budget = storage::lifecycle::StorageRuntimeBudget::default_budget();
  budget.active_mutable_bytes = bytes;
  return storage::lifecycle::StorageBudgetLedger::create(budget).value();
}

// A publisher that refuses every publication, to reach the
// applied-but-not-visible path.
class FailingPublisher final : public storage::commit::CommitVisiblePublisher {
 public:
  explicit FailingPublisher(storage::commit::CommitRuntimeError error, core::CommitVersion current = core::CommitVersion(0))
      : error_(std::move(error)), current_(current) {}
  storage::commit::CommitResult<storage::commit::VisiblePublication> publish_from_facts(
      const storage::commit::CommitVisibilityFacts&) override {
    // error_ is copied, not moved, so repeated publications are refused with the same error.
    return std::unexpected(error_);
  }
  // Stays at the constructor's value, because a refused publication never advances it.
  core::CommitVersion current_visible() const override { return current_; }

 private:
  storage::commit::CommitRuntimeError error_;
  core::CommitVersion current_;
};

}  // namespace morvex::test
