// The purge of one branch's quarantine: the proof it runs under (bound by an
// inventory token to the exact inventory that was inspected), the outcome and
// its maintenance form, and the purge itself. A purge deletes every listed
// quarantine copy it can and rewrites the inventory with only the entries
// whose delete failed, so a failure is retried by the next purge and nothing
// unlisted is ever touched.
//
// Stateless functions over plain values. A purge takes no lock; between its
// load and its rewrite it has no guard against a move into the same branch's
// quarantine, so the caller must not run the two at once for one branch.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/reclaim/quarantine_proof.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::lifecycle {

struct LifecyclePurgeProof {
  std::optional<std::string_view> missing_component;
  RecoveryHealth recovery_health;
  LifecycleProofStatus status = LifecycleProofStatus::Fresh;
  // The SHA-256 digest of the inventory object's bytes when the proof was made.
  std::optional<service::QuarantineInventoryToken> inventory_token;

  bool operator==(const LifecyclePurgeProof&) const = default;
};

enum class LifecyclePurgeStatus : uint8_t {
  Purged = 0,
  NothingToPurge = 1,
  PurgedWithDebt = 2,
  ProofIncomplete = 3,
  HealthBlocked = 4,
  ProofStale = 5,
  InventoryAdvanced = 6,
  ServiceFailed = 7,
};

// Debug: the variant name ("InventoryAdvanced").
std::string_view name(LifecyclePurgeStatus status);

struct LifecyclePurgeOutcome {
  std::optional<LifecycleError> error;
  std::vector<ObjectName> purged_objects;
  std::vector<ObjectName> absent_objects;
  std::vector<ObjectName> failed_objects;
  std::vector<service::QuarantineDeleteOutcome> purged_outcomes;
  std::vector<service::QuarantineDeleteOutcome> absent_outcomes;
  std::vector<service::QuarantineDeleteOutcome> failed_outcomes;
  // The entries written back (those whose delete failed).
  std::vector<service::QuarantineEntry> remaining_entries;
  // Present for Purged, NothingToPurge and PurgedWithDebt.
  std::optional<ObjectName> inventory_name;
  std::optional<RecoveryHealth> recovery_health;
  core::BranchId branch_id;
  // Entry byte counts of purged and absent objects, saturating.
  uint64_t reclaimed_bytes = 0;
  LifecyclePurgeStatus status = LifecyclePurgeStatus::NothingToPurge;

  // ServiceFailed with the service's error and a level-2 "quarantine purge
  // failed" debt.
  static LifecyclePurgeOutcome failed_from_service(const core::BranchId& branch_id,
                                                   const service::QuarantineServiceError& error);

  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const LifecyclePurgeOutcome& outcome);

// The branch and proof of a purge task (MaintenanceTaskKind::Purge): a branch scope names the
// branch, the quarantine scope keeps `branch_id`; Fresh unless recovery
// health blocks (a single fault; a degradation that names the branch or has
// a level other than 2). MaintenanceTaskFailed "purge request requires purge
// task" / "purge task scope is invalid".
LifecycleResult<std::pair<core::BranchId, LifecyclePurgeProof>> purge_proof_from_maintenance_task(
    const MaintenanceTaskRequest& task, const RecoveryHealth& recovery_health, const core::BranchId& branch_id,
    std::optional<service::QuarantineInventoryToken> inventory_token);

// Errors only for a zero database id and for a Fresh proof without a token;
// every other result is an outcome.
LifecycleResult<LifecyclePurgeOutcome> purge_quarantine(const service::QuarantineService& quarantine,
                                                        const core::BranchId& branch_id,
                                                        const service::QuarantineDatabaseId& database_id,
                                                        std::string_view codec_id, const LifecyclePurgeProof& proof);

}  // namespace morvex::storage::lifecycle
