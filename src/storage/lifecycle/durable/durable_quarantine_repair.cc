// The durable runtime's quarantine repair runner.
#include "storage/lifecycle/durable/durable_quarantine_repair.h"

namespace morvex::storage::lifecycle::durable {

// The kind is checked first, so a task of another kind is refused whatever its scope. The branch
// id is read only for a branch scope.
LifecycleResult<LifecycleQuarantineRepairScope> repair_scope_of_task(const MaintenanceTaskRequest& task) {
  if (task.kind != MaintenanceTaskKind::Repair) {
    return std::unexpected(LifecycleError::maintenance_task_failed(kRepairRequiresRepairTask));
  }
  switch (task.scope.tag) {
    case MaintenanceTaskScope::Tag::Global:
    case MaintenanceTaskScope::Tag::Quarantine:
      return LifecycleQuarantineRepairScope::family();
    case MaintenanceTaskScope::Tag::Branch:
      return LifecycleQuarantineRepairScope::branch(task.scope.branch_id);
    default:
      return std::unexpected(LifecycleError::maintenance_task_failed(kRepairScopeInvalid));
  }
}

// The scope is resolved before the quarantine service is used, so a task that does not fit returns
// its error without any reconciliation. An error from the repair itself is passed on to the
// caller, and only a finished repair becomes a maintenance outcome.
LifecycleResult<MaintenanceOutcome> DurableQuarantineRepairMaintenanceRunner::run_task(const MaintenanceTask& task) {
  MORVEX_ASSIGN_OR_RETURN(const LifecycleQuarantineRepairScope scope, repair_scope_of_task(task.request));
  MORVEX_ASSIGN_OR_RETURN(const LifecycleQuarantineRepairOutcome repaired,
                          repair_quarantine_inner(quarantine_, scope, database_id_, codec_id_.as_str()));
  return repaired.maintenance_outcome();
}

}  // namespace morvex::storage::lifecycle::durable
