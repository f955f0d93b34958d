// DurableMaintenanceQueue's members: the one entry that queues a task, the
// worst health kept, the measured pressure the commit path asks for, and the
// start and finish of queued tasks.
#include "storage/lifecycle/durable/maintenance_queue.h"

#include <utility>

#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

// Carries maintenance tasks between callers and the runtime's executor, and folds the health their
// outcomes report into one field of the branch parts. Everything is read and changed through the
// borrowed runtime_, so the hooks at the end can build a queue object for a single call and lose
// nothing when it goes. A task enters through enqueue_maintenance, is handed out here, and comes
// back with its outcome through finish_started_maintenance_task. Pressure is measured apart from
// that path, from the branch state, the queue length and the ledger's budget.
LifecycleResult<std::optional<MaintenanceTask>> DurableMaintenanceQueue::start_next_maintenance_task(
    const MaintenanceTaskPredicate& predicate) {
  return runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, predicate);
}

LifecycleResult<MaintenanceOutcome> DurableMaintenanceQueue::finish_started_maintenance_task(
    const MaintenanceTask& task, MaintenanceOutcome outcome) {
  // The outcome is moved into the executor, so health is read from what the executor returns. A
  // refused finish therefore records no health.
  return record_publish_phase_health(runtime_.executor_.finish_started(task, std::move(outcome)));
}

LifecycleResult<MaintenanceEnqueueReceipt> DurableMaintenanceQueue::enqueue_maintenance(
    const MaintenanceTaskRequest& request) {
  const MaintenanceBindingStep binding{
      .budget = runtime_.branches_.ledger.budget(),
      .bind =
          [this](MaintenanceTaskRequest r) {
            // The lambda holds `this`, which may be a temporary built by a runtime hook, so the
            // binding must not be kept beyond this call.
            return durable::bind_materialization_request_in_catalog(runtime_.branches_.catalog, std::move(r));
          },
  };
  return runtime_.executor_.enqueue_with_binding(runtime_.branches_.lifecycle, request, binding);
}

void DurableMaintenanceQueue::record_recovery_health(const RecoveryHealth& health) {
  keep_more_severe_health(runtime_.branches_.recovery_health, health);
}

void DurableMaintenanceQueue::record_recovery_health(const std::optional<RecoveryHealth>& health) {
  // An empty optional leaves the kept health as it was. The dereferenced value picks the other
  // overload, so this does not call itself.
  if (health.has_value()) record_recovery_health(*health);
}

void DurableMaintenanceQueue::record_optional_maintenance_health(
    const LifecycleResult<std::optional<MaintenanceOutcome>>& result) {
  // Two layers have to hold a value: an error and a successful run without an outcome both record
  // nothing.
  if (result.has_value() && result->has_value()) record_recovery_health((*result)->recovery_health);
}

LifecycleResult<MaintenanceOutcome> DurableMaintenanceQueue::record_publish_phase_health(
    LifecycleResult<MaintenanceOutcome> result) {
  if (result.has_value()) record_recovery_health(result->recovery_health);
  return result;
}

LifecycleResult<LifecycleStoragePressure> DurableMaintenanceQueue::storage_pressure_for_branch(
    const core::BranchId& branch_id) {
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, runtime_.branches_.catalog.branch_state(branch_id));
  // The length is that of the executor's whole queue, so tasks queued for other branches count
  // here too.
  return collect_storage_pressure_with_budget(*state, runtime_.executor_.queued().size(),
                                              runtime_.branches_.ledger.budget());
}

// Inline: every commit calls it, only through the runtime's hook below, which
// folds it in.
inline LifecycleResult<void> DurableMaintenanceQueue::refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                                                   LifecycleStoragePressure& into) {
  // The lookup comes before any write, so when the catalog refuses the branch, `into` still holds
  // what it held before the call.
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, runtime_.branches_.catalog.branch_state(branch_id));
  refresh_storage_pressure_with_budget(into, *state, runtime_.executor_.queued().size(),
                                       runtime_.branches_.ledger.budget());
  return {};
}

// The commit path's hooks of the runtime that this part answers.
LifecycleResult<MaintenanceEnqueueReceipt> LifecycleDurableLocalRuntime::enqueue_maintenance(const MaintenanceTaskRequest& request) {
  return DurableMaintenanceQueue(*this).enqueue_maintenance(request);
}

void LifecycleDurableLocalRuntime::record_recovery_health(const RecoveryHealth& health) {
  DurableMaintenanceQueue(*this).record_recovery_health(health);
}

LifecycleResult<LifecycleStoragePressure> LifecycleDurableLocalRuntime::storage_pressure_for_branch(const core::BranchId& branch_id) {
  return DurableMaintenanceQueue(*this).storage_pressure_for_branch(branch_id);
}

LifecycleResult<void> LifecycleDurableLocalRuntime::refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                               LifecycleStoragePressure& into) {
  return DurableMaintenanceQueue(*this).refresh_storage_pressure_for_branch(branch_id, into);
}

}  // namespace morvex::storage::lifecycle::durable
