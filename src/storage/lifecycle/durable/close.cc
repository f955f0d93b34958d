// The durable close: the lifecycle transition by state, then the sequence
// that finishes started maintenance, runs what was queued for the close,
// quiesces commits, refuses an unresolved durable commit, closes the WAL,
// republishes the database manifest when the health changed, and releases
// the writer lock. No flush or checkpoint is forced: the next open recovers
// from the last checkpoint, the table manifests and the WAL.
//
// Every failure after the close began leaves the runtime Closing (most mark
// a pending retry), so the same call can be made again; the drains then see
// only what is still queued or active. With one exception: a disk with no
// room left. Once the log is written and synced, every acknowledged commit
// is durable, and what the close writes after that (the tables of its
// drains, the WAL watermark, the database manifest of a changed health) is
// not needed for any of them; a close that met a full disk there would fail
// on every retry and keep the directory. It leaves that unwritten, says so
// in a warning and in the outcome's `left_unwritten`, and ends.
#include <limits>
#include <utility>
#include <vector>

#include "storage/lifecycle/durable/close_runner.h"
#include "core/saturating.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/manifest_error.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/event_log.h"
#include "storage/service/backend_failure.h"

namespace morvex::storage::lifecycle::durable {

namespace {

bool is_quiesce_unavailable(const commit::CommitRuntimeError& error) {
  return error.kind() == commit::CommitRuntimeError::Kind::CommitQuiesceUnavailable;
}

// A close task that met a held branch commit guard inside its own quiesce
// (the checkpoint) times the close out; anything else stays as it is.
LifecycleError close_drain_error(LifecycleError error) {
  if (error.kind() == LifecycleError::Kind::LowerLayer && error.layer() == LifecycleLowerLayer::CommitRuntime) {
    const auto* commit_error = error.source_as<commit::CommitRuntimeError>();
    if (commit_error != nullptr && is_quiesce_unavailable(*commit_error)) {
      return LifecycleError::close_timeout(ClosePhase::QuiesceCommits,
                                           "commit quiesce unavailable during maintenance drain");
    }
  }
  return error;
}

bool ran_out_of_room(const LifecycleError& error) {
  return service::ran_out_of_room(core::make_error_source(error).get());
}

// The phases the outcome record reports as done by a durable close. The
// record keeps bit 4 for a repeated close, so the release of the guards and
// the end state travel as `released_guards` and `final_state`.
constexpr uint8_t kDurableClosePhases =
    (1u << static_cast<uint8_t>(ClosePhase::QuiesceCommits)) | (1u << static_cast<uint8_t>(ClosePhase::StopMaintenance));

}  // namespace

LifecycleResult<LifecycleCloseOutcome> DurableClose::close() {
  LifecycleStateMachine& machine = runtime_.branches_.lifecycle;
  switch (machine.state()) {
    case LifecycleState::Created:
    case LifecycleState::Opening:
    case LifecycleState::Recovering:
      return std::unexpected(LifecycleError::invalid_lifecycle_state("durable runtime is not open for close"));
    case LifecycleState::Open:
      MORVEX_TRY(machine.transition(LifecycleEvent::close()));
      return finish_close();
    case LifecycleState::Closing:
      MORVEX_TRY(machine.transition(LifecycleEvent::retry_close()));
      return finish_close();
    case LifecycleState::Closed:
      MORVEX_TRY(machine.transition(LifecycleEvent::retry_close()));
      return repeated_close_outcome(runtime_.close_outcome_);
    case LifecycleState::Failed:
      if (machine.failed_during() != LifecycleState::Closing) {
        return std::unexpected(LifecycleError::invalid_lifecycle_state(
            "Failed admits Close only when the prior failure was raised during close"));
      }
      MORVEX_TRY(machine.transition(LifecycleEvent::close()));
      return finish_close();
  }
  return std::unexpected(LifecycleError::invalid_lifecycle_state("durable runtime is not open for close"));
}

LifecycleResult<void> DurableClose::mark_close_retry_pending() {
  if (runtime_.branches_.lifecycle.state() != LifecycleState::Closing) return {};
  MORVEX_TRY(runtime_.branches_.lifecycle.transition(LifecycleEvent::retry_close()));
  return {};
}

LifecycleResult<void> DurableClose::force_final_manifest_fsync_on_health_change() {
  // Equal healths agree in kind, severity, and every fault's text, branch and kind.
  if (runtime_.branches_.recovery_health == runtime_.open_outcome_.recovery_health()) return {};
  auto current = runtime_.services_.database_manifests.load_required();
  if (!current) return std::unexpected(manifest_error(std::move(current).error()));
  // Written to a temporary object, synced and renamed into place.
  auto published = runtime_.services_.database_manifests.publish_current(*current);
  if (!published) return std::unexpected(manifest_error(std::move(published).error()));
  return {};
}

LifecycleResult<LifecycleCloseOutcome> DurableClose::finish_close() {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Closing));
  // A failure after this point leaves the close to be retried; the retry
  // mark's own refusal wins over the failure.
  auto fail_for_retry = [this](LifecycleError error) -> LifecycleError {
    if (auto marked = mark_close_retry_pending(); !marked) return marked.error();
    return error;
  };

  if (runtime_.table_manifest_publication_in_flight()) {
    return std::unexpected(fail_for_retry(LifecycleError::close_timeout(
        ClosePhase::StopMaintenance, "a table manifest publication is still being written")));
  }
  // The close flushes, checkpoints and publishes: the log goes first.
  if (auto covered = DurableCommits(runtime_).cover_wal_for_publication(); !covered)
    return std::unexpected(fail_for_retry(covered.error()));
  uint64_t disposed = runtime_.executor_.discard_undrained_for_close();

  auto seed = runtime_.branches_.catalog.lookup(runtime_.seed_branch_id_);
  if (!seed || seed->status != LifecycleBranchStatus::Active) {
    return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(runtime_.seed_branch_id_)));
  }
  bool non_seeded_present = false;
  for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
    if (descriptor.branch_id != runtime_.seed_branch_id_) non_seeded_present = true;
  }
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * seed_state,
                          runtime_.branches_.catalog.branch_state_mut(runtime_.seed_branch_id_, seed->generation));

  const core::CommitVersion visible = runtime_.commits_.visible.visible();
  DurableCloseMaintenanceRunner runner(DurableCloseRunnerParts{
      .table_writes = DurableTableWriteSettings::from_config(runtime_.plan_.config),
      .recovery_health = runtime_.branches_.recovery_health,
      .seed_branch_id = runtime_.seed_branch_id_,
      .seed_state = *seed_state,
      .services = DurableCloseServices{.database_manifests = runtime_.services_.database_manifests,
                                       .wal = runtime_.commits_.wal,
                                       .table_objects = runtime_.branches_.table_objects,
                                       .table_manifests = runtime_.branches_.table_manifests,
                                       .checkpoints = runtime_.services_.checkpoints,
                                       .snapshots = runtime_.services_.snapshots,
                                       .quarantine = runtime_.services_.quarantine,
                                       .codec_id = runtime_.plan_.codec_id.as_str(),
                                       .database_id = runtime_.services_.facts.database_id,
                                       .open_snapshot_id = runtime_.services_.facts.snapshot_id,
                                       .open_snapshot_watermark = runtime_.services_.facts.snapshot_watermark,
                                       .open_flushed_through = runtime_.services_.facts.flushed_through_commit_id},
      .commit_guards = *runtime_.branches_.guards,
      .visible_version = visible.get() == 0 ? std::nullopt : std::optional(visible),
      .checkpoint_schedule = runtime_.checkpoint_schedule_,
      .ledger = runtime_.branches_.ledger,
      .table_catalog = runtime_.branches_.durable_tables,
      .checkpoint_timestamp = runtime_.last_commit_timestamp().get(),
      .non_seeded_branches_present = non_seeded_present});

  std::vector<RecoveryHealth> healths;
  uint8_t left_unwritten = 0;
  // The drains' tables cannot be written: the rest of the drains is dropped
  // with them, as a close that skipped them would leave it (their rows are in
  // the synced log for the next open to replay).
  const auto drop_drains_for_full_disk = [&] {
    left_unwritten |= LifecycleCloseOutcome::kUnwrittenTables;
    disposed = core::saturating_add(disposed, runtime_.executor_.discard_all_for_close());
    log_event(EventLevel::Warn,
              "close left its flushes and checkpoints unwritten: the disk has no room; every acknowledged commit "
              "is in the synced log, which the next open replays");
  };
  // A worker the close stopped waiting for may still be building a task of
  // another branch; the close runner only knows the seed branch and would
  // fail on it every time. Such a task ends deferred here, and the worker's
  // late publish finds the runtime closing and installs nothing.
  for (const MaintenanceTask& task : std::vector<MaintenanceTask>(runtime_.executor_.active())) {
    const MaintenanceTaskScope& scope = task.request.scope;
    const bool branch_scoped = scope.tag == MaintenanceTaskScope::Tag::Branch ||
                               scope.tag == MaintenanceTaskScope::Tag::TableLevel ||
                               scope.tag == MaintenanceTaskScope::Tag::InheritedLayer;
    if (!branch_scoped || scope.branch_id == runtime_.seed_branch_id_) continue;
    auto finished =
        runtime_.executor_.finish_started(task, MaintenanceOutcome::deferred(task.request.kind, kBuildOutlivedOpen));
    if (finished) disposed = core::saturating_add(disposed, 1);
  }
  // Tasks a background round started and left unfinished.
  while (!runtime_.executor_.active().empty()) {
    const LifecycleStateMachine machine = runtime_.branches_.lifecycle;
    auto finished = runtime_.executor_.drain_active_for_close(machine, runner);
    if (!finished && ran_out_of_room(finished.error())) {
      drop_drains_for_full_disk();
      break;
    }
    if (!finished) return std::unexpected(fail_for_retry(close_drain_error(std::move(finished).error())));
    if (!finished->has_value()) break;
    disposed = core::saturating_add(disposed, 1);
    if ((*finished)->recovery_health) healths.push_back(*(*finished)->recovery_health);
  }
  if (left_unwritten == 0) {
    const LifecycleStateMachine machine = runtime_.branches_.lifecycle;
    auto drained = runtime_.executor_.drain_for_close(machine, runner);
    if (!drained && ran_out_of_room(drained.error())) {
      drop_drains_for_full_disk();
    } else if (!drained) {
      return std::unexpected(fail_for_retry(close_drain_error(std::move(drained).error())));
    } else {
      disposed = core::saturating_add(disposed, drained->drained);
      for (const MaintenanceOutcome& outcome : drained->outcomes) {
        if (outcome.recovery_health) healths.push_back(*outcome.recovery_health);
      }
    }
  }
  for (const RecoveryHealth& health : healths) DurableMaintenanceQueue(runtime_).record_recovery_health(health);

  auto quiesce = runtime_.branches_.guards->try_begin_quiesce();
  if (!quiesce) {
    if (is_quiesce_unavailable(quiesce.error())) {
      return std::unexpected(
          fail_for_retry(LifecycleError::close_timeout(ClosePhase::QuiesceCommits, "commit quiesce unavailable")));
    }
    return std::unexpected(fail_for_retry(commit_error(std::move(quiesce).error())));
  }
  // Held until the close completes or fails; released before any return below.
  commit::CommitQuiesceGuard quiesce_guard = std::move(*quiesce);

  auto unresolved = runtime_.commits_.gate->unresolved();
  if (!unresolved) return std::unexpected(commit_error(std::move(unresolved).error()));
  if (unresolved->has_value()) {
    quiesce_guard.release();
    return std::unexpected(fail_for_retry(LifecycleError::close_failed("unresolved durable commit prevents clean close")));
  }

  if (auto closed = runtime_.commits_.wal.close(); !closed) {
    // The watermark is the close's last write: a publish that found no room
    // comes after the log was synced.
    const bool published_last = closed.error().kind() == service::WalServiceError::Kind::Publish;
    LifecycleError error = wal_error(std::move(closed).error());
    if (!published_last || !ran_out_of_room(error)) {
      quiesce_guard.release();
      return std::unexpected(fail_for_retry(std::move(error)));
    }
    left_unwritten |= LifecycleCloseOutcome::kUnwrittenWalWatermark;
    log_event(EventLevel::Warn,
              "close left the WAL watermark unwritten: the disk has no room; every acknowledged commit is in the "
              "synced log");
  }
  bool manifest_republished = runtime_.branches_.recovery_health != runtime_.open_outcome_.recovery_health();
  if (auto synced = force_final_manifest_fsync_on_health_change(); !synced) {
    if (!ran_out_of_room(synced.error())) {
      quiesce_guard.release();
      return std::unexpected(fail_for_retry(synced.error()));
    }
    manifest_republished = false;
    left_unwritten |= LifecycleCloseOutcome::kUnwrittenManifest;
    log_event(EventLevel::Warn,
              "close left the database manifest's new health unwritten: the disk has no room; the next open "
              "examines the database again");
  }
  if (!runtime_.services_.release_writer_guard()) {
    quiesce_guard.release();
    return std::unexpected(
        fail_for_retry(LifecycleError::close_failed("writer guard was already released before close completed")));
  }
  quiesce_guard.release();
  MORVEX_TRY(runtime_.branches_.lifecycle.transition(LifecycleEvent::finish_close()));

  LifecycleCloseOutcome outcome;
  outcome.drained_tasks = disposed;
  outcome.synced_objects = manifest_republished ? 2 : 1;
  outcome.completed_phases = kDurableClosePhases;
  outcome.left_unwritten = left_unwritten;
  runtime_.close_outcome_ = outcome;
  return outcome;
}

}  // namespace morvex::storage::lifecycle::durable
