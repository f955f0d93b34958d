/*
 * Answers questions about the in-memory branch catalog and reports the health of the control
 * plane. Lookups filter out deleted records, which remain in the map. Only `diagnostics` and
 * `begin_branch_operation` use the persistence handed to them. The latter writes an intent and
 * leaves the in-memory catalog alone, which changes through `store_record`.
 */
#include "engine/control/control_plane.h"

#include "core/enum_names.h"
#include "engine/control/branch_intents.h"
#include "engine/control/space_catalog.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::control {

constexpr core::EnumName<ControlComponentStatus> kControlComponentStatusNames[] = {
    {ControlComponentStatus::Healthy, "healthy"},
    {ControlComponentStatus::Missing, "missing"},
    {ControlComponentStatus::Corrupt, "corrupt"},
    {ControlComponentStatus::Unavailable, "unavailable"},
};
std::string_view name(ControlComponentStatus status) {
  return core::enum_name(kControlComponentStatusNames, status, "unavailable");
}

// There is no `default` case, so a compiler that warns about unhandled enumerators can point out a
// new status. The return after the switch covers values outside the enum and takes the worst
// level.
ControlHealthLevel health_level(ControlComponentStatus status) {
  switch (status) {
    case ControlComponentStatus::Healthy: return ControlHealthLevel::Healthy;
    case ControlComponentStatus::Unavailable: return ControlHealthLevel::Degraded;
    case ControlComponentStatus::Missing:
    case ControlComponentStatus::Corrupt: return ControlHealthLevel::Unhealthy;
  }
  return ControlHealthLevel::Unhealthy;
}

EngineError branch_not_found(const branch::BranchName& name) {
  return EngineError::build(engine_codes::kNotFoundBranch, "branch `" + name.as_str() + "` does not exist");
}

diagnostics::EngineResult<void> ControlPlane::require_healthy() const {
  // Lookups do not consult the recorded error themselves, so a caller that must stop on it has to
  // ask here first.
  if (recorded_error_) return std::unexpected(*recorded_error_);
  return {};
}

std::optional<branch::BranchCatalogRecord> ControlPlane::active_record(const branch::BranchName& name) const {
  auto found = catalog_.find(name);
  if (found == catalog_.end() || !found->second.active()) return std::nullopt;
  return found->second;
}

bool ControlPlane::has_active_record(const branch::BranchName& name) const {
  return find_active_record(name) != nullptr;
}

const branch::BranchCatalogRecord* ControlPlane::find_active_record(const branch::BranchName& name) const {
  auto found = catalog_.find(name);
  if (found == catalog_.end() || !found->second.active()) return nullptr;
  // The address points into the map, so it must not be used after the entry is replaced by
  // `store_record`.
  return &found->second;
}

std::vector<branch::BranchCatalogRecord> ControlPlane::list_branches() const {
  return branch::list_active_branches(catalog_);
}

void ControlPlane::store_record(branch::BranchCatalogRecord record) {
  // The name is copied out first because moving the record moves its name too, and the map needs
  // both.
  auto name = record.name;
  catalog_.insert_or_assign(std::move(name), std::move(record));
}

ControlDiagnostics ControlPlane::diagnostics(persistence::StoragePersistence& persistence,
                                             const std::optional<branch::BranchName>& branch) const {
  ControlDiagnostics report{.identity = ControlComponentStatus::Healthy,
                            .registry = ControlComponentStatus::Healthy,
                            .branch_catalog = ControlComponentStatus::Healthy,
                            .default_branch = default_branch_,
                            .branch_count = 0,
                            .branch_check = std::nullopt};
  // The count covers active records only and comes from memory, so it is filled in even when an
  // error is recorded.
  for (const auto& [name, record] : catalog_) report.branch_count += record.active() ? 1 : 0;
  // With a recorded error the three components and a requested branch become `Unavailable`, which
  // `health_level` rates as degraded. Returning here keeps storage untouched.
  if (recorded_error_) {
    report.identity = report.registry = report.branch_catalog = ControlComponentStatus::Unavailable;
    if (branch) report.branch_check = ControlBranchCheck{*branch, std::nullopt, ControlComponentStatus::Unavailable};
    return report;
  }
  if (!branch) return report;
  auto record = active_record(*branch);
  if (!record) {
    report.branch_check = ControlBranchCheck{*branch, std::nullopt, ControlComponentStatus::Missing};
    return report;
  }
  // This is the one storage access of the report. Identity and registry are not read again; they
  // stay `Healthy` unless an error is recorded.
  auto count = validate_required_space_rows_and_count(persistence, *record);
  if (count) {
    report.branch_check = ControlBranchCheck{*branch, *count, std::nullopt};
  } else {
    // Only a validation failure proves the stored rows wrong. Any other error, such as a failed
    // read, says nothing about them and is reported as `Unavailable`.
    auto status = count.error().profile() == diagnostics::ErrorProfile::DataFailedValidation
                      ? ControlComponentStatus::Corrupt
                      : ControlComponentStatus::Unavailable;
    report.branch_check = ControlBranchCheck{*branch, std::nullopt, status};
  }
  return report;
}

diagnostics::EngineResult<void> ControlPlane::begin_branch_operation(persistence::StoragePersistence& persistence,
                                                                     const branch::BranchCatalogRecord& record,
                                                                     PendingOperationKind kind) const {
  return write_branch_operation_intent(persistence, record, kind);
}

}  // namespace morvex::engine::control
