// Names of the storage-pressure verdicts.
#include "storage/lifecycle/budget/storage_pressure_verdict.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Gives each severity and each reason two texts: words for messages and the enumerator's spelling
// for debug output. The overloads of name() and variant_name() pick the table by argument type and
// look the value up in it. The string helpers in the header go through these same functions, so a
// wording is changed in one place.
constexpr core::EnumName<LifecycleStoragePressureSeverity> kLifecycleStoragePressureSeverityNames[] = {
    {LifecycleStoragePressureSeverity::None, "healthy"},
    {LifecycleStoragePressureSeverity::Background, "background"},
    {LifecycleStoragePressureSeverity::Urgent, "urgent"},
    {LifecycleStoragePressureSeverity::BlockMutatingAdmission, "blocking"},
};
std::string_view name(LifecycleStoragePressureSeverity severity) {
  return core::enum_name(kLifecycleStoragePressureSeverityNames, severity, "healthy");
}

// The message words cannot stand in for these, since None reads "healthy" and
// BlockMutatingAdmission reads "blocking" there. The debug text of a pressure record takes its
// severity from this table.
constexpr core::EnumName<LifecycleStoragePressureSeverity> kLifecycleStoragePressureSeverityVariantNames[] = {
    {LifecycleStoragePressureSeverity::None, "None"},
    {LifecycleStoragePressureSeverity::Background, "Background"},
    {LifecycleStoragePressureSeverity::Urgent, "Urgent"},
    {LifecycleStoragePressureSeverity::BlockMutatingAdmission, "BlockMutatingAdmission"},
};
std::string_view variant_name(LifecycleStoragePressureSeverity severity) {
  return core::enum_name(kLifecycleStoragePressureSeverityVariantNames, severity, "None");
}

// Phrases meant to be read inside a message. None is "no backlog" here but "healthy" as a
// severity, so the type of the argument decides the wording.
constexpr core::EnumName<LifecycleStoragePressureReason> kLifecycleStoragePressureReasonNames[] = {
    {LifecycleStoragePressureReason::None, "no backlog"},
    {LifecycleStoragePressureReason::ActiveMutableBytes, "active mutable byte pressure"},
    {LifecycleStoragePressureReason::FrozenBacklog, "frozen table backlog"},
    {LifecycleStoragePressureReason::LevelZeroTableBacklog, "level-zero table backlog"},
    {LifecycleStoragePressureReason::NonZeroLevelTableBacklog, "nonzero-level table backlog"},
    {LifecycleStoragePressureReason::InheritedLayerBacklog, "inherited-layer backlog"},
    {LifecycleStoragePressureReason::MaintenanceQueueBacklog, "maintenance queue backlog"},
};
std::string_view name(LifecycleStoragePressureReason reason) {
  return core::enum_name(kLifecycleStoragePressureReasonNames, reason, "no backlog");
}

// A new reason needs a row both here and in the phrase table above, as neither is derived from the
// enum.
constexpr core::EnumName<LifecycleStoragePressureReason> kLifecycleStoragePressureReasonVariantNames[] = {
    {LifecycleStoragePressureReason::None, "None"},
    {LifecycleStoragePressureReason::ActiveMutableBytes, "ActiveMutableBytes"},
    {LifecycleStoragePressureReason::FrozenBacklog, "FrozenBacklog"},
    {LifecycleStoragePressureReason::LevelZeroTableBacklog, "LevelZeroTableBacklog"},
    {LifecycleStoragePressureReason::NonZeroLevelTableBacklog, "NonZeroLevelTableBacklog"},
    {LifecycleStoragePressureReason::InheritedLayerBacklog, "InheritedLayerBacklog"},
    {LifecycleStoragePressureReason::MaintenanceQueueBacklog, "MaintenanceQueueBacklog"},
};
// Used by the debug text of a pressure record, where a default record shows None for both severity
// and reason.
std::string_view variant_name(LifecycleStoragePressureReason reason) {
  return core::enum_name(kLifecycleStoragePressureReasonVariantNames, reason, "None");
}

}  // namespace morvex::storage::lifecycle
