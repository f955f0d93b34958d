// The background checkpoint selector. Under the runtime lock it starts the
// most urgent queued checkpoint, refuses or defers it when a checkpoint
// cannot stand for the database now, and otherwise captures what the
// off-lock build collects rows from: per branch, a clone of its state and
// the identities of its tables that are already durable outside the WAL.
//
// A table counts as durable only when the branch's published table manifest
// names its object. A table the catalog records but whose manifest write is
// still in flight (or failed) is reachable after a crash through the WAL
// alone; leaving its rows out of the snapshot would lose them once the WAL
// below the snapshot is truncated.
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/lifecycle/checkpoint/checkpoint_durable.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/close_runner.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/selector_outcomes.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kPublishDebt = "checkpoint deferred: outstanding table-manifest publish debt";
constexpr std::string_view kInheritedLayers = "checkpoint deferred: branch holds unmaterialized inherited layers";

// The identities of the state's tables (own levels and inherited layers)
// whose objects the branch's published table manifest names.
std::shared_ptr<const std::unordered_set<std::string>> published_table_identities(
    const LifecycleDurableTableCatalog& catalog, const branch::BranchLocalState& state) {
  return std::make_shared<const std::unordered_set<std::string>>(
      covered_table_identities(state, covered_by_published_manifest(catalog, state.branch_id())));
}

// A lookup that fails after the task started ends the turn with its error;
// the task is finished failed first, so that the checkpoint lane is free
// again (a task left active would block every later checkpoint until close).
DurableBackgroundStepResult fail_and_return_error(LifecycleDurableLocalRuntime& runtime, const MaintenanceTask& task,
                                                  LifecycleError error) {
  MORVEX_TRY(finish_selected_task(runtime, task, failed_with_source(MaintenanceTaskKind::Checkpoint, error)));
  return std::unexpected(std::move(error));
}

}  // namespace

DurableBackgroundStepResult DurableBackground::start_next_background_checkpoint_maintenance() {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::Checkpoint));
  if (!index.has_value()) return std::nullopt;
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle,
                                                                 task_with_id(runtime_.executor_.queued()[*index].id)));
  if (!started.has_value()) return std::nullopt;

  auto request = checkpoint_request_from_maintenance_task_with_snapshot_id(
      started->request, runtime_.seed_branch_id_, runtime_.services_.database_manifests,
      runtime_.last_commit_timestamp().get(), runtime_.checkpoint_schedule_.next_snapshot_id());
  if (!request) {
    return finish_selected_task(runtime_, *started,
                                failed_with_source(MaintenanceTaskKind::Checkpoint, std::move(request).error()));
  }

  std::vector<DurableCheckpointBuildEntry> entries;
  for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
    auto state = runtime_.branches_.catalog.branch_state(descriptor.branch_id);
    if (!state) return fail_and_return_error(runtime_, *started, std::move(state).error());
    entries.push_back(DurableCheckpointBuildEntry{
        (*state)->clone(), published_table_identities(runtime_.branches_.durable_tables, **state)});
  }

  if (runtime_.branches_.durable_tables.publish_debt()) {
    return finish_selected_task(runtime_, *started,
                                MaintenanceOutcome::deferred(MaintenanceTaskKind::Checkpoint, kPublishDebt));
  }
  const CheckpointCoveredTableTestFor covered = covered_by_published_manifests(runtime_.branches_.durable_tables);
  auto deferral = checkpoint_structural_deferral(runtime_.branches_.catalog, &covered);
  if (!deferral) return fail_and_return_error(runtime_, *started, std::move(deferral).error());
  const std::optional<LifecycleCheckpointStatus> structural = *deferral;
  if (structural == LifecycleCheckpointStatus::DeferredInheritedLayers) {
    return finish_selected_task(runtime_, *started,
                                MaintenanceOutcome::deferred(MaintenanceTaskKind::Checkpoint, kInheritedLayers));
  }

  return DurableBackgroundMaintenanceStep::build(
      make_step_payload<DurableBackgroundMaintenanceBuild>(DurableBackgroundMaintenanceBuild::checkpoint(
          std::move(*started), std::move(request).value(), runtime_.commits_.visible.visible(), std::move(entries))));
}

}  // namespace morvex::storage::lifecycle::durable
