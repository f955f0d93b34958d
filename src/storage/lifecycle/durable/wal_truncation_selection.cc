// The background WAL truncation selector. Under the runtime lock it starts a
// queued truncation, derives the retention watermark from the database
// manifest and rotates the active segment so that every segment the
// watermark covers is sealed; the deletes then run off the lock on a copy of
// the WAL service made for retention, which never appends.
#include <utility>

#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/selector_outcomes.h"
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kNoRetentionProof = "WAL truncation has no retention proof";

}  // namespace

DurableBackgroundStepResult DurableBackground::start_next_background_wal_truncation_maintenance() {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const std::optional<size_t> index =
      runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::WalTruncation));
  if (!index.has_value()) return std::nullopt;
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle,
                                                                 task_with_id(runtime_.executor_.queued()[*index].id)));
  if (!started.has_value()) return std::nullopt;

  std::optional<MaintenanceOutcome> settled;
  auto request = wal_truncation_request_from_maintenance_task(started->request, runtime_.services_.database_manifests);
  if (!request) {
    settled = failed_with_source(MaintenanceTaskKind::WalTruncation, std::move(request).error());
  } else if (!request->proof.has_value()) {
    settled = MaintenanceOutcome::deferred(MaintenanceTaskKind::WalTruncation, kNoRetentionProof);
  } else if (auto rotated =
                 runtime_.commits_.wal.rotate_active_segment_for_reclaim(request->proof->retention_watermark);
             !rotated) {
    settled = failed_with_source(MaintenanceTaskKind::WalTruncation, wal_error(std::move(rotated).error()));
  }
  if (settled.has_value()) return finish_selected_task(runtime_, *started, std::move(*settled));

  const WalRetentionProof proof = *request->proof;
  return DurableBackgroundMaintenanceStep::build(
      make_step_payload<DurableBackgroundMaintenanceBuild>(DurableBackgroundMaintenanceBuild::wal_truncation(
          std::move(*started), runtime_.commits_.wal.clone_for_background_retention(), proof.retention_watermark,
          proof.from_flush_watermark)));
}

}  // namespace morvex::storage::lifecycle::durable
