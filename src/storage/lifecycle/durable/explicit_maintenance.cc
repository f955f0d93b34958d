// The durable runtime's explicit maintenance operations: what the storage
// API runs when a caller asks for one piece of maintenance now (rotation and
// flush of a branch, a compaction drain, a checkpoint, a retention proof,
// snapshot pruning). Each runs to its end on the caller's thread under the
// runtime mutex; the flush and the compaction take the branch's publish slot
// and give it back on every return (a busy slot is an empty or deferred
// outcome, never a wait).
#include <utility>

#include "storage/lifecycle/checkpoint/checkpoint_durable.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/lifecycle/rewrite/compaction_drain.h"
#include "storage/lifecycle/rewrite/compaction_durable_build.h"
#include "storage/lifecycle/durable/close_runner.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/table_retention.h"
#include "storage/lifecycle/durable/maintenance_runners.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/rewrite/flush_durable_build.h"
#include "storage/lifecycle/rewrite/flush_install.h"
#include "storage/lifecycle/rewrite/rewrite_install.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/reclaim/table_reachability.h"
#include "storage/format/snapshot.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr std::string_view kPublishSlotBusy = "table manifest publish slot is busy for this branch";

// Unflushed memtable bytes above which an explicit checkpoint flushes them
// first. A snapshot carries the rows no published table holds, in one payload
// bounded by the snapshot format; a memtable's approximate size runs above
// its rows' encoded size, so a quarter of that bound leaves room to spare.
constexpr uint64_t kCheckpointFlushThresholdBytes = format::snapshot::kMaxSnapshotPayloadBytes / 4;
constexpr std::string_view kManifestNeedsRecovery = "table manifest publication needs recovery";

format::table::TableBlockCodec block_codec(const LifecycleConfig& config) {
  return config.compress_table_blocks ? format::table::TableBlockCodec::Zstd : format::table::TableBlockCodec::None;
}

// Whether a retention proof may rest on freshly loaded facts, or only on the
// facts recorded at open: the less the health can be trusted, the fewer
// scopes a fresh look is allowed for.
bool fresh_proof_chosen(const RecoveryHealth& health, const LifecycleRetentionRequest& request) {
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy:
      return true;
    case RecoveryHealth::Tag::SingleFault:
      return false;
    case RecoveryHealth::Tag::Degraded:
      switch (health.degradation_level()) {
        case 2:
          return request.allow_degraded_health;
        case 1: {
          using Tag = LifecycleRetentionScope::Tag;
          const Tag scope = request.scope.tag;
          return request.allow_degraded_health &&
                 (scope == Tag::TableObjects || scope == Tag::WalObjects || scope == Tag::QuarantineObjects);
        }
        default:
          return false;
      }
  }
  return false;
}

LifecycleError explicit_snapshot_service_error(service::SnapshotServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "snapshot service failed", std::move(error));
}

LifecycleError manifest_service_error(service::ManifestServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "manifest service failed", std::move(error));
}

}  // namespace

LifecycleResult<void> DurableExplicitMaintenance::rotate_active_for_flush(const core::BranchId& branch_id) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  auto readable = runtime_.branches_.catalog.branch_state(branch_id);
  if (!readable) return std::unexpected(branch_error(std::move(readable).error()));
  const branch::BranchLocalState& current = **readable;
  if (auto room = budget::require_rotate_budget(runtime_.branches_.ledger, current); !room) {
    // What is frozen already is what the flush will make room with.
    if (room.error().kind() == LifecycleError::Kind::StorageBudgetExceeded && !current.frozen().empty()) return {};
    return std::unexpected(std::move(room).error());
  }
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
  // An empty active memtable or a full frozen list leaves the state as it is.
  (void)state->rotate_active();
  publish_branch_snapshot(runtime_.branches_, branch_id);
  return {};
}

