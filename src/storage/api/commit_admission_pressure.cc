// Names of the API's pressure values and their conversion from the lifecycle layer's.
#include "storage/api/commit_admission_pressure.h"

namespace morvex::storage::api {

std::string_view name(CommitAdmissionPressureSeverity severity) {
  switch (severity) {
    case CommitAdmissionPressureSeverity::None: return "None";
    case CommitAdmissionPressureSeverity::Background: return "Background";
    case CommitAdmissionPressureSeverity::Urgent: return "Urgent";
    case CommitAdmissionPressureSeverity::Blocking: return "Blocking";
  }
  return "None";
}

std::string_view name(CommitAdmissionPressureReason reason) {
  switch (reason) {
    case CommitAdmissionPressureReason::None: return "None";
    case CommitAdmissionPressureReason::ActiveMutableBytes: return "ActiveMutableBytes";
    case CommitAdmissionPressureReason::FrozenBacklog: return "FrozenBacklog";
    case CommitAdmissionPressureReason::LevelZeroTableBacklog: return "LevelZeroTableBacklog";
    case CommitAdmissionPressureReason::NonZeroLevelTableBacklog: return "NonZeroLevelTableBacklog";
    case CommitAdmissionPressureReason::InheritedLayerBacklog: return "InheritedLayerBacklog";
    case CommitAdmissionPressureReason::MaintenanceQueueBacklog: return "MaintenanceQueueBacklog";
  }
  return "None";
}

CommitAdmissionPressureSeverity to_api(lifecycle::LifecycleStoragePressureSeverity severity) {
  using S = lifecycle::LifecycleStoragePressureSeverity;
  switch (severity) {
    case S::None: return CommitAdmissionPressureSeverity::None;
    case S::Background: return CommitAdmissionPressureSeverity::Background;
    case S::Urgent: return CommitAdmissionPressureSeverity::Urgent;
    case S::BlockMutatingAdmission: return CommitAdmissionPressureSeverity::Blocking;
  }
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
  return CommitAdmissionPressureReason::None;
}

}  // namespace morvex::storage::api
