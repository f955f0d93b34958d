// The quarantine repair runner of the durable runtime: a repair task (the
// whole quarantine family, or one branch's quarantine) reconciled with what
// the backend lists, its outcome turned into a maintenance outcome. The
// reconciliation only reads and reports; every difference it finds reaches
// the runtime as recovery health through the caller's recording.
//
// Built for one run under the runtime lock; it owns copies of what it reads.
#pragma once

#include <string_view>

#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/reclaim/quarantine_repair.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kRepairRequiresRepairTask = "repair request requires repair task";
inline constexpr std::string_view kRepairScopeInvalid = "repair task scope is invalid";

// Global and quarantine scopes reconcile the whole family, a branch scope
// that branch. MaintenanceTaskFailed "repair request requires repair task"
// for another kind, "repair task scope is invalid" for another scope.
LifecycleResult<LifecycleQuarantineRepairScope> repair_scope_of_task(const MaintenanceTaskRequest& task);

class DurableQuarantineRepairMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  DurableQuarantineRepairMaintenanceRunner(LifecycleCodecId codec_id, service::QuarantineService quarantine,
                                           service::QuarantineDatabaseId database_id)
      : codec_id_(std::move(codec_id)), quarantine_(std::move(quarantine)), database_id_(database_id) {}

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override;

 private:
  LifecycleCodecId codec_id_;
  service::QuarantineService quarantine_;
  service::QuarantineDatabaseId database_id_{};
};

}  // namespace morvex::storage::lifecycle::durable
