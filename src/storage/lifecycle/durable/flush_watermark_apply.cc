// The locked half of a background flush-watermark task: the worker proved
// table-manifest coverage of a candidate from facts captured earlier, and
// everything those facts described may have moved since. The apply step
// starts the still-queued task, re-checks the proof against every active
// branch as it is now and persists the watermark, or finishes the task
// deferred when the proof went stale or nothing was provable. A deferral is
// never retried in place: the next flush queues a new task, unless the
// published manifests moved since the capture (a compaction's, most often):
// that task is queued again; otherwise the next rewrite publication queues
// one. A larger candidate merged into the task while its proof was built is
// queued again, whatever the outcome. A persisted watermark queues a WAL
// truncation of its own.
#include <optional>
#include <utility>
#include <vector>

#include "storage/lifecycle/durable/flush_watermark_coverage.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/selector_outcomes.h"
#include "storage/service/table_manifest_service.h"

namespace morvex::storage::lifecycle::durable {

namespace {

LifecycleError stale(std::string_view reason) { return LifecycleError::wal_retention_proof_incomplete(reason); }

std::optional<uint64_t> sequence_of(const std::optional<format::table_manifest::TableManifest>& manifest) {
  if (!manifest.has_value()) return std::nullopt;
  return manifest->manifest_sequence();
}

// Whether the published table manifests differ from those the proof was
// built on: another branch, or a branch whose manifest is not the captured
// one. The catalog's sequence counter cannot tell: a background publish
// takes its sequence under the lock before it writes the manifest off it,
// so one taken before the capture and written after it moves no counter
// the capture could have seen. A manifest that cannot be read counts as
// unmoved, which only waits for the next flush.
bool manifests_moved_since_capture(const FlushWatermarkCoverageInputs& inputs,
                                   const std::vector<core::BranchId>& active,
                                   const service::TableManifestService& manifests) {
  if (active.size() != inputs.branches.size()) return true;
  for (size_t i = 0; i < active.size(); ++i) {
    const FlushWatermarkBranchInputs& captured = inputs.branches[i];
    if (captured.branch_id != active[i]) return true;
    auto loaded = manifests.load_current(active[i]);
    if (!loaded) return false;
    if (sequence_of(*loaded) != sequence_of(captured.manifest)) return true;
  }
  return false;
}

}  // namespace

LifecycleResult<FlushWatermarkPersistResult> DurableBackground::persist_flush_watermark_coverage(
    const FlushWatermarkCoverage& coverage) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const uint64_t candidate = coverage.candidate;
  auto database = runtime_.services_.database_manifests.load_required();
  if (!database) return std::unexpected(maintenance_manifest_error(std::move(database).error()));
  const uint64_t floor = flush_watermark_durable_floor(*database);
  // Every active branch as it is now, not as the proof saw it: one created,
  // written or flushed since must still leave nothing at or below the
  // candidate outside its published tables.
  std::vector<format::table_manifest::TableManifest> manifests;
  std::vector<std::pair<core::BranchId, uint64_t>> required;
  for (const core::BranchId& branch_id : runtime_.branches_.catalog.registry().active_branch_ids()) {
    auto state = runtime_.branches_.catalog.branch_state(branch_id);
    if (!state) return std::unexpected(stale("table manifest flush proof requires all active branches to be loaded"));
    if (branch_has_unflushed_rows_at_or_below(**state, candidate)) {
      return std::unexpected(stale("mutable rows at or below flush watermark are not covered by table manifest"));
    }
    auto loaded = runtime_.branches_.table_manifests.load_current(branch_id);
    if (!loaded) return std::unexpected(maintenance_manifest_error(std::move(loaded).error()));
    const format::table_manifest::TableManifest* manifest = loaded->has_value() ? &**loaded : nullptr;
    if (!branch_tables_in_interval_published((*state)->layout()->levels, (*state)->inherited(), manifest, floor,
                                             candidate)) {
      return std::unexpected(stale("unpublished tables hold rows at or below flush watermark"));
    }
    if (manifest == nullptr || !table_manifest_reaches_down_to(*manifest, candidate)) continue;
    required.emplace_back(branch_id, manifest->manifest_sequence());
    manifests.push_back(std::move(**loaded));
  }
  if (required.empty()) return std::unexpected(stale("table manifest flush proof requires durable table manifest"));
  std::vector<const format::table_manifest::TableManifest*> current;
  for (const auto& manifest : manifests) current.push_back(&manifest);
  const std::optional<uint64_t> health_epoch =
      flush_watermark_recovery_health_epoch(runtime_.branches_.recovery_health);
  if (!health_epoch.has_value()) {
    return std::unexpected(stale("unsafe recovery health cannot prove table manifest flush watermark"));
  }
  const FlushWatermarkCurrentEpochs epochs{flush_watermark_manifest_epoch(current, candidate), *health_epoch,
                                           std::move(required)};
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  return persist_flush_watermark_inner(
      runtime_.services_.database_manifests, runtime_.commits_.visible.visible().get(), candidate,
      LifecycleFlushWatermarkProof{LifecycleFlushWatermarkProof::TableManifest{coverage.proof}}, epochs,
      runtime_.flushed_under_snapshot());
}

