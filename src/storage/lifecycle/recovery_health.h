// RecoveryHealth: how sound a runtime's stored state is, as recovery found it
// and as later work recorded debts against it, with its RecoveryFault entries.
// Runtimes keep the worst health they have seen (`severity_rank`).
//
// Plain values handed between worker and caller threads; nothing locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

// Kind bytes of faults (0 to 13) are assigned by whoever records the fault;
// these are the ones the lifecycle core itself gives meaning to.
inline constexpr uint8_t kRecoveryFaultMaxKind = 13;
inline constexpr uint8_t kFaultKindMaintenanceDebt = 9;
inline constexpr uint8_t kFaultKindDeltaBaseMissing = 6;
inline constexpr uint8_t kFaultKindQuarantineInventory = 10;
inline constexpr uint8_t kFaultKindWalChainLoss = 13;

struct RecoveryFault {
  std::string_view reason;  // static text
  std::optional<core::BranchId> branch_id;
  uint8_t kind = 0;

  bool operator==(const RecoveryFault&) const = default;
};

std::string debug_string(const RecoveryFault& fault);

// Healthy, Degraded (level 0 most severe .. 2 least, with faults) or a single
// fault held inline.
class RecoveryHealth {
 public:
  enum class Tag : uint8_t { Healthy = 0, Degraded = 1, SingleFault = 2 };

  RecoveryHealth() = default;
  static RecoveryHealth healthy() { return RecoveryHealth(); }
  // `level` above 2 is a caller's bug.
  static RecoveryHealth degraded(uint8_t level, std::vector<RecoveryFault> faults);
  static RecoveryHealth single_fault(RecoveryFault fault);

  Tag tag() const { return tag_; }
  bool is_healthy() const { return tag_ == Tag::Healthy; }
  // Degraded only; 0 otherwise.
  uint8_t degradation_level() const { return level_; }
  // Degraded: its list; SingleFault: the one fault; Healthy: empty.
  std::span<const RecoveryFault> faults() const { return faults_; }
  // 0 healthy, the list length for Degraded, 1 for SingleFault.
  uint64_t fault_count() const { return faults_.size(); }

  // Healthy 0; Degraded level 2: 1, level 1: 2, level 0: 3; SingleFault 4.
  uint8_t severity_rank() const;
  bool more_severe_than(const RecoveryHealth& other) const { return severity_rank() > other.severity_rank(); }

  bool operator==(const RecoveryHealth&) const = default;

 private:
  Tag tag_ = Tag::Healthy;
  uint8_t level_ = 0;
  std::vector<RecoveryFault> faults_;
};

std::string_view name(RecoveryHealth::Tag tag);
std::string debug_string(const RecoveryHealth& health);

// Whether a fault kind byte means lost data (the kinds listed below), and
// whether any of `faults` does.
bool fault_means_data_loss(uint8_t kind);
bool any_fault_means_data_loss(std::span<const RecoveryFault> faults);

// The health of a recovery that met `faults`: none gives Healthy; any fault
// under a strict recovery (no lossy fallback) is RecoveryFailed "strict
// recovery cannot return degraded health"; otherwise Degraded with level 0
// when a fault means lost data (RecoveryFaultKind TableManifestCorrupt,
// SnapshotMissing, TableObjectInvalid, DeltaBaseMissing, TableManifestInstall,
// WalTailDataLoss, WalChainLoss, or kind byte 8, which nothing records
// today), else 2 when one touches only the quarantine inventory
// (kFaultKindQuarantineInventory), else 1.
LifecycleResult<RecoveryHealth> recovery_health_from_faults(std::vector<RecoveryFault> faults,
                                                            bool lossy_recovery_fallback);

// Appends a fault to a recovery's list, refusing the one beyond
// `max_recovery_faults` with RecoveryFailed "recovery fault limit exceeded".
LifecycleResult<void> push_recovery_fault(std::vector<RecoveryFault>& faults, RecoveryFault fault,
                                          size_t max_recovery_faults);

// The health debt of a maintenance path: Degraded at level 2 with one
// kFaultKindMaintenanceDebt fault carrying `reason` and no branch.
// RecoveryFailed "recovery fault reason must not be empty" for an empty reason.
LifecycleResult<RecoveryHealth> telemetry_health_debt(std::string_view reason);

}  // namespace morvex::storage::lifecycle
