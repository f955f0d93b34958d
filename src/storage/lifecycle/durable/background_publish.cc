// The publish phases of a background build, under the runtime lock. While
// the build ran without the lock the runtime went on: the branch may have
// been deleted, a table-object sweep may have claimed an output, a
// concurrent rewrite may have replaced the candidate's tables, the facts
// behind a version-pruning proof may have moved. Each is re-validated here
// and turned into a deferred, skipped or failed outcome, never retried in
// place; what survives is installed, and new tables are recorded in the
// branch's table manifest through a PreparedPublish written off the lock.
#include <utility>
#include <variant>

#include "storage/branch/branch_error.h"
#include "storage/lifecycle/checkpoint/checkpoint_publication.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/background_outcomes.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/durable/flush_watermark_coverage.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"
#include "storage/lifecycle/rewrite/flush_drain.h"
#include "storage/lifecycle/rewrite/flush_errors.h"
#include "storage/lifecycle/rewrite/rewrite_install.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using Built = DurableBackgroundMaintenanceBuilt;

// Some error along the chain is the branch's refusal of a compaction
// candidate that no longer matches its tables.
bool stale_compaction_candidate(const LifecycleError& error) {
  for (const core::LowerLayerError* link = error.source().get(); link != nullptr; link = link->next_in_chain()) {
    const auto* refusal = core::error_source_as<branch::BranchRuntimeError>(link);
    if (refusal == nullptr) continue;
    const auto* invalid = refusal->get_if<branch::branch_error::InvalidCompaction>();
    if (invalid != nullptr && invalid->reason.kind() == branch::BranchCompactionInvalidity::Kind::StaleCandidate) {
      return true;
    }
  }
  return false;
}

LifecycleResult<DurablePublishPhase> as_phase(LifecycleResult<MaintenanceOutcome> finished) {
  if (!finished) return std::unexpected(std::move(finished).error());
  return DurablePublishPhase(std::move(finished).value());
}

// A manifest to write takes the replaced read view along, to let it go off
// the lock; otherwise it goes here, as it always did.
LifecycleResult<DurablePublishPhase> with_replaced_view(LifecycleResult<DurablePublishPhase> phase,
                                                        branch::SharedBranchReadView replaced) {
  if (phase) {
    if (auto* prepared = std::get_if<PreparedPublish>(&*phase)) prepared->replaced_view = std::move(replaced);
  }
  return phase;
}

// What a compaction or materialization outcome triggers once it is known.
void follow_up_rewrite_outcome(LifecycleDurableLocalRuntime& runtime, const MaintenanceOutcome& outcome,
                               const core::BranchId& branch_id, std::optional<uint8_t> compaction_level) {
  if (compaction_level.has_value() && table_rewrite_outcome_was_flush_preempted(outcome)) {
    runtime.inline_maintenance().requeue_flush_preempted_compaction(branch_id, *compaction_level);
    return;
  }
  if ((outcome.is_completed() || outcome.is_deferred()) && !outcome.recovery_health.has_value() &&
      !outcome.source_error.has_value()) {
    runtime.background().resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
  }
}

}  // namespace

