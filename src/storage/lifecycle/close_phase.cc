// Names of the close phases.
#include "storage/lifecycle/close_phase.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Maps each close phase to its printed name for name(), whose lookup is given "Closed" as its
// default, so a phase added to the enum needs its own row here.
constexpr core::EnumName<ClosePhase> kClosePhaseNames[] = {
    {ClosePhase::QuiesceCommits, "QuiesceCommits"},     {ClosePhase::StopMaintenance, "StopMaintenance"},
    {ClosePhase::DrainMaintenance, "DrainMaintenance"}, {ClosePhase::SyncDurableState, "SyncDurableState"},
    {ClosePhase::ReleaseGuards, "ReleaseGuards"},       {ClosePhase::Closed, "Closed"},
};
std::string_view name(ClosePhase phase) { return core::enum_name(kClosePhaseNames, phase, "Closed"); }

}  // namespace morvex::storage::lifecycle
