// Maintenance conversion and manifest debt of materialization outcomes.
#include "storage/lifecycle/rewrite/materialization_outcome.h"

#include "core/enum_names.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"

namespace morvex::storage::lifecycle {

// Each enumerator needs an entry here: a status without one prints as "Unknown" in logs and in
// debug_string.
constexpr core::EnumName<LifecycleMaterializationStatus> kLifecycleMaterializationStatusNames[] = {
    {LifecycleMaterializationStatus::Applied, "Applied"},
    {LifecycleMaterializationStatus::AppliedManifestDebt, "AppliedManifestDebt"},
    {LifecycleMaterializationStatus::InstalledOutputs, "InstalledOutputs"},
    {LifecycleMaterializationStatus::ManifestDebt, "ManifestDebt"},
    {LifecycleMaterializationStatus::AlreadyMaterialized, "AlreadyMaterialized"},
    {LifecycleMaterializationStatus::NoInheritedLayer, "NoInheritedLayer"},
};
std::string_view name(LifecycleMaterializationStatus status) {
  return core::enum_name(kLifecycleMaterializationStatusNames, status, "Unknown");
}

// Works on the outcome of an install that did happen, so handle, reachability, branch outcome and
// published objects are kept as they came; status, debt flag, source error and health debt are
// overwritten.
LifecycleMaterializationOutcome LifecycleMaterializationOutcome::manifest_debt_outcome(
    LifecycleMaterializationOutcome outcome, LifecycleError error) {
  outcome.status = LifecycleMaterializationStatus::ManifestDebt;
  outcome.manifest_debt = true;
  outcome.source_error = std::move(error);
  auto debt = telemetry_health_debt(kRewriteManifestDebtFault);
  // The reason is a constant, so a missing value would be a programming error and is not reported
  // to the caller.
  MORVEX_CHECK(debt.has_value(), "health debt of a non-empty reason");
  outcome.health_debt = std::move(*debt);
  return outcome;
}

MaintenanceOutcome LifecycleMaterializationOutcome::maintenance_outcome() const {
  MaintenanceOutcome out = MaintenanceOutcome::completed(MaintenanceTaskKind::Materialization);
  // Every other status stays completed, AlreadyMaterialized included. Only ManifestDebt gets a
  // reason text; AppliedManifestDebt shows its debt through the manifest_debt flag alone.
  if (status == LifecycleMaterializationStatus::NoInheritedLayer) {
    out = MaintenanceOutcome::deferred(MaintenanceTaskKind::Materialization, "materialization has no inherited layer");
  } else if (status == LifecycleMaterializationStatus::ManifestDebt) {
    out.reason = kRewriteManifestDebtReason;
  }
  // One list or the other, never both, so a table is not counted once as an object and again as an
  // identity.
  if (!published_objects.empty()) {
    out.objects = published_objects;
  } else if (branch_outcome) {
    for (const auto& identity : branch_outcome->installed_tables) out.objects.push_back(identity.str());
  }
  // Taken after the list is filled. A run that published three objects reports object_count 3 but
  // unit_count 1, since the unit is the layer and not the table.
  out.object_count = out.objects.size();
  out.unit_count = status == LifecycleMaterializationStatus::NoInheritedLayer ? 0 : 1;
  out.source_error = source_error;
  out.manifest_debt = manifest_debt;
  // Consumes the outcome and replaces it, so it comes after the other fields are set and carries
  // them along.
  if (health_debt) out = std::move(out).with_recovery_health(*health_debt);
  return out;
}

// The reachability snapshot is cut down to its number of references, and absent values print as
// None.
std::string debug_string(const LifecycleMaterializationOutcome& o) {
  std::string objects = "[";
  for (size_t i = 0; i < o.published_objects.size(); ++i) {
    if (i != 0) objects += ", ";
    objects += "\"" + o.published_objects[i] + "\"";
  }
  objects += "]";
  return "LifecycleMaterializationOutcome { handle: " +
         (o.handle ? "Some(" + branch::debug_string(*o.handle) + ")" : std::string("None")) +
         ", reachability: " +
         (o.reachability ? "Some(" + std::to_string(o.reachability->references().size()) + " references)"
                         : std::string("None")) +
         ", branch_outcome: " +
         (o.branch_outcome ? "Some(" + branch::debug_string(*o.branch_outcome) + ")" : std::string("None")) +
         ", published_objects: " + objects + ", health_debt: " +
         (o.health_debt ? "Some(" + debug_string(*o.health_debt) + ")" : std::string("None")) +
         ", source_error: " + (o.source_error ? "Some(" + o.source_error->debug_string() + ")" : std::string("None")) +
         ", manifest_debt: " + (o.manifest_debt ? "true" : "false") + ", status: " + std::string(name(o.status)) +
         " }";
}

}  // namespace morvex::storage::lifecycle
