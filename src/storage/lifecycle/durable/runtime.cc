// The durable runtime's own small services: queueing maintenance, keeping
// the worst health seen, the hooks the commit path calls back into, the
// single-commit entry and the read views.
#include "storage/lifecycle/durable/runtime.h"

#include <utility>

#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/maintenance_runners.h"

namespace morvex::storage::lifecycle::durable {

LifecycleResult<MaintenanceEnqueueReceipt> LifecycleDurableLocalRuntime::enqueue_maintenance(
    const MaintenanceTaskRequest& request) {
  const MaintenanceBindingStep binding{
      .budget = branches_.ledger.budget(),
      .bind =
          [this](MaintenanceTaskRequest r) {
            return durable::bind_materialization_request_in_catalog(branches_.catalog, std::move(r));
          },
  };
  return executor_.enqueue_with_binding(branches_.lifecycle, request, binding);
}

void LifecycleDurableLocalRuntime::record_recovery_health(const RecoveryHealth& health) {
  keep_more_severe_health(branches_.recovery_health, health);
}

void LifecycleDurableLocalRuntime::record_recovery_health(const std::optional<RecoveryHealth>& health) {
  if (health.has_value()) record_recovery_health(*health);
}

void LifecycleDurableLocalRuntime::record_optional_maintenance_health(
    const LifecycleResult<std::optional<MaintenanceOutcome>>& result) {
  if (result.has_value() && result->has_value()) record_recovery_health((*result)->recovery_health);
}

LifecycleResult<MaintenanceOutcome> LifecycleDurableLocalRuntime::record_publish_phase_health(
    LifecycleResult<MaintenanceOutcome> result) {
  if (result.has_value()) record_recovery_health(result->recovery_health);
  return result;
}

LifecycleResult<LifecycleStoragePressure> LifecycleDurableLocalRuntime::storage_pressure_for_branch(
    const core::BranchId& branch_id) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, branches_.catalog.branch_state(branch_id));
  return collect_storage_pressure_with_budget(*state, executor_.queued().size(), branches_.ledger.budget());
}

LifecycleResult<void> LifecycleDurableLocalRuntime::refresh_storage_pressure_for_branch(
    const core::BranchId& branch_id, LifecycleStoragePressure& into) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, branches_.catalog.branch_state(branch_id));
  refresh_storage_pressure_with_budget(into, *state, executor_.queued().size(), branches_.ledger.budget());
  return {};
}

LifecycleResult<commit::CommitOutcome> LifecycleDurableLocalRuntime::execute_commit(
    commit::CommitBatch&& batch, uint64_t expected_generation, std::optional<uint64_t> estimated_bytes) {
  return execute_durable_commit(branches_, commits_, *this, std::move(batch), expected_generation, estimated_bytes);
}

LifecycleResult<branch::BranchReadView> LifecycleDurableLocalRuntime::read_view_for_branch(
    const core::BranchId& branch_id) const {
  return durable::read_view_for_branch(branches_, branch_id);
}

void LifecycleDurableLocalRuntime::republish_all_branch_snapshots() { durable::republish_all_branch_snapshots(branches_); }

core::Timestamp LifecycleDurableLocalRuntime::last_commit_timestamp() const {
  if (const auto floor = commits_.allocator.timestamp_floor(); floor.has_value()) return *floor;
  if (last_commit_timestamp_at_open_.has_value()) return *last_commit_timestamp_at_open_;
  return core::Timestamp(1);
}

}  // namespace morvex::storage::lifecycle::durable
