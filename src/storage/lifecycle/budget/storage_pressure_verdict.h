// The storage-pressure verdicts of the flush and compaction scoring: how
// urgently a branch needs maintenance and which backlog drives it. Commit
// admission refuses writes at the blocking severity, and the lifecycle error
// of such a refusal names both values in its message. Kept apart from the
// pressure record so that the lifecycle error can name them without pulling
// in the maintenance task model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::storage::lifecycle {

// Ordered: a larger value is more severe.
enum class LifecycleStoragePressureSeverity : uint8_t {
  None,
  Background,
  Urgent,
  BlockMutatingAdmission,
};

enum class LifecycleStoragePressureReason : uint8_t {
  None,
  ActiveMutableBytes,
  FrozenBacklog,
  LevelZeroTableBacklog,
  NonZeroLevelTableBacklog,
  InheritedLayerBacklog,
  MaintenanceQueueBacklog,
};

// Message words: "healthy", "background", "urgent", "blocking".
std::string_view name(LifecycleStoragePressureSeverity severity);
inline std::string to_string(LifecycleStoragePressureSeverity severity) { return std::string(name(severity)); }
// Debug: the variant name ("BlockMutatingAdmission").
std::string_view variant_name(LifecycleStoragePressureSeverity severity);
inline std::string debug_string(LifecycleStoragePressureSeverity severity) {
  return std::string(variant_name(severity));
}

// Message phrases: "no backlog", "active mutable byte pressure", ...
std::string_view name(LifecycleStoragePressureReason reason);
inline std::string to_string(LifecycleStoragePressureReason reason) { return std::string(name(reason)); }
// Debug: the variant name ("FrozenBacklog").
std::string_view variant_name(LifecycleStoragePressureReason reason);
inline std::string debug_string(LifecycleStoragePressureReason reason) { return std::string(variant_name(reason)); }

}  // namespace morvex::storage::lifecycle