LifecycleResult<FlushFrozenOutcome> DurableExplicitMaintenance::flush_frozen(const FlushFrozenRequest& request) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const core::BranchId& branch_id = request.branch_id;
  FlushFrozenOutcome flushed;
  flushed.branch_id = branch_id;
  std::optional<BranchPublishGuard> slot = durable::try_acquire_branch_publish_guard(runtime_.commits_, branch_id);
  // A background publish is writing this branch's manifest: nothing is flushed.
  if (!slot.has_value()) return flushed;

  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  // A write group has applied rows to this branch whose WAL sync is still
  // running off the lock: written into a table now, they could outlive a
  // crash that loses their commit. Nothing is flushed until they publish.
  if (runtime_.commits_.group_publish_in_flight(branch_id)) return flushed;
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));
  const LifecycleConfig& config = runtime_.plan_.config;
  MORVEX_ASSIGN_OR_RETURN(std::optional<PreparedDurableFlush> prepared,
                          prepare_durable_flush_with_budget(
                              *state, runtime_.branches_.table_objects, runtime_.branches_.table_objects, request,
                              &runtime_.branches_.ledger, config.data_block_bytes, block_codec(config), nullptr));
  if (!prepared.has_value()) return flushed;
  flushed = install_prepared_durable_flush(*state, std::move(*prepared));

  auto readable = runtime_.branches_.catalog.branch_state(branch_id);
  if (!readable) return std::unexpected(branch_error(std::move(readable).error()));
  // Until the manifest names the new tables they are reachable after a crash
  // only through the WAL; the flush stands and the debt is recorded.
  if (auto published =
          publish_table_manifest_after_flush(**readable, runtime_.branches_.table_manifests,
                                             runtime_.branches_.durable_tables, runtime_.branches_.ledger, flushed);
      !published) {
    if (auto debt = telemetry_health_debt(kManifestNeedsRecovery); debt)
      DurableMaintenanceQueue(runtime_).record_recovery_health(*debt);
  } else if (flushed.install_report.has_value() && !flushed.tables.empty()) {
    // The log behind these rows is now covered by a published manifest, as
    // after a background flush; left alone, it would stay on disk until some
    // later flush or the growth limit asked for its truncation, which after
    // the last write of a run is never.
    std::optional<uint64_t> flushed_commit_min;
    for (const FlushOutcomeTable& table : flushed.tables) {
      if (!flushed_commit_min || table.facts.commit_min() < *flushed_commit_min) {
        flushed_commit_min = table.facts.commit_min();
      }
    }
    DurablePublication(runtime_).reclaim_wal_after_flush(branch_id, flushed_commit_min);
  }
  publish_branch_snapshot(runtime_.branches_, branch_id);
  if (config.cache_preheat_policy == CachePreheatPolicy::Automatic) {
    runtime_.preheat_.request();
  }
  return flushed;
}

