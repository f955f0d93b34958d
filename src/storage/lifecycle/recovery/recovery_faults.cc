// The single gate through which recovery records a tolerated fault.
#include "storage/lifecycle/recovery/recovery_faults.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle::recovery {

// Keeps the readable names of the fault kinds and appends tolerated faults to a list the caller
// owns. An append first checks the reason, then the limit, so a refused fault leaves the list
// unchanged and the error goes back to the caller.
constexpr core::EnumName<RecoveryFaultKind> kRecoveryFaultKindNames[] = {
    {RecoveryFaultKind::TableManifestCorrupt, "TableManifestCorrupt"},
    {RecoveryFaultKind::SnapshotMissing, "SnapshotMissing"},
    {RecoveryFaultKind::TableObjectInvalid, "TableObjectInvalid"},
    {RecoveryFaultKind::DeltaBaseMissing, "DeltaBaseMissing"},
    {RecoveryFaultKind::TableManifestInstall, "TableManifestInstall"},
    {RecoveryFaultKind::QuarantineInventoryMismatch, "QuarantineInventoryMismatch"},
    {RecoveryFaultKind::WalTailDataLoss, "WalTailDataLoss"},
    {RecoveryFaultKind::WalChainLoss, "WalChainLoss"},
};
// A new enumerator needs its own row in the table above to be printed by name.
std::string_view name(RecoveryFaultKind kind) { return core::enum_name(kRecoveryFaultKindNames, kind, "Unknown"); }

LifecycleResult<void> push_fault(std::vector<RecoveryFault>& faults, uint64_t max_faults, RecoveryFaultKind kind,
                                 std::string_view reason, std::optional<core::BranchId> branch_id,
                                 LifecycleError::Source source) {
  if (reason.empty()) {
    return std::unexpected(LifecycleError::recovery_failed("recovery fault reason must not be empty"));
  }
  // Tested before the append: with a limit of 2, the second fault passes at size 1 and the third
  // is refused at size 2.
  if (faults.size() >= max_faults) {
    return std::unexpected(LifecycleError::recovery_failed("recovery fault limit exceeded", std::move(source)));
  }
  // The kind is stored as its byte, SnapshotMissing as 4 for example.
  faults.push_back(RecoveryFault{reason, branch_id, static_cast<uint8_t>(kind)});
  return {};
}

}  // namespace morvex::storage::lifecycle::recovery
