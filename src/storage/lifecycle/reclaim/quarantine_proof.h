// The proof a quarantine move or a quarantine purge runs under: a value taken
// once from the runtime's recovery health (and, for a purge, the inventory it
// inspected) that says whether the step may touch storage at all. Proofs are
// never refreshed; a step that gets a proof other than Fresh defers without
// reading or writing anything.
//
// Plain values; any thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

enum class LifecycleProofStatus : uint8_t {
  Fresh = 0,
  Stale = 1,
  Incomplete = 2,
  HealthBlocked = 3,
};

// Debug: the variant name ("HealthBlocked").
std::string_view name(LifecycleProofStatus status);

inline constexpr std::string_view kRecoveryHealthComponent = "recovery_health";

struct LifecycleQuarantineProof {
  // Static text; "recovery_health" when health blocks.
  std::optional<std::string_view> missing_component;
  RecoveryHealth recovery_health;
  LifecycleProofStatus status = LifecycleProofStatus::Fresh;

  // The proof a runtime hands its sweep's moves: a single fault, or a
  // degradation at a level other than 2, blocks (missing "recovery_health");
  // anything else is Fresh.
  static LifecycleQuarantineProof from_recovery_health(RecoveryHealth health);

  bool operator==(const LifecycleQuarantineProof&) const = default;
};

std::string debug_string(const LifecycleQuarantineProof& proof);

}  // namespace morvex::storage::lifecycle