LifecycleResult<DurablePublishPhase> DurablePublication::begin_publish_phase(Built built) {
  const MaintenanceTask task = built.task();
  // A worker the close stopped waiting for may come back after the close
  // began, or after it released the writer lock: nothing of its build may be
  // installed or written then. Its task is finished if the close has not.
  if (runtime_.branches_.lifecycle.state() != LifecycleState::Open) {
    [[maybe_unused]] auto finished =
        finish_started_task(runtime_, task, MaintenanceOutcome::deferred(task.request.kind, kBuildOutlivedOpen));
    return std::unexpected(LifecycleError::invalid_lifecycle_state("operation is not admitted in current lifecycle state"));
  }
  switch (built.kind()) {
    case Built::Kind::Flush: {
      Built::Flush& flush = std::get<Built::Flush>(built.product);
      const core::BranchId branch_id = flush.branch_id;
      if (runtime_.branches_.catalog.branch_is_deleted(branch_id)) {
        return as_phase(finish_started_task(runtime_, task, target_deleted_outcome(MaintenanceTaskKind::Flush)));
      }
      std::optional<uint64_t> flushed_commit_min;
      for (const PreparedDurableFlush& prepared : flush.prepared.flushes) {
        if (!prepared.holds_outputs()) continue;
        for (const PreparedFlushOutput& output : std::get<std::vector<PreparedFlushOutput>>(prepared.prepared)) {
          if (!flushed_commit_min || output.facts.commit_min() < *flushed_commit_min) {
            flushed_commit_min = output.facts.commit_min();
          }
        }
      }
      bool tables_recorded = false;
      LifecycleResult<MaintenanceOutcome> installed = [&]() -> LifecycleResult<MaintenanceOutcome> {
        const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
        if (registered == nullptr)
          return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
        MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                                runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
        FlushDrainPublishContext context{*runtime_.in_flight_sweep_, runtime_.branches_.table_objects,
                                         runtime_.branches_.durable_tables, tables_recorded};
        return install_prepared_durable_flush_drain_with(*state, std::move(flush.prepared), context);
      }();
      if (!installed) {
        const LifecycleError& error = installed.error();
        MaintenanceOutcome outcome = raced_table_object_sweep(error)
                                         ? MaintenanceOutcome::deferred(MaintenanceTaskKind::Flush, kFlushRacedSweep)
                                         : failed_with_source(MaintenanceTaskKind::Flush, error);
        return as_phase(finish_started_task(runtime_, task, std::move(outcome)));
      }
      // The drain records a sweep's claim on an output as a stopped step.
      if (!tables_recorded && installed->source_error.has_value() && raced_table_object_sweep(*installed->source_error)) {
        return as_phase(finish_started_task(
            runtime_, task, MaintenanceOutcome::deferred(MaintenanceTaskKind::Flush, kFlushRacedSweep)));
      }
      branch::SharedBranchReadView replaced = publish_branch_snapshot(runtime_.branches_, branch_id);
      if (tables_recorded) {
        return with_replaced_view(begin_off_lock_publish(task, branch_id, std::move(installed).value(),
                                                         PreparedPublishPost::flush(flushed_commit_min)),
                                  std::move(replaced));
      }
      return as_phase(finish_started_task(runtime_, task, std::move(installed).value()));
    }

    case Built::Kind::Checkpoint: {
      Built::Checkpoint& checkpoint = std::get<Built::Checkpoint>(built.product);
      if (checkpoint.request.snapshot_id == 0) {
        return as_phase(finish_started_task(
            runtime_, task, failed_with_source(MaintenanceTaskKind::Checkpoint, zero_checkpoint_snapshot_id())));
      }
      CheckpointDurableServices services{.manifests = runtime_.services_.database_manifests,
                                         .checkpoints = runtime_.services_.checkpoints,
                                         .wal = runtime_.commits_.wal,
                                         .codec_id = runtime_.plan_.codec_id.as_str(),
                                         .database_id = runtime_.services_.facts.database_id,
                                     .flushed_under_snapshot = runtime_.flushed_under_snapshot()};
      // The WAL segments the checkpoint covers are deleted by a WAL truncation
      // task, whose deletes run off the lock, not here: deleting a long run of
      // segments (what a crash leaves behind) under the lock held every
      // committer for as long.
      LifecycleCheckpointRequest request = checkpoint.request;
      const bool truncate_wal = std::exchange(request.truncate_wal, false);
      auto published = publish_checkpoint_rows(services, std::optional(checkpoint.version_bound), request,
                                               &runtime_.branches_.ledger, checkpoint.rows, checkpoint.timeline_groups,
                                               checkpoint.durable_base, checkpoint.flush_boundary);
      if (!published) {
        return as_phase(finish_started_task(
            runtime_, task, failed_with_source(MaintenanceTaskKind::Checkpoint, std::move(published).error())));
      }
      MORVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> next, next_snapshot_id_after_checkpoint(*published));
      runtime_.checkpoint_schedule_.advance_snapshot_id(next);
      runtime_.checkpoint_schedule_.coverage_changed();
      // Every background checkpoint writes a new snapshot; nothing else
      // would ever prune the ones it supersedes, and they would pile up in
      // storage without bound. The pruning keeps the newest and the live one.
      if (published->status == LifecycleCheckpointStatus::Completed) {
        [[maybe_unused]] auto queued =
            DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::snapshot_pruning(1));
        if (truncate_wal) {
          [[maybe_unused]] auto truncation =
              DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::wal_truncation());
        }
      }
      return as_phase(finish_started_task(runtime_, task, published->maintenance_outcome()));
    }

    case Built::Kind::WalTruncation: {
      const Built::WalTruncation& truncation = std::get<Built::WalTruncation>(built.product);
      auto finished = runtime_.executor_.finish_started(task, truncation.outcome.maintenance_outcome());
      // The build deleted segments through a copy of the service: the
      // runtime's cached segment facts no longer hold.
      runtime_.commits_.wal.forget_growth_facts();
      return as_phase(DurableMaintenanceQueue(runtime_).record_publish_phase_health(std::move(finished)));
    }

    case Built::Kind::Compaction: {
      Built::Compaction& compaction = std::get<Built::Compaction>(built.product);
      const core::BranchId branch_id = compaction.branch_id;
      const uint8_t level = compaction.level;
      if (runtime_.branches_.catalog.branch_is_deleted(branch_id)) {
        return as_phase(finish_started_task(runtime_, task, target_deleted_outcome(MaintenanceTaskKind::Compaction)));
      }
      if (const auto& proof = compaction.prepared->request.pruning_proof; proof.has_value()) {
        const bool still_safe = [&] {
          if (!branch_tables_unshared_with_other_branches(runtime_.branches_, branch_id)) return false;
          if (!runtime_.branches_.recovery_health.is_healthy()) return false;
          auto readable = runtime_.branches_.catalog.branch_state(branch_id);
          if (!readable) return false;
          const branch::BranchLocalState& state = **readable;
          if (const auto floor = state.history().retained_history_floor();
              floor && floor->get() > proof->retained_version_floor) {
            return false;
          }
          if (!state.inherited().empty()) return false;
          if (proof->retained_timestamp_floor.has_value() &&
              !coverage_admits(state.history().timestamp_coverage(),
                               core::Timestamp(*proof->retained_timestamp_floor))) {
            return false;
          }
          return true;
        }();
        if (!still_safe) {
          return as_phase(finish_started_task(
              runtime_, task, MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, kPruningProofUnsafe)));
        }
      }
      LifecycleResult<LifecycleCompactionOutcome> installed = [&]() -> LifecycleResult<LifecycleCompactionOutcome> {
        const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
        if (registered == nullptr)
          return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
        MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                                runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
        return install_prepared_durable_compaction_without_publish(
            *state, runtime_.branches_.durable_tables, std::move(*compaction.prepared), *runtime_.in_flight_sweep_,
            runtime_.branches_.table_objects);
      }();
      if (!installed) {
        const LifecycleError& error = installed.error();
        MaintenanceOutcome outcome =
            stale_compaction_candidate(error)
                ? MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, kCandidateSuperseded)
            : raced_table_object_sweep(error)
                ? MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction, kRewriteRacedSweep)
                : failed_with_source(MaintenanceTaskKind::Compaction, error);
        return as_phase(finish_started_task(runtime_, task, std::move(outcome)));
      }
      branch::SharedBranchReadView replaced = publish_branch_snapshot(runtime_.branches_, branch_id);
      if (installed->status == LifecycleCompactionStatus::NoCandidate) {
        record_lifecycle_compaction_outcome(*installed);
        MaintenanceOutcome outcome = installed->maintenance_outcome();
        follow_up_rewrite_outcome(runtime_, outcome, branch_id, level);
        return as_phase(finish_started_task(runtime_, task, std::move(outcome)));
      }
      MaintenanceOutcome outcome = installed->maintenance_outcome();
      return with_replaced_view(
          begin_off_lock_publish(task, branch_id, std::move(outcome),
                                 PreparedPublishPost::compaction(level, std::move(installed).value())),
          std::move(replaced));
    }

    case Built::Kind::Materialization: {
      Built::Materialization& materialization = std::get<Built::Materialization>(built.product);
      const core::BranchId branch_id = materialization.branch_id;
      LifecycleResult<LifecycleMaterializationOutcome> installed =
          [&]() -> LifecycleResult<LifecycleMaterializationOutcome> {
        const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
        if (registered == nullptr)
          return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
        MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                                runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
        return install_prepared_durable_materialization_without_publish(
            *state, runtime_.branches_.durable_tables, std::move(*materialization.prepared), *runtime_.in_flight_sweep_,
            runtime_.branches_.table_objects);
      }();
      if (!installed) {
        return as_phase(finish_started_task(
            runtime_, task, failed_with_source(MaintenanceTaskKind::Materialization, std::move(installed).error())));
      }
      branch::SharedBranchReadView replaced = publish_branch_snapshot(runtime_.branches_, branch_id);
      MaintenanceOutcome outcome = installed->maintenance_outcome();
      return with_replaced_view(
          begin_off_lock_publish(task, branch_id, std::move(outcome),
                                 PreparedPublishPost::materialization(std::move(installed).value())),
          std::move(replaced));
    }
  }
  MORVEX_CHECK(false, "unknown background build kind");
  return std::unexpected(LifecycleError::maintenance_task_failed("unknown background build kind"));
}