LifecycleResult<std::optional<MaintenanceOutcome>> DurableBackground::apply_flush_watermark_coverage(
    const FlushWatermarkCoverageInputs& inputs, const std::optional<FlushWatermarkCoverage>& coverage) {
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceTask> started,
      runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id(inputs.task.id)));
  if (!started.has_value()) return std::nullopt;

  // Nothing provable on what the selector captured (most often a
  // compaction's output installed but not yet published) defers the task.
  MaintenanceOutcome outcome = flush_watermark_deferred_outcome(kFlushWatermarkNotProvable);
  if (coverage.has_value()) {
    auto persisted = persist_flush_watermark_coverage(*coverage);
    if (persisted) {
      runtime_.checkpoint_schedule_.coverage_changed();
      outcome = flush_watermark_persisted_outcome(*persisted);
      // The truncation the flush queued beside this task may have run while
      // the proof was built off the lock, with the watermark as it was: the
      // log the new one covers would then stay until some later flush.
      [[maybe_unused]] auto truncation =
          DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::wal_truncation());
    } else if (persisted.error().kind() == LifecycleError::Kind::WalRetentionProofIncomplete) {
      outcome = flush_watermark_deferred_outcome(kFlushWatermarkProofStale).with_source_error(std::move(persisted).error());
    } else {
      outcome = failed_with_source(MaintenanceTaskKind::FlushWatermark, std::move(persisted).error());
    }
  }
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished, runtime_.executor_.finish_started(*started, std::move(outcome)));
  DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
  // The task stayed queued while its proof was built, so a flush landing
  // meanwhile merged its larger candidate into it; the proof covers only the
  // candidate captured. Finished with the task, that larger candidate would
  // be lost, and after the last flush of a run nothing queues it again: the
  // log above the captured candidate would stay on disk. It is queued anew.
  const bool raised = started->request.flush_watermark_candidate.value_or(0) > inputs.requested_candidate;
  // A manifest published since the capture (a compaction's, most often) can
  // make a deferred proof go through; without another try the watermark, and
  // the log it would free, wait for the next flush, which after the last
  // write of a run never comes. When none was published yet, the next
  // rewrite publication tries again (the owed flag). Each retry needs a
  // publish (or a merged flush) in between, so a proof deferred for any other
  // reason is not retried over and over.
  const bool retry = finished.is_deferred() &&
                     manifests_moved_since_capture(inputs, runtime_.branches_.catalog.registry().active_branch_ids(),
                                                   runtime_.branches_.table_manifests);
  if (finished.is_completed()) {
    runtime_.flush_watermark_owed_ = false;
  } else if (finished.is_deferred() && !retry && !raised) {
    runtime_.flush_watermark_owed_ = true;
  }
  if (retry || raised) {
    [[maybe_unused]] auto again = DurableMaintenanceQueue(runtime_).enqueue_maintenance(started->request);
  }
  return std::optional<MaintenanceOutcome>(std::move(finished));
}

}  // namespace morvex::storage::lifecycle::durable
