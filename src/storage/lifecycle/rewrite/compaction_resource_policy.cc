// Deferring compactions for flush pressure and the per-task IO byte limit.
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"

#include "storage/branch/branch_compaction_planner.h"
#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"

namespace morvex::storage::lifecycle {

namespace {

// Decides whether a compaction may run now, and builds the deferred outcome when it may not. The
// frozen backlog is tested first, then, if the IO limit is on, the request is planned and its
// candidate sized. The reason string put in here is also what
// table_rewrite_outcome_was_flush_preempted matches later.
MaintenanceOutcome deferral(std::string_view reason) {
  MaintenanceOutcome outcome = MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, reason);
  outcome.retryable = true;
  auto debt = telemetry_health_debt(reason);
  MORVEX_CHECK(debt.has_value(), "health debt of a non-empty reason");
  return std::move(outcome).with_recovery_health(std::move(*debt));
}

}  // namespace

LifecycleResult<std::optional<MaintenanceOutcome>> defer_compaction_for_resource_policy(
    const branch::BranchLocalState& state, const LifecycleCompactionRequest& request, bool io_limit_enabled,
    uint64_t max_bytes_per_task) {
  // A backlog equal to the limit still runs. This applies with the IO limit off too, and to
  // promotions, since nothing is planned yet.
  if (state.frozen().size() > kFrozenBacklogLimit) return std::optional(deferral(kFlushPreemptedCompaction));
  if (!io_limit_enabled) return std::optional<MaintenanceOutcome>();
  MORVEX_ASSIGN_OR_RETURN(const auto branch_request, request.branch_request());
  auto plan = branch::BranchCompactionPlanner(state).plan_branch_compaction(branch_request);
  if (!plan) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(plan.error())));
  if (!plan->candidate || plan->candidate->operation == branch::BranchCompactionOperation::MetadataPromotion) {
    return std::optional<MaintenanceOutcome>();
  }
  const uint64_t bytes = compaction_candidate_table_bytes(state, *plan->candidate);
  // Bytes count twice, once read and once written: 40 MiB of tables cost 80 MiB. Sums too large to
  // double are pinned to the maximum instead of wrapping to a small cost.
  const uint64_t io_bytes = bytes > UINT64_MAX / 2 ? UINT64_MAX : bytes * 2;
  // A cost equal to the limit is allowed.
  if (io_bytes > max_bytes_per_task) return std::optional(deferral(kCompactionIoBudgetDeferral));
  return std::optional<MaintenanceOutcome>();
}

bool table_rewrite_outcome_was_flush_preempted(const MaintenanceOutcome& outcome) {
  return outcome.is_deferred() && outcome.reason == kFlushPreemptedCompaction && !outcome.source_error.has_value();
}

}  // namespace morvex::storage::lifecycle
