// Small outcome and error builders shared by the durable runtime's
// background selectors and their apply steps: a failure carrying its error,
// the flush-watermark outcomes, and the one mapping of a manifest service
// failure met while selecting maintenance.
//
// The builders are plain functions over values (any thread);
// finish_selected_task runs under the runtime lock.
#pragma once

#include <string_view>

#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/service/manifest_service_error.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// Failed, no reason of its own (the executor adds its default), `error` as source.
MaintenanceOutcome failed_with_source(MaintenanceTaskKind kind, LifecycleError error);

// Deferred flush watermark: reason class deferral, blocked by its proof.
MaintenanceOutcome flush_watermark_deferred_outcome(std::string_view reason);

// Completed flush watermark; one unit when the manifest moved, none when it
// already recorded the candidate.
MaintenanceOutcome flush_watermark_persisted_outcome(const FlushWatermarkPersistResult& persisted);

// Finishes a task the selector started with `outcome`, records the
// outcome's health in the runtime and hands it back as a Completed step; the
// executor's refusal is the selector's error. Runtime lock held.
DurableBackgroundStepResult finish_selected_task(LifecycleDurableLocalRuntime& runtime, const MaintenanceTask& task,
                                                 MaintenanceOutcome outcome);

// LowerLayer {Service, "manifest service failed"} with the service error as source.
LifecycleError maintenance_manifest_error(service::ManifestServiceError error);

}  // namespace morvex::storage::lifecycle::durable