LifecycleResult<LifecycleCompactionDrainOutcome> DurableExplicitMaintenance::compact_branch_tables_to_fixed_point(
    const LifecycleCompactionDrainRequest& request) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  const core::BranchId& branch_id = request.branch_id;
  std::optional<BranchPublishGuard> slot = durable::try_acquire_branch_publish_guard(runtime_.commits_, branch_id);
  if (!slot.has_value()) {
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* current,
                            runtime_.branches_.catalog.branch_state(branch_id));
    LifecycleCompactionDrainOutcome deferred;
    deferred.deferral_reason = kPublishSlotBusy;
    deferred.with_final_source_layout(current->source_layout());
    return deferred;
  }
  const commit::CommitBranchDescriptor* registered = runtime_.branches_.catalog.registry().find(branch_id);
  if (registered == nullptr) return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.branches_.catalog.branch_state_mut(branch_id, registered->generation));

  const LifecycleConfig& config = runtime_.plan_.config;
  LifecycleCompactionDrainRequest drain = request;
  drain.compress_data_blocks = config.compress_table_blocks;
  // A move to the next level names no new object and retires none, so the
  // manifest published before it still describes readable tables: moves wait
  // for the next rewrite's publication, or the one after the drain, instead
  // of writing the manifest once per table. The runtime lock is held
  // throughout, so nothing reads the published manifest meanwhile.
  bool unpublished_moves = false;
  const LifecycleDrainCompaction compact =
      [this, &config, &unpublished_moves](
          branch::BranchLocalState& target,
          const LifecycleCompactionRequest& operation) -> LifecycleResult<LifecycleCompactionOutcome> {
    LifecycleCompactionRequest built = operation;
    built.data_block_bytes = config.data_block_bytes;
    built.compress_data_blocks = config.compress_table_blocks;
    MORVEX_ASSIGN_OR_RETURN(PreparedDurableCompaction prepared,
                            prepare_durable_compaction_publication(target, runtime_.branches_.table_objects,
                                                                   runtime_.branches_.table_objects, built,
                                                                   &runtime_.branches_.ledger, nullptr));
    MORVEX_ASSIGN_OR_RETURN(LifecycleCompactionOutcome outcome,
                            install_prepared_durable_compaction_without_publish(
                                target, runtime_.branches_.durable_tables, std::move(prepared),
                                *runtime_.in_flight_sweep_, runtime_.branches_.table_objects));
    if (outcome.status == LifecycleCompactionStatus::NoCandidate) return outcome;
    if (outcome.candidate.has_value() &&
        outcome.candidate->operation == branch::BranchCompactionOperation::MetadataPromotion) {
      unpublished_moves = true;
      return outcome;
    }
    // This publication carries the moves before it too, or its failure is the debt the drain reports.
    unpublished_moves = false;
    auto manifest = publish_table_manifest_for_branch_with_budget(
        target, runtime_.branches_.table_manifests, runtime_.branches_.durable_tables, &runtime_.branches_.ledger);
    if (!manifest) {
      return LifecycleCompactionOutcome::manifest_debt_outcome(std::move(outcome), std::move(manifest).error());
    }
    return outcome;
  };
  const LifecycleCompactionIoPolicy& io = config.compaction_io_policy;
  LifecycleResult<LifecycleCompactionDrainOutcome> drained = compact_branch_to_fixed_point_with_resource_policy(
      *state, drain, io.max_bytes_per_task.has_value(), io.max_bytes_per_task.value_or(0), compact);
  if (unpublished_moves) {
    auto manifest = publish_table_manifest_for_branch_with_budget(
        *state, runtime_.branches_.table_manifests, runtime_.branches_.durable_tables, &runtime_.branches_.ledger);
    // The moves stand in memory and the manifest still names every table at
    // its former level, which a reopen reads correctly: a debt, as when a
    // move's own publication fails.
    if (!manifest && drained) {
      const LifecycleCompactionOutcome debt =
          LifecycleCompactionOutcome::manifest_debt_outcome(LifecycleCompactionOutcome{}, std::move(manifest).error());
      drained->manifest_debt = true;
      if (!drained->source_error) drained->source_error = debt.source_error;
      if (!drained->health_debt) drained->health_debt = debt.health_debt;
    }
  }

  publish_branch_snapshot(runtime_.branches_, branch_id);
  if (config.cache_preheat_policy == CachePreheatPolicy::Automatic) {
    runtime_.preheat_.request();
  }
  // The replaced inputs may now be unreachable; the sweep decides.
  if (drained && drained->rewrites > 0) {
    [[maybe_unused]] auto queued = DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::table_object_retention(branch_id));
  }
  return drained;
}

