// Proof status names and the health-derived quarantine proof.
#include "storage/lifecycle/reclaim/quarantine_proof.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Turns recovery health into the proof a quarantine move runs under: from_recovery_health picks
// Fresh or HealthBlocked and keeps the health it judged inside the proof, and debug_string prints
// both, taking the status text from the name table.
constexpr core::EnumName<LifecycleProofStatus> kLifecycleProofStatusNames[] = {
    {LifecycleProofStatus::Fresh, "Fresh"},
    {LifecycleProofStatus::Stale, "Stale"},
    {LifecycleProofStatus::Incomplete, "Incomplete"},
    {LifecycleProofStatus::HealthBlocked, "HealthBlocked"},
};
std::string_view name(LifecycleProofStatus status) {
  return core::enum_name(kLifecycleProofStatusNames, status, "Unknown");
}

LifecycleQuarantineProof LifecycleQuarantineProof::from_recovery_health(RecoveryHealth health) {
  // A level-2 degradation, the level purge debt uses, still lets moves run, while level 1, the
  // level of an inventory mismatch, blocks them. A single fault blocks without its level being
  // looked at.
  const bool blocked = health.tag() == RecoveryHealth::Tag::SingleFault ||
                       (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() != 2);
  if (blocked) return {kRecoveryHealthComponent, std::move(health), LifecycleProofStatus::HealthBlocked};
  return {std::nullopt, std::move(health), LifecycleProofStatus::Fresh};
}

std::string debug_string(const LifecycleQuarantineProof& proof) {
  std::string out = "LifecycleQuarantineProof { missing_component: ";
  out += proof.missing_component ? "Some(\"" + std::string(*proof.missing_component) + "\")" : std::string("None");
  out += ", recovery_health: " + debug_string(proof.recovery_health);
  out += ", status: " + std::string(name(proof.status)) + " }";
  return out;
}

}  // namespace morvex::storage::lifecycle