LifecycleResult<TableManifestWrite> PreparedPublish::persist() {
  replaced_view.reset();
  if (wal_cover.has_value()) {
    if (auto synced = wal_cover->sync(); !synced) return std::unexpected(wal_error(std::move(synced).error()));
  }
  return persist_reserved_manifest(manifests, branch_id, manifest, &ledger);
}

LifecycleResult<DurablePublishPhase> DurablePublication::begin_off_lock_publish(MaintenanceTask task,
                                                                                const core::BranchId& branch_id,
                                                                                MaintenanceOutcome outcome,
                                                                                PreparedPublishPost post) {
  // The sequence is taken first and stays used whatever follows, so a
  // manifest written later can never repeat it.
  auto sequence = runtime_.branches_.durable_tables.reserve_manifest_sequence();
  if (!sequence) {
    return as_phase(
        finish_started_task(runtime_, task, table_manifest_debt_outcome(std::move(outcome), sequence.error())));
  }
  auto state = runtime_.branches_.catalog.branch_state(branch_id);
  if (!state) {
    return as_phase(
        finish_started_task(runtime_, task, table_manifest_debt_outcome(std::move(outcome), state.error())));
  }
  auto manifest = runtime_.branches_.durable_tables.build_manifest_with_sequence(**state, *sequence);
  if (!manifest) {
    return as_phase(
        finish_started_task(runtime_, task, table_manifest_debt_outcome(std::move(outcome), manifest.error())));
  }
  std::optional<BranchPublishGuard> guard = durable::try_acquire_branch_publish_guard(runtime_.commits_, branch_id);
  if (!guard.has_value()) {
    return as_phase(finish_started_task(runtime_, task, table_manifest_publish_slot_busy_outcome(task.request.kind)));
  }
  std::optional<service::WalGroupSyncTicket> wal_cover;
  if (!std::holds_alternative<PreparedPublishPost::Compaction>(post.post)) {
    auto cover = DurableCommits(runtime_).begin_wal_publication_cover();
    if (!cover) {
      return as_phase(
          finish_started_task(runtime_, task, table_manifest_debt_outcome(std::move(outcome), cover.error())));
    }
    wal_cover = std::move(cover).value();
  }
  ManifestObjectNames names = manifest_object_names(*manifest);
  runtime_.branches_.durable_tables.record_pending_publication(branch_id, names);
  return DurablePublishPhase(PreparedPublish{
      .task = std::move(task),
      .branch_id = branch_id,
      .outcome = std::move(outcome),
      .manifest = std::move(manifest).value(),
      .object_names = std::move(names),
      .manifests = runtime_.branches_.table_manifests,
      .ledger = runtime_.branches_.ledger,
      .post = std::move(post),
      .guard = std::move(*guard),
      .replaced_view = nullptr,
      .wal_cover = std::move(wal_cover),
  });
}

