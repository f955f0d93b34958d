// ClosePhase: the step a close of a lifecycle runtime has reached, in the
// order a close runs them. A close that times out names the step it was in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::storage::lifecycle {

enum class ClosePhase : uint8_t {
  QuiesceCommits,
  StopMaintenance,
  DrainMaintenance,
  SyncDurableState,
  ReleaseGuards,
  Closed,
};

// Shown by its variant name ("DrainMaintenance"), in messages and debug alike.
std::string_view name(ClosePhase phase);
inline std::string to_string(ClosePhase phase) { return std::string(name(phase)); }
inline std::string debug_string(ClosePhase phase) { return std::string(name(phase)); }

}  // namespace morvex::storage::lifecycle
