// The single gate through which recovery records a tolerated fault.
#include "storage/lifecycle/recovery/recovery_faults.h"

namespace morvex::storage::lifecycle::recovery {

std::string_view name(RecoveryFaultKind kind) {
  switch (kind) {
    case RecoveryFaultKind::TableManifestCorrupt: return "TableManifestCorrupt";
    case RecoveryFaultKind::SnapshotMissing: return "SnapshotMissing";
    case RecoveryFaultKind::TableObjectInvalid: return "TableObjectInvalid";
    case RecoveryFaultKind::DeltaBaseMissing: return "DeltaBaseMissing";
    case RecoveryFaultKind::TableManifestInstall: return "TableManifestInstall";
    case RecoveryFaultKind::QuarantineInventoryMismatch: return "QuarantineInventoryMismatch";
    case RecoveryFaultKind::WalTailDataLoss: return "WalTailDataLoss";
    case RecoveryFaultKind::WalChainLoss: return "WalChainLoss";
  }
  return "Unknown";
}

LifecycleResult<void> push_fault(std::vector<RecoveryFault>& faults, uint64_t max_faults, RecoveryFaultKind kind,
                                 std::string_view reason, std::optional<core::BranchId> branch_id,
                                 LifecycleError::Source source) {
  if (reason.empty()) {
    return std::unexpected(LifecycleError::recovery_failed("recovery fault reason must not be empty"));
  }
  if (faults.size() >= max_faults) {
    return std::unexpected(LifecycleError::recovery_failed("recovery fault limit exceeded", std::move(source)));
  }
  faults.push_back(RecoveryFault{reason, branch_id, static_cast<uint8_t>(kind)});
  return {};
}

}  // namespace morvex::storage::lifecycle::recovery
