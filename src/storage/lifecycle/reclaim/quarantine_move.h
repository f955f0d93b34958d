// Moving one unreachable table object into its branch's quarantine family:
// the request (with the object id derived from the source's name), the
// outcome every result folds into, and the move itself. The move never
// returns an error: a proof that is not fresh defers, and every service
// result, success or failure, becomes a status with its error and the health
// debt it leaves.
//
// The order of the steps is what makes a crash harmless: the inventory lists
// the entry before the copy exists, and the copy exists before the source is
// deleted. A later move of the same source finds the entry and finishes what
// is left (status Resumed); an entry without a copy is reported as an
// inventory conflict for the repair, and a copy without an entry is never
// adopted.
//
// Stateless functions over plain values. A move takes no lock: the caller
// keeps two moves, or a move and a purge, of one branch from overlapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/reclaim/quarantine_proof.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/object.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::lifecycle {

enum class LifecycleQuarantineStatus : uint8_t {
  Quarantined = 0,
  AlreadyQuarantined = 1,
  Resumed = 2,
  SourceMissing = 3,
  SourceDeleteFailed = 4,
  ProofStale = 5,
  ProofIncomplete = 6,
  HealthBlocked = 7,
  InventoryPublicationFailed = 8,
  InventoryPublicationUncertain = 9,
  ObjectPublicationFailed = 10,
  ObjectPublicationUncertain = 11,
  InventoryConflict = 12,
  Rejected = 13,
  ReadFailed = 14,
};

// Debug: the variant name ("SourceDeleteFailed").
std::string_view name(LifecycleQuarantineStatus status);

// "object-" and the first 16 bytes of the SHA-256 digest of the name's text
// as 32 lower-case hex digits: the same source always gets the same id. Fails
// only when SHA-256 does (LifecycleError::digest_failed).
LifecycleResult<std::string> quarantine_object_id(const ObjectName& source_object);

// The reason of the InventoryMismatch a copy without an entry gives.
inline constexpr std::string_view kQuarantineObjectUnlisted = "quarantine object is not listed in inventory";

struct LifecycleQuarantineRequest {
  std::string codec_id;
  std::string quarantine_object_id;
  ObjectName source_object;
  LifecycleQuarantineProof proof;
  core::BranchId branch_id;
  service::QuarantineDatabaseId database_id{};
  uint64_t quarantine_timestamp = 0;

  // InvalidConfig, checked in this order: database id all zero ("database_id",
  // "must not be zero"), a source outside every family or inside the
  // quarantine family ("source_object", "must name a non-quarantine storage
  // object"), timestamp 0 ("quarantine_timestamp", "must not be epoch").
  static LifecycleResult<LifecycleQuarantineRequest> from_source_object(std::string codec_id, ObjectName source_object,
                                                                        core::BranchId branch_id,
                                                                        service::QuarantineDatabaseId database_id,
                                                                        uint64_t quarantine_timestamp,
                                                                        LifecycleQuarantineProof proof);
};

struct LifecycleQuarantineOutcome {
  std::optional<LifecycleError> error;
  ObjectName source_object;
  // The copy's name; present when the service produced a report.
  std::optional<ObjectName> quarantined_object;
  // The inventory's name when this call published it.
  std::optional<ObjectName> published_inventory;
  std::optional<RecoveryHealth> recovery_health;
  core::BranchId branch_id;
  uint64_t byte_count = 0;
  uint64_t inventory_entry_count = 0;
  LifecycleQuarantineStatus status = LifecycleQuarantineStatus::Quarantined;

  // The outcome of a proof that is not Fresh; `status` is ProofStale,
  // ProofIncomplete or HealthBlocked.
  static LifecycleQuarantineOutcome deferred(const LifecycleQuarantineRequest& request,
                                             LifecycleQuarantineStatus status);

  // Statuses 0 to 3: the object sits in quarantine now.
  bool is_quarantined() const { return static_cast<uint8_t>(status) <= 3; }
  // Statuses 0 and 2: this call deleted the source.
  bool removed_source() const {
    return status == LifecycleQuarantineStatus::Quarantined || status == LifecycleQuarantineStatus::Resumed;
  }
  bool is_deferred() const {
    return status == LifecycleQuarantineStatus::ProofStale || status == LifecycleQuarantineStatus::ProofIncomplete ||
           status == LifecycleQuarantineStatus::HealthBlocked;
  }
};

std::string debug_string(const LifecycleQuarantineOutcome& outcome);

// The lifecycle error of a quarantine service failure (also used by the purge
// and the repair).
LifecycleError quarantine_service_error(const service::QuarantineServiceError& error);

// The health debt a status leaves: level 2 "quarantine operation has health
// debt" (a kFaultKindMaintenanceDebt fault) for delete, publication, rejection
// and read failures; level 1 "quarantine inventory mismatch" (a
// kFaultKindQuarantineInventory fault) for a conflict; none otherwise.
// Both faults name the branch.
std::optional<RecoveryHealth> health_for_quarantine_status(LifecycleQuarantineStatus status,
                                                           const core::BranchId& branch_id);

// Moves one object as far as it can. Never fails; see the file comment.
LifecycleQuarantineOutcome quarantine_object(const service::QuarantineService& quarantine,
                                             const LifecycleQuarantineRequest& request);

}  // namespace morvex::storage::lifecycle