LifecycleResult<void> DurableExplicitMaintenance::flush_memtables_before_checkpoint() {
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  uint64_t unflushed = 0;
  std::vector<core::BranchId> holding;
  for (const LifecycleBranchDescriptor& descriptor : runtime_.branches_.catalog.list_branches(false)) {
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state,
                            runtime_.branches_.catalog.branch_state(descriptor.branch_id));
    // A table the branch holds but its published manifest does not name
    // (after a reopen, the tables its close flushed) would go into the
    // snapshot row by row: the manifest is published again to name it.
    const CheckpointCoveredTableTest covered =
        covered_by_published_manifest(runtime_.branches_.durable_tables, descriptor.branch_id);
    bool uncovered = false;
    for (const auto& level : state->levels()) {
      for (const branch::BranchOwnedTable& table : level) uncovered = uncovered || !covered(table.facts().identity());
    }
    if (uncovered &&
        !publish_table_manifest_for_branch_with_budget(*state, runtime_.branches_.table_manifests,
                                                       runtime_.branches_.durable_tables, &runtime_.branches_.ledger)) {
      if (auto debt = telemetry_health_debt(kManifestNeedsRecovery); debt)
        DurableMaintenanceQueue(runtime_).record_recovery_health(*debt);
    }
    uint64_t bytes = state->active().approximate_size_bytes();
    for (const table::FrozenTable& frozen : state->frozen()) bytes += frozen.approximate_size_bytes();
    if (bytes == 0) continue;
    unflushed += bytes;
    holding.push_back(descriptor.branch_id);
  }
  if (unflushed <= kCheckpointFlushThresholdBytes) return {};
  for (const core::BranchId& branch_id : holding) {
    const std::string stem = "checkpoint-flush-" + core::to_string(branch_id);
    const FlushFrozenRequest request{
        .frozen_index = std::nullopt, .table_identity_seed = stem, .table_object_id = stem, .branch_id = branch_id,
        .level = 0};
    MORVEX_TRY(rotate_active_for_flush(branch_id));
    // One frozen memtable per flush, oldest first; a flush that installs
    // nothing (a busy publish slot, rows still in a write group) leaves the
    // rest to the checkpoint itself.
    for (;;) {
      MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state,
                              runtime_.branches_.catalog.branch_state(branch_id));
      if (state->frozen().empty()) break;
      MORVEX_ASSIGN_OR_RETURN(const FlushFrozenOutcome flushed, flush_frozen(request));
      if (!flushed.install_report.has_value()) break;
    }
  }
  return {};
}

LifecycleResult<LifecycleCheckpointOutcome> DurableExplicitMaintenance::checkpoint_for_explicit_maintenance(
    const core::BranchId& branch_id, bool follow_up) {
  LifecycleCheckpointRequest request;
  request.branch_id = branch_id;
  request.snapshot_id = runtime_.checkpoint_schedule_.next_snapshot_id();
  request.snapshot_header_value = runtime_.last_commit_timestamp().get();
  request.persist_flush_watermark = follow_up;
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  MORVEX_TRY(flush_memtables_before_checkpoint());

  CheckpointDurableServices services{.manifests = runtime_.services_.database_manifests,
                                     .checkpoints = runtime_.services_.checkpoints,
                                     .wal = runtime_.commits_.wal,
                                     .codec_id = runtime_.services_.facts.codec_id,
                                     .database_id = runtime_.services_.facts.database_id,
                                     .flushed_under_snapshot = runtime_.flushed_under_snapshot()};
  const core::CommitVersion visible = runtime_.commits_.visible.visible();
  const std::optional<core::CommitVersion> visible_version =
      visible.get() == 0 ? std::nullopt : std::optional<core::CommitVersion>(visible);
  // Each branch's own published manifest says which of its tables are
  // durable without the snapshot.
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCheckpointOutcome checkpointed,
                          checkpoint_durable_runtime_with_budget(
                              runtime_.branches_.catalog, services, *runtime_.branches_.guards, visible_version,
                              request, runtime_.seed_branch_id_, runtime_.branches_.ledger,
                              covered_by_published_manifests(runtime_.branches_.durable_tables)));
  runtime_.checkpoint_schedule_.coverage_changed();
  MORVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> next, next_snapshot_id_after_checkpoint(checkpointed));
  runtime_.checkpoint_schedule_.advance_snapshot_id(next);
  return checkpointed;
}

