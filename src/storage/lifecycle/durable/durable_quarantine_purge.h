// Purging a quarantine from the durable runtime: the purge of one purge task
// (which branch, the proof, the deletion) shared by the inline runner and the
// background stage, the health verdict that gates it, and the record a
// background purge carries from its start under the runtime lock, through the
// deletion without the lock, to its finish under the lock again.
//
// The proof is what makes an off-lock deletion safe: it is built right after
// the inventory is loaded, binds the deletion to that inventory's SHA-256
// token and to the recovery health captured when the task started, and
// `purge_quarantine` refuses to delete when the stored inventory moved on.
//
// The runner borrows the runtime's parts for one run under the runtime
// lock; the stage inputs own everything they use and run on one worker
// thread without it.
#pragma once

#include <optional>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/reclaim/quarantine_purge.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::lifecycle::durable {

inline constexpr std::string_view kPurgeRequiresPurgeTask = "purge request requires purge task";
inline constexpr std::string_view kPurgeScopeInvalid = "purge task scope is invalid";

// Whether `health` lets a purge of `branch_id` delete: healthy yes; failed
// no; degraded no when any fault names the branch, else only at severity 2.
bool purge_health_allows(const RecoveryHealth& health, const core::BranchId& branch_id);

// The branch a purge task empties: the seed branch for the quarantine scope,
// the named branch for a branch scope. MaintenanceTaskFailed "purge request
// requires purge task" for another kind, "purge task scope is invalid" for
// another scope.
LifecycleResult<core::BranchId> purge_target_branch(const MaintenanceTaskRequest& task,
                                                    const core::BranchId& seed_branch_id);

// The fresh proof of one purge: the token of the inventory just loaded, a
// copy of the health, and the health verdict as its gate (Fresh when it
// allows deletion, Incomplete otherwise; no missing part named).
LifecyclePurgeProof fresh_purge_proof(const RecoveryHealth& health, const core::BranchId& branch_id,
                                      const service::QuarantineInventoryToken& token);

// What a purge reads: all of it owned, so an off-lock stage can hold it.
struct DurablePurgeContext {
  service::QuarantineService quarantine;
  service::QuarantineDatabaseId database_id{};
  LifecycleCodecId codec_id = LifecycleCodecId::identity();
  core::BranchId seed_branch_id;
  RecoveryHealth recovery_health;
};

// The purge of one task: the target branch, its inventory loaded (a failure
// is LowerLayer service "quarantine service failed" with the service error
// as source), the fresh proof, then `purge_quarantine` and its outcome as a
// maintenance outcome of kind Purge. Refusals of the proof or of a moved
// inventory are outcomes, not errors.
LifecycleResult<MaintenanceOutcome> purge_quarantine_for_task(const MaintenanceTask& task,
                                                              const DurablePurgeContext& context);

// The inline runner of purge tasks (explicit maintenance), under the runtime lock.
class DurablePurgeMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  explicit DurablePurgeMaintenanceRunner(DurablePurgeContext context) : context_(std::move(context)) {}

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override {
    return purge_quarantine_for_task(task, context_);
  }

 private:
  DurablePurgeContext context_;
};

// A purge done without the runtime lock, waiting to be finished under it:
// the started task and what the purge gave (an outcome, or the error that
// failed it).
struct StagedQuarantinePurge {
  MaintenanceTask task;
  LifecycleResult<MaintenanceOutcome> result = std::unexpected(LifecycleError::maintenance_task_failed("unset"));
};

// What a background purge captured under the runtime lock: the started task
// and the purge context. `purge` consumes it off the lock and never fails:
// a failure is carried in the staged purge.
struct PurgeStageInputs {
  MaintenanceTask task;
  DurablePurgeContext context;

  StagedQuarantinePurge purge() &&;
};

}  // namespace morvex::storage::lifecycle::durable
