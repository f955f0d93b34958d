// CacheCommits: the lifecycle checks before the commit executor runs (state,
// registry and generation, durability, the four gates), the executor over a
// view of the runtime's parts, and what follows a commit that rotated the
// active memtable (republication and the inline flush).
#include <limits>
#include <utility>

#include "storage/commit/commit_cache_executor.h"
#include "core/saturating.h"
#include "storage/lifecycle/budget/budgeted_commit_branch.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::lifecycle {

// For callers that keep their batch: the copy is moved into the overload below, which consumes its
// argument, so the caller's batch is unchanged whatever the outcome.
LifecycleResult<commit::CommitOutcome> CacheCommits::execute_cache_commit(
    const commit::CommitBatch& batch, std::optional<uint64_t> expected_generation) {
  commit::CommitBatch own = batch;
  return execute_cache_commit(std::move(own), expected_generation);
}

LifecycleResult<commit::CommitOutcome> CacheCommits::execute_cache_commit(
    commit::CommitBatch&& batch, std::optional<uint64_t> expected_generation) {
  CacheCommitState& commits = runtime_.commits_;
  // Cleared before the first check, so a commit that fails early, or a diagnostic one that skips
  // admission, does not leave the previous commit's measurement marked as current.
  commits.admission_current = false;
  MORVEX_TRY(runtime_.require_open());
  // Copied out because the batch is moved into the executor below, while the id is still needed
  // afterwards.
  const core::BranchId branch_id = batch.branch_id;
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, runtime_.registered_generation(branch_id));
  if (expected_generation && *expected_generation != generation) {
    return std::unexpected(LifecycleError::branch_generation_mismatch(branch_id, generation, *expected_generation));
  }
  // A diagnostic batch skips the durability check and all four gates, and its row_bytes stays
  // empty.
  const bool diagnostic = batch.read_only_diagnostic;
  if (!diagnostic && batch.durability != commit::CommitDurability::NotDurable) {
    return std::unexpected(cache::commit_error(
        commit::CommitRuntimeError::durability_unavailable("cache commit executor requires cache durability mode")));
  }
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* current, runtime_.catalog_.branch_state(branch_id));
  // Taken before the executor runs, as the baseline that shows whether this commit rotated the
  // memtable.
  const uint64_t frozen_before = current->frozen().size();

  std::optional<uint64_t> row_bytes;
  if (!diagnostic) {
    MORVEX_TRY(require_no_unresolved_durable_commit());
    MORVEX_TRY(require_branch_commit_guard_available(branch_id));
    MORVEX_TRY(evaluate_mutating_write_admission(branch_id, current));
    MORVEX_ASSIGN_OR_RETURN(const uint64_t estimate, require_projected_mutating_commit_budget(branch_id, batch));
    // The batch estimate is the rows' own estimate plus one allowance: the
    // rows stamped from this batch need not be summed again at apply time.
    if (!batch.mutations.empty()) row_bytes = estimate - budget::kBatchOverheadBytes;
  }

  MORVEX_ASSIGN_OR_RETURN(const LifecycleBranchStateWithRegistry target,
                          runtime_.catalog_.branch_state_mut_with_registry(branch_id, generation));
  BudgetedCommitBranch apply_target(*target.state, runtime_.ledger_, row_bytes);
  commit::CommitCacheRuntime executor{
      .config = commits.config,
      .registry = *target.registry,
      .guards = commits.guards,
      .allocator = commits.allocator,
      .branch = apply_target,
      .visible = commits.visible,
      .gate = commits.gate,
      .row_room = &commits.row_room,
  };
  auto outcome = executor.execute(std::move(batch), expected_generation);
  // A failed commit leaves here, before any republication, inline flush or update of the published
  // version.
  if (!outcome) return std::unexpected(cache::commit_error(std::move(outcome).error()));

  // Only a commit that rotated the active memtable has anything to republish.
  if (target.state->frozen().size() != frozen_before) {
    MORVEX_ASSIGN_OR_RETURN(const bool republished,
                            CacheViews(runtime_).republish_branch_snapshot_after_rotation(branch_id, frozen_before));
    // The drain returns no status, so a flush that fails leaves its memtable frozen without
    // turning the finished commit into an error.
    if (republished) CacheMaintenance(runtime_).drain_frozen_inline(branch_id);
  }
  // Stored last with release order: a thread that loads this value with acquire also sees the
  // writes made before it, including the republished snapshot.
  commits.published_visible->store(commits.visible.visible().get(), std::memory_order_release);
  return std::move(outcome).value();
}