LifecycleResult<MaintenanceOutcome> DurablePublication::finish_publish_phase(
    PreparedPublish prepared, LifecycleResult<TableManifestWrite> written) {
  const core::BranchId branch_id = prepared.branch_id;
  MaintenanceOutcome outcome = std::move(prepared.outcome);
  bool reclaim_wal = false;
  std::optional<uint64_t> flushed_commit_min;
  bool retention_due = false;
  // A manifest written means its cover's sync succeeded before it.
  if (written && prepared.wal_cover.has_value()) runtime_.commits_.wal.note_group_sync_succeeded(*prepared.wal_cover);
  if (!runtime_.branches_.durable_tables.is_pending_publication(branch_id, prepared.object_names)) {
    // The branch was cleared or deleted while the manifest was written: what
    // landed names tables the branch gave up, and for a deleted branch it
    // re-created a manifest the delete had removed. The slot is still held,
    // so nothing else writes the branch's manifest now.
    if (auto replaced = replace_superseded_manifest(branch_id); !replaced) written = std::unexpected(replaced.error());
    retention_due = true;
  } else if (written) {
    runtime_.branches_.durable_tables.confirm_reserved_manifest_published(branch_id, prepared.object_names);
  }

  if (const auto* flushed = std::get_if<PreparedPublishPost::Flush>(&prepared.post.post)) {
    if (written) {
      reclaim_wal = true;
      flushed_commit_min = flushed->flushed_commit_min;
    } else {
      outcome = table_manifest_debt_outcome(std::move(outcome), written.error());
    }
  } else if (auto* compaction = std::get_if<PreparedPublishPost::Compaction>(&prepared.post.post)) {
    LifecycleCompactionOutcome compacted = std::move(*compaction->outcome);
    if (!written) compacted = LifecycleCompactionOutcome::manifest_debt_outcome(std::move(compacted), written.error());
    record_lifecycle_compaction_outcome(compacted);
    outcome = compacted.maintenance_outcome();
    follow_up_rewrite_outcome(runtime_, outcome, branch_id, compaction->level);
    retention_due = true;
  } else {
    auto& materialization = std::get<PreparedPublishPost::Materialization>(prepared.post.post);
    LifecycleMaterializationOutcome materialized = std::move(*materialization.outcome);
    if (!written) {
      materialized = LifecycleMaterializationOutcome::manifest_debt_outcome(std::move(materialized), written.error());
    }
    outcome = materialized.maintenance_outcome();
    follow_up_rewrite_outcome(runtime_, outcome, branch_id, std::nullopt);
    retention_due = true;
  }

  prepared.guard.release();
  LifecycleResult<MaintenanceOutcome> finished = finish_started_task(runtime_, prepared.task, std::move(outcome));
  if (reclaim_wal) reclaim_wal_after_flush(branch_id, flushed_commit_min);
  if (written && !reclaim_wal) retry_owed_flush_watermark();
  if (retention_due) {
    // What the rewrite replaced may now be unreachable; the sweep decides.
    [[maybe_unused]] auto queued = DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::table_object_retention(branch_id));
  }
  if (runtime_.plan_.config.cache_preheat_policy == CachePreheatPolicy::Automatic) {
    runtime_.preheat_.request();
  }
  runtime_.republish_all_branch_snapshots();
  return finished;
}

