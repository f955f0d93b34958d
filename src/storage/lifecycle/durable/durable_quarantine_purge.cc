// The purge of one purge task, its proof and its off-lock stage.
#include "storage/lifecycle/durable/durable_quarantine_purge.h"

#include <utility>

namespace morvex::storage::lifecycle::durable {

// Gives the verdict that fresh_purge_proof turns into a proof status. The faults are checked
// before the level, so at level 2 a fault naming this branch still refuses, while faults that name
// only other branches do not.
bool purge_health_allows(const RecoveryHealth& health, const core::BranchId& branch_id) {
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy:
      return true;
    case RecoveryHealth::Tag::SingleFault:
      return false;
    case RecoveryHealth::Tag::Degraded:
      for (const RecoveryFault& fault : health.faults()) {
        if (fault.branch_id == branch_id) return false;
      }
      return health.degradation_level() == 2;
  }
  // Reached only if the tag holds a value outside the cases above; that refuses too.
  return false;
}

// The kind is checked before the scope, so a task wrong in both reports the kind.
LifecycleResult<core::BranchId> purge_target_branch(const MaintenanceTaskRequest& task,
                                                    const core::BranchId& seed_branch_id) {
  if (task.kind != MaintenanceTaskKind::Purge) {
    return std::unexpected(LifecycleError::maintenance_task_failed(kPurgeRequiresPurgeTask));
  }
  switch (task.scope.tag) {
    case MaintenanceTaskScope::Tag::Quarantine:
      return seed_branch_id;
    case MaintenanceTaskScope::Tag::Branch:
      return task.scope.branch_id;
    default:
      return std::unexpected(LifecycleError::maintenance_task_failed(kPurgeScopeInvalid));
  }
}

LifecyclePurgeProof fresh_purge_proof(const RecoveryHealth& health, const core::BranchId& branch_id,
                                      const service::QuarantineInventoryToken& token) {
  LifecyclePurgeProof proof;
  proof.recovery_health = health;
  // A refusing verdict is no error here: it travels in the status to purge_quarantine.
  proof.status = purge_health_allows(health, branch_id) ? LifecycleProofStatus::Fresh : LifecycleProofStatus::Incomplete;
  proof.inventory_token = token;
  return proof;
}

// The target is resolved before storage is read, so a task of the wrong kind or scope fails
// without loading an inventory.
LifecycleResult<MaintenanceOutcome> purge_quarantine_for_task(const MaintenanceTask& task,
                                                              const DurablePurgeContext& context) {
  MORVEX_ASSIGN_OR_RETURN(const core::BranchId branch_id, purge_target_branch(task.request, context.seed_branch_id));
  const std::string& codec = context.codec_id.as_str();
  auto loaded = context.quarantine.load_inventory(branch_id, context.database_id, codec);
  if (!loaded) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "quarantine service failed",
                                                            std::move(loaded).error()));
  }
  // The token must come from the load just above, since the proof ties the deletion to that
  // inventory.
  const LifecyclePurgeProof proof = fresh_purge_proof(context.recovery_health, branch_id, loaded->token);
  MORVEX_ASSIGN_OR_RETURN(const LifecyclePurgeOutcome purged,
                          purge_quarantine(context.quarantine, branch_id, context.database_id, codec, proof));
  return purged.maintenance_outcome();
}

StagedQuarantinePurge PurgeStageInputs::purge() && {
  // Run before the task is moved out: the purge reads it by reference and would otherwise see a
  // moved-from task. An error stays inside the result, so the finish still knows which task it
  // belongs to.
  LifecycleResult<MaintenanceOutcome> result = purge_quarantine_for_task(task, context);
  return StagedQuarantinePurge{std::move(task), std::move(result)};
}

}  // namespace morvex::storage::lifecycle::durable
