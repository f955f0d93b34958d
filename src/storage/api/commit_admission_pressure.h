// How the storage API names storage pressure to its caller: the severity and
// the backlog behind a refused commit. They mirror the lifecycle layer's
// pressure verdicts value for value; `Blocking` is the one that refuses
// mutating commits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The lifecycle verdicts these mirror; lifecycle/budget/storage_pressure_verdict.h defines them.
namespace morvex::storage::lifecycle {
enum class LifecycleStoragePressureSeverity : uint8_t;
enum class LifecycleStoragePressureReason : uint8_t;
}  // namespace morvex::storage::lifecycle

namespace morvex::storage::api {

enum class CommitAdmissionPressureSeverity : uint8_t {
  None,
  Background,
  Urgent,
  Blocking,
};

enum class CommitAdmissionPressureReason : uint8_t {
  None,
  ActiveMutableBytes,
  FrozenBacklog,
  LevelZeroTableBacklog,
  NonZeroLevelTableBacklog,
  InheritedLayerBacklog,
  MaintenanceQueueBacklog,
};

// Display and debug alike: the value name ("Urgent", "FrozenBacklog").
std::string_view name(CommitAdmissionPressureSeverity severity);
std::string_view name(CommitAdmissionPressureReason reason);
inline std::string to_string(CommitAdmissionPressureSeverity v) { return std::string(name(v)); }
inline std::string to_string(CommitAdmissionPressureReason v) { return std::string(name(v)); }
inline std::string debug_string(CommitAdmissionPressureSeverity v) { return std::string(name(v)); }
inline std::string debug_string(CommitAdmissionPressureReason v) { return std::string(name(v)); }

CommitAdmissionPressureSeverity to_api(lifecycle::LifecycleStoragePressureSeverity severity);
CommitAdmissionPressureReason to_api(lifecycle::LifecycleStoragePressureReason reason);

}  // namespace morvex::storage::api
