// Building and checking the settings of one crash recovery.
#include "storage/lifecycle/recovery/recovery_request.h"

#include "storage/lifecycle/recovery/recovery_outcome.h"

namespace morvex::storage::lifecycle::recovery {

// Turns an open plan into the settings of one recovery and refuses settings that recovery cannot
// run with. The built request passes through the same `validate` that a request filled in by hand
// would. Here the lossy flag is copied from the plan and no table objects are listed, so those two
// checks cannot fail, but a configured fault limit of zero still does.
LifecycleResult<LifecycleRecoveryRequest> LifecycleRecoveryRequest::from_open_plan(const StorageOpenPlan& plan) {
  LifecycleRecoveryRequest request;
  request.checkpoint_table_identity = std::string(kCheckpointTableIdentity);
  request.max_faults = plan.config.max_recovery_faults;
  request.max_snapshot_sections = kDefaultMaxSnapshotSections;
  request.lossy = plan.lossy_recovery_fallback;
  MORVEX_TRY(request.validate(plan));
  return request;
}

// Builds the identity anew from the stored string on each call, so a changed string is checked
// again.
LifecycleResult<table::TableIdentity> LifecycleRecoveryRequest::table_identity() const {
  auto identity = table::TableIdentity::create(checkpoint_table_identity);
  if (!identity) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::TableRuntime,
                                                            "invalid recovery table identity",
                                                            std::move(identity.error())));
  }
  return std::move(*identity);
}

LifecycleResult<void> LifecycleRecoveryRequest::validate(const StorageOpenPlan& plan) const {
  // Called only for its error; the identity itself is dropped.
  MORVEX_TRY(table_identity());
  // Applies to strict requests too. With a limit of 0, `push_fault` would refuse even the first
  // fault, since an empty list already meets the limit.
  if (max_faults == 0) return std::unexpected(LifecycleError::invalid_config("max_faults", "must be nonzero"));
  if (max_snapshot_sections == 0) {
    return std::unexpected(LifecycleError::invalid_config("max_snapshot_sections", "must be nonzero"));
  }
  if (!table_object_refs.empty()) {
    return std::unexpected(
        LifecycleError::recovery_failed("table object recovery references require a table manifest"));
  }
  // Checked in one direction only: a strict request under a lossy plan passes, because it
  // tolerates less than the plan allows.
  if (lossy && !plan.lossy_recovery_fallback) {
    return std::unexpected(LifecycleError::invalid_open_plan("lossy recovery request requires lossy open plan"));
  }
  return {};
}

std::string debug_string(const LifecycleRecoveryRequest& request) {
  std::string out = "LifecycleRecoveryRequest { checkpoint_table_identity: \"" + request.checkpoint_table_identity;
  out += "\", max_faults: " + std::to_string(request.max_faults);
  out += ", max_snapshot_sections: " + std::to_string(request.max_snapshot_sections);
  // Prints how many references there are, not their names.
  out += ", table_object_refs: " + std::to_string(request.table_object_refs.size());
  out += ", lossy: ";
  out += request.lossy ? "true" : "false";
  out += " }";
  return out;
}

}  // namespace morvex::storage::lifecycle::recovery