LifecycleResult<void> DurablePublication::replace_superseded_manifest(const core::BranchId& branch_id) {
  if (auto state = runtime_.branches_.catalog.branch_state(branch_id);
      state && !runtime_.branches_.catalog.branch_is_deleted(branch_id)) {
    MORVEX_TRY(publish_table_manifest_for_branch_with_budget(
        **state, runtime_.branches_.table_manifests, runtime_.branches_.durable_tables, &runtime_.branches_.ledger));
    return {};
  }
  runtime_.branches_.durable_tables.clear_branch_frontier(branch_id);
  if (auto removed = runtime_.branches_.table_manifests.remove_manifest(branch_id); !removed) {
    return std::unexpected(table_manifest_service_error(std::move(removed).error()));
  }
  return {};
}

LifecycleResult<MaintenanceOutcome> DurablePublication::finish_background_build_error(const MaintenanceTask& task,
                                                                                      LifecycleError error) {
  const MaintenanceTaskKind kind = task.request.kind;
  MaintenanceOutcome outcome = stale_compaction_candidate(error) ? MaintenanceOutcome::deferred(kind, kCandidateSuperseded)
                               : raced_table_object_sweep(error) ? MaintenanceOutcome::deferred(kind, kBuildRacedSweep)
                                                                 : failed_with_source(kind, std::move(error));
  return finish_started_task(runtime_, task, std::move(outcome));
}

