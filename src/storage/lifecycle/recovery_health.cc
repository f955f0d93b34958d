// Severity rules of recovery health.
#include "storage/lifecycle/recovery_health.h"

#include <algorithm>

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
// Kinds 6 and 13 are kFaultKindDeltaBaseMissing and kFaultKindWalChainLoss. Maintenance debt (9)
// and quarantine inventory (10) fall to the default, as does a byte above 13. A data-loss kind
// left out of this list would be rated level 1 by recovery_health_from_faults instead of 0.
bool fault_means_data_loss(uint8_t kind) {
  switch (kind) {
    case 0: case 4: case 5: case 6: case 7: case 8: case 12: case 13: return true;
    default: return false;
  }
}

bool any_fault_means_data_loss(std::span<const RecoveryFault> faults) {
  return std::any_of(faults.begin(), faults.end(),
                     [](const RecoveryFault& fault) { return fault_means_data_loss(fault.kind); });
}

RecoveryHealth RecoveryHealth::degraded(uint8_t level, std::vector<RecoveryFault> faults) {
  // severity_rank computes 3 - level in a byte, so level 3 would rank the same as Healthy and
  // level 4 would wrap to 255.
  MORVEX_CHECK(level <= 2, "recovery degradation level must be 0, 1 or 2");
  RecoveryHealth health;
  health.tag_ = Tag::Degraded;
  health.level_ = level;
  health.faults_ = std::move(faults);
  return health;
}

// level_ stays 0 here, the same value as the worst Degraded level, so callers must look at the tag
// before they read degradation_level.
RecoveryHealth RecoveryHealth::single_fault(RecoveryFault fault) {
  RecoveryHealth health;
  health.tag_ = Tag::SingleFault;
  health.faults_.push_back(fault);
  return health;
}

uint8_t RecoveryHealth::severity_rank() const {
  switch (tag_) {
    case Tag::Healthy: return 0;
    case Tag::Degraded: return static_cast<uint8_t>(3 - level_);
    case Tag::SingleFault: return 4;
  }
  // Reached only when tag_ holds a value outside the enum; it then ranks as the worst health.
  return 4;
}

constexpr core::EnumName<RecoveryHealth::Tag> kRecoveryHealthTagNames[] = {
    {RecoveryHealth::Tag::Healthy, "Healthy"},
    {RecoveryHealth::Tag::Degraded, "Degraded"},
    {RecoveryHealth::Tag::SingleFault, "SingleFault"},
};
std::string_view name(RecoveryHealth::Tag tag) { return core::enum_name(kRecoveryHealthTagNames, tag, "Healthy"); }

std::string debug_string(const RecoveryFault& fault) {
  std::string out = "RecoveryFault { reason: \"" + std::string(fault.reason) + "\", branch_id: ";
  out += fault.branch_id ? "Some(" + core::to_string(*fault.branch_id) + ")" : "None";
  return out + ", kind: " + std::to_string(fault.kind) + " }";
}

std::string debug_string(const RecoveryHealth& health) {
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy: return "Healthy";
    // single_fault is the only place that sets this tag and it stores one entry, so front() has an
    // element to return.
    case RecoveryHealth::Tag::SingleFault: return "SingleFault(" + debug_string(health.faults().front()) + ")";
    case RecoveryHealth::Tag::Degraded: break;
  }
  std::string out = "Degraded { degradation_level: " + std::to_string(health.degradation_level()) + ", faults: [";
  bool first = true;
  for (const RecoveryFault& fault : health.faults()) {
    if (!first) out += ", ";
    first = false;
    out += debug_string(fault);
  }
  return out + "] }";
}

// The worst fault decides the level: kind 10 alone gives level 2, kind 3 alone gives 1, and kinds
// 10 and 4 together give 0, because data loss is tested first.
LifecycleResult<RecoveryHealth> recovery_health_from_faults(std::vector<RecoveryFault> faults,
                                                            bool lossy_recovery_fallback) {
  // Tested before the strict check, so a strict recovery that met no fault gets Healthy and not an
  // error.
  if (faults.empty()) return RecoveryHealth::healthy();
  if (!lossy_recovery_fallback) {
    return std::unexpected(LifecycleError::recovery_failed("strict recovery cannot return degraded health"));
  }
  const auto has = [&](auto pred) { return std::any_of(faults.begin(), faults.end(), pred); };
  uint8_t level = 1;
  if (any_fault_means_data_loss(faults)) {
    level = 0;
  } else if (has([](const RecoveryFault& f) { return f.kind == kFaultKindQuarantineInventory; })) {
    level = 2;
  }
  return RecoveryHealth::degraded(level, std::move(faults));
}

LifecycleResult<void> push_recovery_fault(std::vector<RecoveryFault>& faults, RecoveryFault fault,
                                          size_t max_recovery_faults) {
  // With a limit of 2 the third fault is refused and the list keeps its two entries; a limit of 0
  // refuses the first.
  if (faults.size() >= max_recovery_faults) {
    return std::unexpected(LifecycleError::recovery_failed("recovery fault limit exceeded"));
  }
  faults.push_back(fault);
  return {};
}

LifecycleResult<RecoveryHealth> telemetry_health_debt(std::string_view reason) {
  if (reason.empty()) {
    return std::unexpected(LifecycleError::recovery_failed("recovery fault reason must not be empty"));
  }
  // The fault keeps the view and not a copy of the text, so the characters behind reason must
  // outlive the returned health and its copies.
  return RecoveryHealth::degraded(2, {RecoveryFault{reason, std::nullopt, kFaultKindMaintenanceDebt}});
}

}  // namespace morvex::storage::lifecycle