LifecycleResult<void> CacheCommits::require_no_unresolved_durable_commit() const {
  if (auto checked = runtime_.commits_.gate->require_no_unresolved_fact(); !checked) {
    return std::unexpected(cache::commit_error(std::move(checked).error()));
  }
  return {};
}

LifecycleResult<void> CacheCommits::require_branch_commit_guard_available(const core::BranchId& branch_id) const {
  if (auto checked = runtime_.commits_.guards->require_branch_guard_available(branch_id); !checked) {
    return std::unexpected(cache::commit_error(std::move(checked).error()));
  }
  return {};
}

// Passes no state, so the pressure is measured by branch id instead of from a state the caller
// already holds.
LifecycleResult<void> CacheCommits::evaluate_mutating_write_admission_for_branch(const core::BranchId& branch_id) {
  return evaluate_mutating_write_admission(branch_id, nullptr);
}

LifecycleResult<void> CacheCommits::evaluate_mutating_write_admission(const core::BranchId& branch_id,
                                                                     const branch::BranchLocalState* state) {
  CacheCommitState& commits = runtime_.commits_;
  // Repeated here because the entry point above reaches this method without going through
  // execute_cache_commit.
  commits.admission_current = false;
  // Every commit measures: over the record the commit before left, so that
  // no record is built anew each time.
  if (!commits.kept_admission) commits.kept_admission.emplace();
  LifecycleWriteAdmission& admission = *commits.kept_admission;
  const CacheMemory memory(runtime_);
  if (state) {
    memory.measure_storage_pressure(*state, admission.pressure);
  } else {
    memory.refresh_storage_pressure_for_branch(branch_id, admission.pressure);
  }
  // On refusal the record holds the new pressure beside the flags of an earlier verdict.
  // admission_current is still false then, which marks the record as not usable.
  MORVEX_ASSIGN_OR_RETURN(const AdmissionVerdict verdict,
                          admit_mutating_write(admission.pressure, commits.admission_marks));
  admission.urgent = verdict.urgent;
  admission.block_cleared = verdict.block_cleared;
  admission.inline_maintenance_ran = false;
  commits.admission_current = true;
  return {};
}

// Returns the estimate on success so that the caller can derive the row bytes from it without a
// second pass over the batch.
LifecycleResult<uint64_t> CacheCommits::require_projected_mutating_commit_budget(
    const core::BranchId& /*branch_id*/, const commit::CommitBatch& batch) {
  MORVEX_ASSIGN_OR_RETURN(const uint64_t estimate, budget::estimate_commit_batch_active_bytes(batch));
  // Must come before the total is read below, or the batch would be judged against an outdated
  // memory figure.
  CacheMemory(runtime_).refresh_runtime_memory_total();
  const StorageBudgetLedger& ledger = runtime_.ledger_;
  const uint64_t limit = ledger.budget().total_bytes;
  // Reaching the limit exactly is allowed: with a limit of 1000 and 900 in use, an estimate of 100
  // passes and 101 is refused. The saturating sum keeps a huge estimate from wrapping round to a
  // small number and passing.
  if (core::saturating_add(ledger.total_used_bytes(), estimate) <= limit) return estimate;
  return std::unexpected(LifecycleError::storage_budget_exceeded(StorageBudgetPool::ActiveMutable, estimate,
                                                                 ledger.total_used_bytes(), limit, 0, 0,
                                                                 std::nullopt,
                                                                 "commit would exceed the database memory budget"));
}

}  // namespace morvex::storage::lifecycle
