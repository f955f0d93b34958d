// Outcomes of background selection and publication, and finishing a started task.
#include "storage/lifecycle/durable/background_outcomes.h"

#include <utility>

#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

MaintenanceOutcome target_deleted_outcome(MaintenanceTaskKind kind) {
  return MaintenanceOutcome::deferred(kind, kTargetDeletedReason);
}

// Used when a deferral has to carry the error behind it, and possibly no reason text at all, which
// the two-argument deferred call used above does not cover.
MaintenanceOutcome deferred_with_source(MaintenanceTaskKind kind, std::optional<std::string_view> reason,
                                        LifecycleError error) {
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kind);
  outcome.status = MaintenanceOutcomeStatus::Deferred;
  outcome.unfinished_count = 1;
  // The text and its class are set as a pair: with no reason given, both stay as completed() left
  // them, so a caller cannot find the Deferral class here without a text beside it.
  if (reason.has_value()) {
    outcome.reason = *reason;
    outcome.reason_class = MaintenanceReasonClass::Deferral;
  }
  outcome.source_error = std::move(error);
  return outcome;
}

LifecycleResult<MaintenanceOutcome> finish_started_task(LifecycleDurableLocalRuntime& runtime,
                                                        const MaintenanceTask& task, MaintenanceOutcome outcome) {
  // The outcome is moved away, so a caller reads what it needs from it beforehand, as the
  // compaction publish does by running its follow-up first.
  return runtime.maintenance_queue().finish_started_maintenance_task(task, std::move(outcome));
}


}  // namespace morvex::storage::lifecycle::durable
