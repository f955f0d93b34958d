// Names of the storage-pressure verdicts.
#include "storage/lifecycle/storage_pressure_verdict.h"

namespace morvex::storage::lifecycle {

// Turns pressure severities and reasons into text, each in a readable form and in the enumerator's
// spelling. The four switches share no state, so a new severity or reason needs a case in both of
// its functions.
std::string_view name(LifecycleStoragePressureSeverity severity) {
  switch (severity) {
    // The None severity reads as "healthy" here, while the None reason below reads as "no
    // backlog".
    case LifecycleStoragePressureSeverity::None: return "healthy";
    case LifecycleStoragePressureSeverity::Background: return "background";
    case LifecycleStoragePressureSeverity::Urgent: return "urgent";
    // The readable text is shorter than the enumerator: this severity gives "blocking" here and
    // "BlockMutatingAdmission" from variant_name().
    case LifecycleStoragePressureSeverity::BlockMutatingAdmission: return "blocking";
  }
  // A value outside the enumerators reads as no pressure at all, the same text as None.
  return "healthy";
}

std::string_view variant_name(LifecycleStoragePressureSeverity severity) {
  switch (severity) {
    case LifecycleStoragePressureSeverity::None: return "None";
    case LifecycleStoragePressureSeverity::Background: return "Background";
    case LifecycleStoragePressureSeverity::Urgent: return "Urgent";
    case LifecycleStoragePressureSeverity::BlockMutatingAdmission: return "BlockMutatingAdmission";
  }
  // Agrees with the fallback of name(): both treat an unlisted severity as None.
  return "None";
}

// These texts are phrases with spaces, so code that needs a single token should take
// variant_name() instead.
std::string_view name(LifecycleStoragePressureReason reason) {
  switch (reason) {
    case LifecycleStoragePressureReason::None: return "no backlog";
    case LifecycleStoragePressureReason::ActiveMutableBytes: return "active mutable byte pressure";
    case LifecycleStoragePressureReason::FrozenBacklog: return "frozen table backlog";
    case LifecycleStoragePressureReason::LevelZeroTableBacklog: return "level-zero table backlog";
    case LifecycleStoragePressureReason::NonZeroLevelTableBacklog: return "nonzero-level table backlog";
    case LifecycleStoragePressureReason::InheritedLayerBacklog: return "inherited-layer backlog";
    case LifecycleStoragePressureReason::MaintenanceQueueBacklog: return "maintenance queue backlog";
  }
  // An unlisted reason gets the text of None.
  return "no backlog";
}

std::string_view variant_name(LifecycleStoragePressureReason reason) {
  switch (reason) {
    case LifecycleStoragePressureReason::None: return "None";
    case LifecycleStoragePressureReason::ActiveMutableBytes: return "ActiveMutableBytes";
    case LifecycleStoragePressureReason::FrozenBacklog: return "FrozenBacklog";
    case LifecycleStoragePressureReason::LevelZeroTableBacklog: return "LevelZeroTableBacklog";
    case LifecycleStoragePressureReason::NonZeroLevelTableBacklog: return "NonZeroLevelTableBacklog";
    case LifecycleStoragePressureReason::InheritedLayerBacklog: return "InheritedLayerBacklog";
    case LifecycleStoragePressureReason::MaintenanceQueueBacklog: return "MaintenanceQueueBacklog";
  }
  // Keeps an unlisted reason on None, as name() does.
  return "None";
}

}  // namespace morvex::storage::lifecycle
