// Names of the close phases.
#include "storage/lifecycle/close_phase.h"

namespace morvex::storage::lifecycle {

std::string_view name(ClosePhase phase) {
  switch (phase) {
    case ClosePhase::QuiesceCommits: return "QuiesceCommits";
    case ClosePhase::StopMaintenance: return "StopMaintenance";
    case ClosePhase::DrainMaintenance: return "DrainMaintenance";
    case ClosePhase::SyncDurableState: return "SyncDurableState";
    case ClosePhase::ReleaseGuards: return "ReleaseGuards";
    case ClosePhase::Closed: return "Closed";
  }
  return "Closed";
}

}  // namespace morvex::storage::lifecycle
