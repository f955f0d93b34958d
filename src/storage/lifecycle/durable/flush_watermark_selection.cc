// The background flush-watermark selector and DurableBackground's one entry for
// persisting a flush watermark. A candidate the last checkpoint already
// covers needs no write and finishes at once under the lock; otherwise, once
// some active branch has a published table manifest, the selector captures
// what a coverage proof over every active branch needs and leaves the task
// queued for the apply step (flush_watermark_apply.cc); anything
// else cannot be proven here and the task is deferred.
#include <utility>
#include <vector>

#include "storage/lifecycle/durable/selector_outcomes.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/durable/flush_watermark_coverage.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kNeedsCandidate = "flush watermark task requires a candidate";
constexpr std::string_view kUnsafeHealth = "unsafe recovery health cannot prove table manifest flush watermark";

}  // namespace

LifecycleResult<FlushWatermarkPersistResult> DurableBackground::persist_flush_watermark(
    uint64_t candidate, const LifecycleFlushWatermarkProof& proof) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  MORVEX_ASSIGN_OR_RETURN(
      FlushWatermarkPersistResult persisted,
      persist_flush_watermark_inner(runtime_.services_.database_manifests, runtime_.commits_.visible.visible().get(),
                                    candidate, proof, std::nullopt, runtime_.flushed_under_snapshot()));
  runtime_.checkpoint_schedule_.coverage_changed();
  return persisted;
}

DurableBackgroundStepResult DurableBackground::start_next_background_flush_watermark_maintenance() {
  const std::optional<size_t> index =
      runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::FlushWatermark));
  if (!index.has_value()) return std::nullopt;
  const MaintenanceTask task = runtime_.executor_.queued()[*index];
  if (!task.request.flush_watermark_candidate.has_value()) {
    return std::unexpected(LifecycleError::maintenance_task_failed(kNeedsCandidate));
  }
  const uint64_t candidate = *task.request.flush_watermark_candidate;

  auto database = runtime_.services_.database_manifests.load_required();
  if (!database) return std::unexpected(maintenance_manifest_error(std::move(database).error()));

  // A checkpoint already holds every row at or below its watermark, and
  // recovery and WAL truncation both go by the larger of the two watermarks:
  // the task is done without a write. Writing the candidate would record a
  // flushed-through version below the snapshot watermark, which recovery
  // reads as a delta checkpoint whose table-manifest base is missing, and a
  // strict open of the directory would then fail.
  if (database->snapshot_watermark.has_value() && candidate <= *database->snapshot_watermark) {
    MORVEX_ASSIGN_OR_RETURN(
        std::optional<MaintenanceTask> started,
        runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(task.id)));
    if (started.has_value()) {
      MaintenanceOutcome outcome = flush_watermark_persisted_outcome(FlushWatermarkPersistResult{candidate, candidate, true});
      if (auto open = runtime_.branches_.lifecycle.require(LifecycleState::Open); !open) {
        outcome = failed_with_source(MaintenanceTaskKind::FlushWatermark, std::move(open).error());
      }
      MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                              runtime_.executor_.finish_started(*started, std::move(outcome)));
      DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
      if (finished.is_completed()) runtime_.flush_watermark_owed_ = false;
      return DurableBackgroundMaintenanceStep::completed(std::move(finished));
    }
  }

  // Coverage by table manifests, over every active branch: a version a
  // branch left out would lose that branch's rows once the WAL below the
  // watermark is truncated.
  std::vector<FlushWatermarkBranchInputs> captured;
  bool any_manifest = false;
  bool all_loaded = true;
  for (const core::BranchId& branch_id : runtime_.branches_.catalog.registry().active_branch_ids()) {
    auto state = runtime_.branches_.catalog.branch_state(branch_id);
    if (!state) {
      // Checked out by a group commit: this turn cannot see its rows.
      all_loaded = false;
      break;
    }
    auto loaded = runtime_.branches_.table_manifests.load_current(branch_id);
    if (!loaded) return std::unexpected(maintenance_manifest_error(std::move(loaded).error()));
    any_manifest = any_manifest || loaded->has_value();
    captured.push_back(FlushWatermarkBranchInputs{branch_id, std::move(*loaded),
                                                  std::shared_ptr<const branch::BranchLayout>((*state)->layout()),
                                                  (*state)->inherited(), smallest_unflushed_commit_version(**state)});
  }
  std::optional<LifecycleError> unprovable;
  if (all_loaded && any_manifest) {
    auto reloaded = runtime_.services_.database_manifests.load_required();
    if (!reloaded) return std::unexpected(maintenance_manifest_error(std::move(reloaded).error()));
    const std::optional<uint64_t> health_epoch =
        flush_watermark_recovery_health_epoch(runtime_.branches_.recovery_health);
    if (health_epoch.has_value()) {
      const uint64_t floor = flush_watermark_durable_floor(*reloaded);
      std::vector<uint64_t> candidates =
          flush_watermark_candidates_from_branches(captured, floor, runtime_.commits_.visible.visible().get());
      auto inputs = make_step_payload<FlushWatermarkCoverageInputs>(
          FlushWatermarkCoverageInputs{task, candidate, std::move(candidates), floor, *health_epoch, std::move(captured)});
      return DurableBackgroundMaintenanceStep::flush_watermark_coverage(std::move(inputs));
    }
    // A health that cannot carry an epoch would fail every later proof;
    // holding the task queued would stall every selector after this one.
    unprovable = LifecycleError::wal_retention_proof_incomplete(kUnsafeHealth);
  }

  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(task.id)));
  if (!started.has_value()) return std::nullopt;
  MaintenanceOutcome deferred = flush_watermark_deferred_outcome(kFlushWatermarkNotProvable);
  if (unprovable.has_value()) deferred.source_error = std::move(*unprovable);
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                          runtime_.executor_.finish_started(*started, std::move(deferred)));
  DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
  if (finished.is_deferred()) runtime_.flush_watermark_owed_ = true;
  return DurableBackgroundMaintenanceStep::completed(std::move(finished));
}

}  // namespace morvex::storage::lifecycle::durable
