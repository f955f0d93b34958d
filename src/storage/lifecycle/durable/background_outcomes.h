// The outcomes the background selectors and publish phases of the durable
// runtime finish tasks with, and the one road by which they finish them:
// hand the outcome to the executor with the started task, then keep the
// outcome's health in the runtime (finish_selected_task of
// selector_outcomes.h does the same for a Completed step). Called
// under the runtime lock.
#pragma once

#include <optional>
#include <string_view>

#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/durable/selector_outcomes.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

inline constexpr std::string_view kTargetDeletedReason = "maintenance target branch was deleted after enqueue";
inline constexpr std::string_view kWriteGroupPublishInFlight =
    "flush deferred: write-group publish in flight on this branch";
inline constexpr std::string_view kNoPressureCandidate = "compaction task no longer has a pressure candidate";
inline constexpr std::string_view kCandidateSuperseded = "compaction candidate superseded by concurrent maintenance";
inline constexpr std::string_view kFlushRacedSweep = "flush output raced a table-object sweep";
inline constexpr std::string_view kRewriteRacedSweep = "rewrite output raced a table-object sweep";
inline constexpr std::string_view kBuildRacedSweep = "build output raced a table-object sweep";
inline constexpr std::string_view kPruningProofUnsafe =
    "version-pruning proof became unsafe before publish (input tables shared or retained-history floor moved)";

// The task's branch is marked deleted in the catalog: a deferral (the
// outcome statuses have no separate skip) with the deleted-target reason.
MaintenanceOutcome target_deleted_outcome(MaintenanceTaskKind kind);
// A background build that finished after its runtime stopped being open.
inline constexpr std::string_view kBuildOutlivedOpen = "background build finished after the runtime began closing";

// Deferred, with a reason when one is given and `error` as the source.
MaintenanceOutcome deferred_with_source(MaintenanceTaskKind kind, std::optional<std::string_view> reason,
                                        LifecycleError error);

// finish_started, then the outcome's health into the runtime; the executor's
// refusal is returned as it is.
LifecycleResult<MaintenanceOutcome> finish_started_task(LifecycleDurableLocalRuntime& runtime,
                                                        const MaintenanceTask& task, MaintenanceOutcome outcome);

}  // namespace morvex::storage::lifecycle::durable
