// The quarantine purge and its proof and maintenance outcome.
#include "storage/lifecycle/reclaim/quarantine_purge.h"

#include <limits>

#include "core/saturating.h"
#include "core/enum_names.h"
#include "storage/lifecycle/reclaim/quarantine_move.h"

namespace morvex::storage::lifecycle {

namespace {

using service::QuarantineServiceError;
using PurgeStatus = LifecyclePurgeStatus;

// Deletes the quarantine copies that one branch's inventory lists, then writes back an inventory
// holding just the entries whose delete failed. purge_proof_from_maintenance_task turns a task and
// the recovery health into a proof, purge_quarantine acts on it, and maintenance_outcome folds the
// result into the general maintenance form. A proof that is not Fresh ends the purge before
// storage is read, and a Fresh one must still match the token of the loaded inventory. No state is
// kept here between calls: the stored inventory carries unfinished work to the next purge.
constexpr std::string_view kPurgeProofNotSafe = "purge proof is not safe";
constexpr std::string_view kPurgeDebt = "quarantine purge has health debt";
constexpr std::string_view kPurgeFailed = "quarantine purge failed";

// The level and the empty branch both matter: purge_proof_from_maintenance_task lets a level-2
// degradation pass when none of its faults names the branch, so debt left by one purge does not by
// itself block the next.
RecoveryHealth debt(std::string_view reason) {
  return RecoveryHealth::degraded(2, {RecoveryFault{reason, std::nullopt, kFaultKindMaintenanceDebt}});
}

LifecyclePurgeOutcome bare(const core::BranchId& branch_id, PurgeStatus status) {
  LifecyclePurgeOutcome outcome;
  outcome.branch_id = branch_id;
  outcome.status = status;
  return outcome;
}

// maintenance_outcome dereferences this result for the failed and deferred statuses, so a status
// added to either group needs a text here. Purged and NothingToPurge have none because they need
// no explanation.
std::optional<std::string_view> reason_for(PurgeStatus status) {
  switch (status) {
    case PurgeStatus::Purged:
    case PurgeStatus::NothingToPurge:
      return std::nullopt;
    case PurgeStatus::PurgedWithDebt:
      return kPurgeDebt;
    case PurgeStatus::ProofIncomplete:
      return "purge proof is incomplete";
    case PurgeStatus::HealthBlocked:
      return "recovery health blocks purge";
    case PurgeStatus::ProofStale:
      return "purge proof is stale";
    case PurgeStatus::InventoryAdvanced:
      return "quarantine inventory advanced past the purge proof";
    case PurgeStatus::ServiceFailed:
      return "quarantine inventory rewrite failed";
  }
  return std::nullopt;
}

}  // namespace

constexpr core::EnumName<LifecyclePurgeStatus> kLifecyclePurgeStatusNames[] = {
    {PurgeStatus::Purged, "Purged"},
    {PurgeStatus::NothingToPurge, "NothingToPurge"},
    {PurgeStatus::PurgedWithDebt, "PurgedWithDebt"},
    {PurgeStatus::ProofIncomplete, "ProofIncomplete"},
    {PurgeStatus::HealthBlocked, "HealthBlocked"},
    {PurgeStatus::ProofStale, "ProofStale"},
    {PurgeStatus::InventoryAdvanced, "InventoryAdvanced"},
    {PurgeStatus::ServiceFailed, "ServiceFailed"},
};
std::string_view name(LifecyclePurgeStatus status) {
  return core::enum_name(kLifecyclePurgeStatusNames, status, "Unknown");
}

LifecyclePurgeOutcome LifecyclePurgeOutcome::failed_from_service(const core::BranchId& branch_id,
                                                                 const QuarantineServiceError& error) {
  LifecyclePurgeOutcome outcome = bare(branch_id, PurgeStatus::ServiceFailed);
  outcome.error = quarantine_service_error(error);
  outcome.recovery_health = debt(kPurgeFailed);
  return outcome;
}

MaintenanceOutcome LifecyclePurgeOutcome::maintenance_outcome() const {
  constexpr MaintenanceTaskKind kKind = MaintenanceTaskKind::Purge;
  const std::optional<std::string_view> reason = reason_for(status);
  MaintenanceOutcome outcome;
  // ServiceFailed is 7 and would also pass the test for 3 and above, so it is checked first.
  // Values 3 to 6 (ProofIncomplete to InventoryAdvanced) are deferred and 0 to 2 are completed,
  // which makes the numeric order of the enum part of this logic.
  if (status == PurgeStatus::ServiceFailed) {
    outcome = MaintenanceOutcome::failed(kKind, *reason);
  } else if (static_cast<uint8_t>(status) >= 3) {
    outcome = MaintenanceOutcome::deferred(kKind, *reason);
  } else {
    outcome = MaintenanceOutcome::completed(kKind);
    // Among the completed statuses, PurgedWithDebt alone has a reason; for the other two this
    // stores nullopt.
    outcome.reason = reason;
  }
  if (inventory_name) outcome.objects.push_back(inventory_name->text());
  for (const auto* list : {&purged_objects, &absent_objects, &failed_objects}) {
    for (const ObjectName& object : *list) outcome.objects.push_back(object.text());
  }
  // The inventory and the failed copies count as objects but not as units: 2 purged, 1 absent and
  // 1 failed copy plus the inventory give 5 objects and 3 units.
  outcome.object_count = outcome.objects.size();
  outcome.byte_count = reclaimed_bytes;
  outcome.unit_count = purged_objects.size() + absent_objects.size();
  // Deferred statuses give false: a proof is never refreshed, so another attempt needs a new proof
  // and not a plain repeat.
  outcome.retryable = status == PurgeStatus::PurgedWithDebt || status == PurgeStatus::ServiceFailed;
  if (recovery_health) outcome = std::move(outcome).with_recovery_health(*recovery_health);
  if (error) outcome.source_error = *error;
  return outcome;
}

std::string debug_string(const LifecyclePurgeOutcome& outcome) {
  std::string out = "LifecyclePurgeOutcome { status: " + std::string(name(outcome.status));
  out += ", branch_id: " + core::debug_string(outcome.branch_id);
  out += ", purged: " + std::to_string(outcome.purged_objects.size());
  out += ", absent: " + std::to_string(outcome.absent_objects.size());
  out += ", failed: " + std::to_string(outcome.failed_objects.size());
  out += ", remaining_entries: " + std::to_string(outcome.remaining_entries.size());
  out += ", reclaimed_bytes: " + std::to_string(outcome.reclaimed_bytes);
  if (outcome.inventory_name) out += ", inventory_name: " + outcome.inventory_name->text();
  if (outcome.error) out += ", error: " + outcome.error->debug_string();
  if (outcome.recovery_health) out += ", recovery_health: " + debug_string(*outcome.recovery_health);
  return out + " }";
}

LifecycleResult<std::pair<core::BranchId, LifecyclePurgeProof>> purge_proof_from_maintenance_task(
    const MaintenanceTaskRequest& task, const RecoveryHealth& recovery_health, const core::BranchId& branch_id,
    std::optional<service::QuarantineInventoryToken> inventory_token) {
  if (task.kind != MaintenanceTaskKind::Purge) {
    return std::unexpected(LifecycleError::maintenance_task_failed("purge request requires purge task"));
  }
  core::BranchId branch = branch_id;
  if (task.scope.tag == MaintenanceTaskScope::Tag::Branch) {
    branch = task.scope.branch_id;
  } else if (task.scope.tag != MaintenanceTaskScope::Tag::Quarantine) {
    return std::unexpected(LifecycleError::maintenance_task_failed("purge task scope is invalid"));
  }
  LifecycleProofStatus status = LifecycleProofStatus::Fresh;
  switch (recovery_health.tag()) {
    case RecoveryHealth::Tag::Healthy: break;
    case RecoveryHealth::Tag::SingleFault: status = LifecycleProofStatus::HealthBlocked; break;
    case RecoveryHealth::Tag::Degraded: {
      // Faults are compared with the branch resolved from the task scope, which may differ from
      // branch_id. A fault without a branch never matches. At level 2, a fault naming another
      // branch leaves the proof Fresh and one naming this branch blocks it; level 1 blocks
      // whichever branch is named.
      bool names_branch = false;
      for (const RecoveryFault& fault : recovery_health.faults()) names_branch |= fault.branch_id == branch;
      if (names_branch || recovery_health.degradation_level() != 2) status = LifecycleProofStatus::HealthBlocked;
      break;
    }
  }
  // The token is passed through as given, even when it is empty; purge_quarantine is where a Fresh
  // proof without one is refused.
  return std::pair{branch, LifecyclePurgeProof{std::nullopt, recovery_health, status, inventory_token}};
}

// Runs in three stages: checks on the arguments, proof, token and capabilities, then the deletes,
// then one rewrite of the inventory. The deletes come first so that a crash before the rewrite
// leaves entries without copies, which the next purge finds absent and drops. Rewriting first
// could leave copies that no entry lists, and a purge never touches those.
LifecycleResult<LifecyclePurgeOutcome> purge_quarantine(const service::QuarantineService& quarantine,
                                                        const core::BranchId& branch_id,
                                                        const service::QuarantineDatabaseId& database_id,
                                                        std::string_view codec_id, const LifecyclePurgeProof& proof) {
  if (database_id == service::QuarantineDatabaseId{}) {
    return std::unexpected(LifecycleError::invalid_config("database_id", "must not be zero"));
  }
  // Other statuses return before the token is read, so they may lack one. This check is what makes
  // the later dereference of inventory_token valid.
  if (proof.status == LifecycleProofStatus::Fresh && !proof.inventory_token) {
    return std::unexpected(
        LifecycleError::invalid_config("inventory_token", "fresh purge proof requires an inventory token"));
  }
  switch (proof.status) {
    case LifecycleProofStatus::Stale:
    case LifecycleProofStatus::Incomplete: {
      LifecyclePurgeOutcome outcome =
          bare(branch_id,
               proof.status == LifecycleProofStatus::Stale ? PurgeStatus::ProofStale : PurgeStatus::ProofIncomplete);
      outcome.recovery_health = debt(kPurgeProofNotSafe);
      return outcome;
    }
    case LifecycleProofStatus::HealthBlocked: {
      LifecyclePurgeOutcome outcome = bare(branch_id, PurgeStatus::HealthBlocked);
      // The health that blocked the purge is handed on unchanged, so the outcome shows the cause
      // and not a new debt.
      outcome.recovery_health = proof.recovery_health;
      return outcome;
    }
    case LifecycleProofStatus::Fresh: break;
  }

  auto loaded = quarantine.load_inventory(branch_id, database_id, codec_id);
  if (!loaded) {
    // A mismatch reported by the load is treated like the token comparison below: the purge defers
    // without error or debt, because a changed inventory is no fault and merely calls for a new
    // proof.
    if (loaded.error().kind() == QuarantineServiceError::Kind::InventoryTokenMismatch) {
      return bare(branch_id, PurgeStatus::InventoryAdvanced);
    }
    return LifecyclePurgeOutcome::failed_from_service(branch_id, loaded.error());
  }
  // The purge is valid for exactly the inventory the proof inspected.
  if (loaded->token != *proof.inventory_token) return bare(branch_id, PurgeStatus::InventoryAdvanced);

  using backend::BackendCapability;
  // All three capabilities are checked before the first delete, so a backend that cannot delete or
  // durably rewrite is turned away while the quarantine is untouched. The error names the first
  // one missing in the order listed.
  const backend::BackendCapabilities capabilities = quarantine.backend().capabilities();
  for (BackendCapability needed :
       {BackendCapability::DeleteObject, BackendCapability::DurablePublish, BackendCapability::DurableSync}) {
    if (!capabilities.contains(needed)) {
      return LifecyclePurgeOutcome::failed_from_service(branch_id,
                                                        QuarantineServiceError::unsupported_capability(needed));
    }
  }

  // This status survives when the inventory has no entries and its rewrite succeeds; the rewrite
  // is done even then. With entries, each one lands in the purged, absent or failed list, and the
  // end of the function picks another status.
  LifecyclePurgeOutcome outcome = bare(branch_id, PurgeStatus::NothingToPurge);
  std::vector<service::QuarantineEntry> kept;
  for (const service::QuarantineEntry& entry : loaded->inventory.entries()) {
    auto copy = service::quarantine_object_name(branch_id, entry.object_id());
    if (!copy) return LifecyclePurgeOutcome::failed_from_service(branch_id, copy.error());
    // Despite its name, delete_source is given the quarantine copy here, not the object the copy
    // was made from.
    service::QuarantineDeleteOutcome deleted = quarantine.delete_source(*copy);
    if (deleted.removed) {
      outcome.purged_objects.push_back(*copy);
      outcome.purged_outcomes.push_back(std::move(deleted));
      outcome.reclaimed_bytes = core::saturating_add(outcome.reclaimed_bytes, entry.byte_count());
    } else if (deleted.already_absent) {
      // An absent copy needs no further work, so its entry is dropped and its bytes count as
      // reclaimed. Sizes come from the entries because the copy is no longer there to measure: 100
      // bytes purged, 50 absent and 30 failed give 150.
      outcome.absent_objects.push_back(*copy);
      outcome.absent_outcomes.push_back(std::move(deleted));
      outcome.reclaimed_bytes = core::saturating_add(outcome.reclaimed_bytes, entry.byte_count());
    } else {
      // The entry stays, so the next purge tries this copy again.
      outcome.failed_objects.push_back(*copy);
      outcome.failed_outcomes.push_back(std::move(deleted));
      kept.push_back(entry);
    }
  }

  // At this point kept holds just the failed entries, in inventory order. It is passed without a
  // move because remaining_entries takes it over afterwards.
  auto rewritten = service::QuarantineInventory::create(database_id, branch_id, std::string(codec_id), kept);
  if (!rewritten) {
    return LifecyclePurgeOutcome::failed_from_service(branch_id,
                                                      QuarantineServiceError::invalid_request("inventory"));
  }
  outcome.remaining_entries = std::move(kept);
  outcome.inventory_name = loaded->inventory_object;
  std::optional<LifecycleError> publication_error;
  auto published = quarantine.publish_inventory_replace(*rewritten);
  if (!published) {
    // A Publish failure becomes debt on this outcome, which keeps its delete lists; a failure of
    // another kind is returned as ServiceFailed.
    if (published.error().kind() != QuarantineServiceError::Kind::Publish) {
      return LifecyclePurgeOutcome::failed_from_service(branch_id, published.error());
    }
    // Deleted copies whose entries survive are found absent by the next purge.
    const auto* failure = published.error().source_as<backend::PublishError>();
    // The backend's own publish error is preferred as the source, and the service error is used
    // when it carries none.
    publication_error = LifecycleError::quarantine_publication_failed(
        "quarantine purge inventory rewrite failed",
        failure != nullptr ? core::make_error_source(*failure) : core::make_error_source(published.error()));
  }

  // A failed rewrite gives PurgedWithDebt even if every delete succeeded, and its error takes
  // precedence over delete errors. Otherwise the first failed delete that carries an error
  // supplies it; if none does, the status and the debt alone show the failure.
  if (!outcome.failed_objects.empty() || publication_error) {
    outcome.status = PurgeStatus::PurgedWithDebt;
    outcome.recovery_health = debt(kPurgeDebt);
    if (publication_error) {
      outcome.error = std::move(publication_error);
    } else {
      for (const service::QuarantineDeleteOutcome& failed : outcome.failed_outcomes) {
        if (!failed.error) continue;
        outcome.error = LifecycleError::lower_layer_with(LifecycleLowerLayer::Backend, "quarantine purge delete failed",
                                                         *failed.error);
        break;
      }
    }
  } else if (!outcome.purged_objects.empty() || !outcome.absent_objects.empty()) {
    outcome.status = PurgeStatus::Purged;
  }
  return outcome;
}

}  // namespace morvex::storage::lifecycle