void DurablePublication::reclaim_wal_after_flush(const core::BranchId& flushed_branch,
                                                 std::optional<uint64_t> flushed_commit_min) {
  const core::CommitVersion visible = runtime_.commits_.visible.current_visible();
  if (visible.get() == 0) return;
  // The watermark can only rise past a version once every branch holds its
  // rows of that version in tables. A branch written rarely (the database's
  // own catalog rows, say) would keep a few old rows in its memtable for the
  // whole run and hold the watermark, and with it the open's replay floor,
  // at its oldest row forever: such a branch, older than everything this
  // flush wrote, is flushed too. A branch it flushes holds older rows than
  // this flush, so its own flush never sends one back here: no flush chain.
  if (flushed_commit_min.has_value()) {
    for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
      if (descriptor.branch_id == flushed_branch) continue;
      auto state = runtime_.branches_.catalog.branch_state(descriptor.branch_id);
      if (!state) continue;
      const std::optional<uint64_t> oldest = smallest_unflushed_commit_version(**state);
      if (oldest.has_value() && *oldest < *flushed_commit_min) {
        [[maybe_unused]] auto queued =
            DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::flush(descriptor.branch_id));
      }
    }
  }
  enqueue_flush_watermark_at_visible();
  [[maybe_unused]] auto queued_truncation =
      DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::wal_truncation());
}

void DurablePublication::enqueue_flush_watermark_at_visible() {
  const core::CommitVersion visible = runtime_.commits_.visible.current_visible();
  if (visible.get() == 0) return;
  MaintenanceTaskRequest watermark;
  watermark.kind = MaintenanceTaskKind::FlushWatermark;
  watermark.scope = MaintenanceTaskScope::wal();
  watermark.priority_class = 3;
  watermark.flush_watermark_candidate = visible.get();
  [[maybe_unused]] auto queued = DurableMaintenanceQueue(runtime_).enqueue_maintenance(watermark);
}

void DurablePublication::retry_owed_flush_watermark() {
  // Each retry needs a publication in between, so a proof that keeps failing
  // for another reason is not retried over and over.
  if (!std::exchange(runtime_.flush_watermark_owed_, false)) return;
  enqueue_flush_watermark_at_visible();
}

}  // namespace morvex::storage::lifecycle::durable
