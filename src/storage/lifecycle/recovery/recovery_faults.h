// The faults a lossy crash recovery tolerates and records, and the one rule
// every recorded fault goes through: a nonempty fixed reason, and never more
// than the request's `max_faults` of them (the fault after them ends the open).
//
// Plain functions over the opening thread's fault list.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle::recovery {

// The fault kinds recovery raises (the byte stored in a RecoveryFault).
enum class RecoveryFaultKind : uint8_t {
  TableManifestCorrupt = 0,
  SnapshotMissing = 4,
  TableObjectInvalid = 5,
  DeltaBaseMissing = 6,
  TableManifestInstall = 7,
  QuarantineInventoryMismatch = 10,
  WalTailDataLoss = 12,
  WalChainLoss = 13,
};

// The variant name ("SnapshotMissing").
std::string_view name(RecoveryFaultKind kind);

// Appends a fault (`reason` a static text). RecoveryFailed "recovery fault
// reason must not be empty" for an empty reason; "recovery fault limit
// exceeded", with `source` as its source when given, once the list holds
// `max_faults` faults.
LifecycleResult<void> push_fault(std::vector<RecoveryFault>& faults, uint64_t max_faults, RecoveryFaultKind kind,
                                 std::string_view reason, std::optional<core::BranchId> branch_id = std::nullopt,
                                 LifecycleError::Source source = nullptr);

}  // namespace morvex::storage::lifecycle::recovery