LifecycleResult<LifecycleRetentionOutcome> DurableExplicitMaintenance::prove_retention(
    const LifecycleRetentionRequest& request) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  if (request.scope.tag == LifecycleRetentionScope::Tag::TableObjects) {
    return reclaim_table_objects(request.scope.branch_id);
  }
  if (!fresh_proof_chosen(runtime_.branches_.recovery_health, request)) {
    const LifecycleRetentionProof proof = build_retention_proof_from_facts(
        request, runtime_.services_.facts.snapshot_id, runtime_.services_.facts.snapshot_watermark,
        runtime_.services_.facts.flushed_through_commit_id, runtime_.branches_.recovery_health);
    return retention_outcome_for_scope(request, proof, {});
  }
  auto loaded = runtime_.services_.database_manifests.load_current();
  if (!loaded) return std::unexpected(manifest_service_error(std::move(loaded).error()));
  auto listed = runtime_.services_.snapshots.list_snapshots();
  if (!listed) return std::unexpected(explicit_snapshot_service_error(std::move(listed).error()));
  const service::DatabaseManifest* manifest = loaded->has_value() ? &**loaded : nullptr;
  const LifecycleRetentionProof proof = build_retention_proof(request, manifest, runtime_.branches_.recovery_health);
  return retention_outcome_for_scope(request, proof, *listed);
}

LifecycleResult<LifecycleSnapshotPruningOutcome> DurableExplicitMaintenance::prune_snapshots(
    const LifecycleRetentionRequest& request) {
  MORVEX_TRY(runtime_.branches_.lifecycle.require(LifecycleState::Open));
  std::optional<LifecycleRetentionProof> proof;
  if (fresh_proof_chosen(runtime_.branches_.recovery_health, request)) {
    auto loaded = runtime_.services_.database_manifests.load_current();
    if (!loaded) return std::unexpected(manifest_service_error(std::move(loaded).error()));
    // Listing proves the snapshot family is readable before anything is deleted.
    if (auto listed = runtime_.services_.snapshots.list_snapshots(); !listed) {
      return std::unexpected(explicit_snapshot_service_error(std::move(listed).error()));
    }
    const service::DatabaseManifest* manifest = loaded->has_value() ? &**loaded : nullptr;
    proof = build_retention_proof(request, manifest, runtime_.branches_.recovery_health);
  } else {
    proof = build_retention_proof_from_facts(
        request, runtime_.services_.facts.snapshot_id, runtime_.services_.facts.snapshot_watermark,
        runtime_.services_.facts.flushed_through_commit_id, runtime_.branches_.recovery_health);
  }
  MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningRequest pruning,
                          LifecycleSnapshotPruningRequest::create(std::move(*proof), request.keep_latest_snapshots));
  return prune_snapshots_with_proof(runtime_.services_.snapshots, pruning);
}

LifecycleResult<LifecycleRetentionOutcome> DurableExplicitMaintenance::reclaim_table_objects(
    const core::BranchId& branch_id) {
  std::vector<ObjectName> pinned = DurableReclaim(runtime_).reclaim_pinned_table_objects();
  MORVEX_ASSIGN_OR_RETURN(
      LifecycleTableObjectRetentionRequest request,
      table_object_retention_request(runtime_.services_, branch_id, runtime_.branches_.recovery_health));
  request.protected_objects = std::move(pinned);
  MORVEX_ASSIGN_OR_RETURN(LifecycleTableObjectRetentionOutcome swept, table_object_retention_outcome(request));
  if (!swept.quarantine_candidates().empty()) {
    [[maybe_unused]] auto queued =
        DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::quarantine());
  }
  return std::move(swept.retention);
}

}  // namespace morvex::storage::lifecycle::durable
