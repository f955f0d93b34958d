// Quarantine repair: the read-only reconciliation of the quarantine family
// (one branch, or every branch found under "quarantine/") with the branch
// inventories. It counts what agrees and what differs and turns every
// difference into recovery health; it never writes or deletes, so a
// difference left by an interrupted move or purge is reported, not guessed at.
//
// Stateless functions over plain values; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/service/quarantine_service.h"

namespace morvex::storage::lifecycle {

struct LifecycleQuarantineRepairScope {
  enum class Tag : uint8_t { Branch = 0, Family = 1 };
  Tag tag = Tag::Family;
  core::BranchId branch_id{};  // Branch only

  static LifecycleQuarantineRepairScope branch(core::BranchId id) { return {Tag::Branch, id}; }
  static LifecycleQuarantineRepairScope family() { return {Tag::Family, {}}; }

  bool operator==(const LifecycleQuarantineRepairScope&) const = default;
};

struct LifecycleQuarantineRepairOutcome {
  std::optional<LifecycleError> error;
  std::optional<RecoveryHealth> recovery_health;
  uint64_t reconciled_branches = 0;
  // Names under the family that name no branch.
  uint64_t family_malformed_objects = 0;
  uint64_t inventories_found = 0;
  uint64_t consistent_entries = 0;
  uint64_t missing_objects = 0;
  uint64_t unlisted_objects = 0;
  // Unparsable names under branch prefixes plus `family_malformed_objects`.
  uint64_t malformed_objects = 0;

  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const LifecycleQuarantineRepairOutcome& outcome);

// Only a zero database id is an error ("database_id", "must not be zero").
LifecycleResult<LifecycleQuarantineRepairOutcome> repair_quarantine_inner(
    const service::QuarantineService& quarantine, const LifecycleQuarantineRepairScope& scope,
    const service::QuarantineDatabaseId& database_id, std::string_view codec_id);

}  // namespace morvex::storage::lifecycle
