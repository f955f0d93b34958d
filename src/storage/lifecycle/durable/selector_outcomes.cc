// Outcome and error builders of the durable background selectors.
#include "storage/lifecycle/durable/selector_outcomes.h"

#include <utility>

#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

MaintenanceOutcome failed_with_source(MaintenanceTaskKind kind, LifecycleError error) {
  // Starts from a completed outcome to get the kind and defaults filled in, then overrides what
  // differs. The status must be overwritten, or the failure would read as a success.
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kind);
  outcome.status = MaintenanceOutcomeStatus::Failed;
  outcome.unfinished_count = 1;
  outcome.source_error = std::move(error);
  return outcome;
}

MaintenanceOutcome flush_watermark_deferred_outcome(std::string_view reason) {
  MaintenanceOutcome outcome = MaintenanceOutcome::deferred(MaintenanceTaskKind::FlushWatermark, reason);
  outcome.blocked = true;
  return outcome;
}

MaintenanceOutcome flush_watermark_persisted_outcome(const FlushWatermarkPersistResult& persisted) {
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::FlushWatermark);
  // A candidate already recorded still counts as completed, but with 0 units, so unit totals
  // reflect only real manifest changes.
  outcome.unit_count = persisted.already_persisted ? 0 : 1;
  return outcome;
}

DurableBackgroundStepResult finish_selected_task(LifecycleDurableLocalRuntime& runtime, const MaintenanceTask& task,
                                                 MaintenanceOutcome outcome) {
  // If the executor refuses, the macro returns its error here and no step is built.
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                          runtime.maintenance_queue().finish_started_maintenance_task(task, std::move(outcome)));
  // Completed describes the step, not the work: a Failed or deferred outcome is also returned this
  // way. The step carries the executor's version, including any default reason it added.
  return DurableBackgroundMaintenanceStep::completed(std::move(finished));
}

LifecycleError maintenance_manifest_error(service::ManifestServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "manifest service failed", std::move(error));
}

}  // namespace morvex::storage::lifecycle::durable
