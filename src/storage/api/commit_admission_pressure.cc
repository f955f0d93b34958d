// Names of the API's pressure values and their conversion from the lifecycle layer's.
#include "storage/api/commit_admission_pressure.h"

#include "core/enum_names.h"
#include "storage/lifecycle/budget/storage_pressure_verdict.h"

namespace morvex::storage::api {

// Turns the lifecycle layer's pressure severity and reason into the API's own enums, and those
// enums into the text that to_string and debug_string copy. Each API enum has a table that its
// name() overload searches, while the to_api overloads switch value by value, so neither
// conversion relies on the two layers numbering their values alike. Nothing here keeps state, so
// calls may come in any order and from any thread. A value added to an API enum needs a row in its
// table, and one added to a lifecycle enum needs a case in to_api.
constexpr core::EnumName<CommitAdmissionPressureSeverity> kCommitAdmissionPressureSeverityNames[] = {
    {CommitAdmissionPressureSeverity::None, "None"},
    {CommitAdmissionPressureSeverity::Background, "Background"},
    {CommitAdmissionPressureSeverity::Urgent, "Urgent"},
    {CommitAdmissionPressureSeverity::Blocking, "Blocking"},
};
std::string_view name(CommitAdmissionPressureSeverity severity) {
  return core::enum_name(kCommitAdmissionPressureSeverityNames, severity, "None");
}

constexpr core::EnumName<CommitAdmissionPressureReason> kCommitAdmissionPressureReasonNames[] = {
    {CommitAdmissionPressureReason::None, "None"},
    {CommitAdmissionPressureReason::ActiveMutableBytes, "ActiveMutableBytes"},
    {CommitAdmissionPressureReason::FrozenBacklog, "FrozenBacklog"},
    {CommitAdmissionPressureReason::LevelZeroTableBacklog, "LevelZeroTableBacklog"},
    {CommitAdmissionPressureReason::NonZeroLevelTableBacklog, "NonZeroLevelTableBacklog"},
    {CommitAdmissionPressureReason::InheritedLayerBacklog, "InheritedLayerBacklog"},
    {CommitAdmissionPressureReason::MaintenanceQueueBacklog, "MaintenanceQueueBacklog"},
};
std::string_view name(CommitAdmissionPressureReason reason) {
  return core::enum_name(kCommitAdmissionPressureReasonNames, reason, "None");
}

CommitAdmissionPressureSeverity to_api(lifecycle::LifecycleStoragePressureSeverity severity) {
  using S = lifecycle::LifecycleStoragePressureSeverity;
  switch (severity) {
    case S::None: return CommitAdmissionPressureSeverity::None;
    case S::Background: return CommitAdmissionPressureSeverity::Background;
    case S::Urgent: return CommitAdmissionPressureSeverity::Urgent;
    // The one severity whose name differs between the layers, so matching the two enums by name
    // would miss it.
    case S::BlockMutatingAdmission: return CommitAdmissionPressureSeverity::Blocking;
  }
  // Reached only by a value that no case names. The switch has no default, so a compiler that
  // checks enum switches can point out a missing case.
  return CommitAdmissionPressureSeverity::None;
}

CommitAdmissionPressureReason to_api(lifecycle::LifecycleStoragePressureReason reason) {
  using R = lifecycle::LifecycleStoragePressureReason;
  switch (reason) {
    case R::None: return CommitAdmissionPressureReason::None;
    case R::ActiveMutableBytes: return CommitAdmissionPressureReason::ActiveMutableBytes;
    case R::FrozenBacklog: return CommitAdmissionPressureReason::FrozenBacklog;
    case R::LevelZeroTableBacklog: return CommitAdmissionPressureReason::LevelZeroTableBacklog;
    case R::NonZeroLevelTableBacklog: return CommitAdmissionPressureReason::NonZeroLevelTableBacklog;
    case R::InheritedLayerBacklog: return CommitAdmissionPressureReason::InheritedLayerBacklog;
    case R::MaintenanceQueueBacklog: return CommitAdmissionPressureReason::MaintenanceQueueBacklog;
  }
  // A lifecycle reason without a case above ends here as None, so the caller would see pressure
  // with no backlog named.
  return CommitAdmissionPressureReason::None;
}

}  // namespace morvex::storage::api
