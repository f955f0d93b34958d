// What one lifecycle materialization of an inherited layer did: the layer it
// marked (with the branch's reachability at that moment), the branch's own
// outcome, the objects published and any debt left; its conversion into the
// maintenance framework's outcome and into manifest debt.
//
// Plain values handed from the materialization's thread to its caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/branch/branch_materialization_outcome.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_reachability.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::lifecycle {

// The byte values are stable; 0 to 3 mean what they mean for compactions.
enum class LifecycleMaterializationStatus : uint8_t {
  Applied = 0,
  AppliedManifestDebt = 1,
  InstalledOutputs = 2,
  ManifestDebt = 3,
  AlreadyMaterialized = 4,  // the branch found that the layer needed no new tables
  NoInheritedLayer = 5,
};
std::string_view name(LifecycleMaterializationStatus status);

struct LifecycleMaterializationOutcome {
  // The marked layer and the reachability taken when it was marked; both
  // absent for NoInheritedLayer.
  std::optional<branch::BranchMaterializationHandle> handle;
  std::optional<branch::BranchReachabilitySnapshot> reachability;
  // Absent for NoInheritedLayer.
  std::optional<branch::BranchMaterializationOutcome> branch_outcome;
  // Durable mode: the objects the rewrite published, in output order.
  std::vector<std::string> published_objects;
  std::optional<RecoveryHealth> health_debt;
  std::optional<LifecycleError> source_error;
  bool manifest_debt = false;
  LifecycleMaterializationStatus status = LifecycleMaterializationStatus::Applied;

  // The outcome of an install whose manifest could not be published: status
  // ManifestDebt, `error` as source (replacing an earlier one) and one
  // health-debt fault.
  static LifecycleMaterializationOutcome manifest_debt_outcome(LifecycleMaterializationOutcome outcome,
                                                               LifecycleError error);

  // Completed with one install, or deferred ("materialization has no
  // inherited layer"). The objects are the published ones, else the branch
  // outcome's installed tables.
  MaintenanceOutcome maintenance_outcome() const;
};

std::string debug_string(const LifecycleMaterializationOutcome& outcome);

}  // namespace morvex::storage::lifecycle
