// The close drains' runner: one task's whole work on the seed branch, by kind.
#include "storage/lifecycle/durable/close_runner.h"

#include <utility>

#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/checkpoint/checkpoint_durable.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"
#include "storage/lifecycle/durable/manifest_error.h"
#include "storage/lifecycle/reclaim/quarantine_purge.h"
#include "storage/lifecycle/reclaim/quarantine_repair.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/reclaim/retention_wal_truncation.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_drain.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"
#include "storage/lifecycle/rewrite/materialization_request.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using Tag = MaintenanceTaskScope::Tag;

// Carries out one maintenance task from start to finish while the database closes, and answers
// with an outcome or an error. The task kind picks a method, which turns the task into a typed
// request, does the work at once and converts the result. The methods share the parts handed over
// by the close: the seed branch's state, the services, the ledger, the table catalog and the
// checkpoint schedule. They also feed one another: a flush publishes its table manifest, and a
// later checkpoint asks the published manifests which tables it may leave out and then moves the
// schedule to the next snapshot id.
MaintenanceOutcome deferred(const MaintenanceTask& task, std::string_view reason) {
  return MaintenanceOutcome::deferred(task.request.kind, reason);
}

// The service error travels inside the lifecycle error as its source, so a caller can still
// examine the cause and not just the text.
LifecycleError snapshot_service_error(service::SnapshotServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "snapshot service failed", std::move(error));
}

LifecycleError quarantine_service_error(service::QuarantineServiceError error) {
  return LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "quarantine service failed", std::move(error));
}

// Whether retention may reload the manifest and list snapshots for a fresh
// proof, or must rest on the facts recorded at open.
bool fresh_retention_proof_allowed(const RecoveryHealth& health, LifecycleRetentionScope::Tag scope) {
  // A healthy database allows a fresh proof for every scope and a single fault for none. In
  // between the scope matters: at degradation level 1 a branch's table objects get a fresh proof,
  // while snapshot pruning and global retention fall back to the facts from open.
  switch (health.tag()) {
    case RecoveryHealth::Tag::Healthy:
      return true;
    case RecoveryHealth::Tag::Degraded:
      return health.degradation_level() == 2 ||
             (health.degradation_level() == 1 && scope == LifecycleRetentionScope::Tag::TableObjects);
    case RecoveryHealth::Tag::SingleFault:
      return false;
  }
  return false;
}

}  // namespace

// The returned test holds the catalog by reference and must not outlive it; the branch id is
// copied. It looks at the catalog on each call, so a table whose manifest is published after the
// test was made counts from then on.
CheckpointCoveredTableTest covered_by_published_manifest(const LifecycleDurableTableCatalog& catalog,
                                                         const core::BranchId& branch_id) {
  return [&catalog, branch_id](const table::TableIdentity& identity) {
    const LifecycleDurableTableCatalogEntry* entry = catalog.find(identity.str());
    // A table is covered only if the catalog records it, the branch has a published set, and that
    // set names the table's object. Every gap answers false, which keeps the rows in the snapshot:
    // a needless copy costs space, while a wrong true could lose rows.
    if (entry == nullptr) return false;
    const auto published = catalog.published_frontier().find(branch_id);
    if (published == catalog.published_frontier().end() || !published->second) return false;
    return published->second->contains(entry->object_facts.object);
  };
}

// Defers the choice of branch to the call, for checks that walk several branches. The catalog is
// again held by reference.
CheckpointCoveredTableTestFor covered_by_published_manifests(const LifecycleDurableTableCatalog& catalog) {
  return [&catalog](const core::BranchId& branch_id) { return covered_by_published_manifest(catalog, branch_id); };
}

// Merges the two halves of a global retention pass into one outcome. If pruning names 2 snapshot
// objects and one retention decision carries an object, object_count is 3, while unit_count counts
// the pruned snapshots alone.
MaintenanceOutcome global_retention_maintenance_outcome(const LifecycleSnapshotPruningOutcome& pruning,
                                                        const LifecycleRetentionOutcome& retention) {
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::Retention);
  outcome.objects = pruning.snapshot_object_names();
  for (const LifecycleRetentionDecisionRecord& record : retention.decisions) {
    if (record.object) outcome.objects.push_back(record.object->text());
  }
  outcome.object_count = outcome.objects.size();
  outcome.unit_count = pruning.pruned.size();
  // The outcome is given one health, and the one reported by pruning wins when both halves have
  // one.
  if (pruning.recovery_health) {
    outcome = std::move(outcome).with_recovery_health(*pruning.recovery_health);
  } else if (retention.recovery_health) {
    outcome = std::move(outcome).with_recovery_health(*retention.recovery_health);
  }
  const bool pruning_blocked = pruning.status != LifecycleSnapshotPruningStatus::Completed;
  const bool retention_blocked = retention.status != LifecycleRetentionStatus::Proven;
  // One blocked half is enough to defer the whole task. The objects and counts gathered above stay
  // in the outcome, so work already done is still reported, and unfinished_count is 1 even when
  // both halves are blocked.
  if (pruning_blocked || retention_blocked) {
    outcome.status = MaintenanceOutcomeStatus::Deferred;
    outcome.reason = kRetentionProofIncompleteReason;
    outcome.reason_class = MaintenanceReasonClass::Deferral;
    outcome.unfinished_count = 1;
    outcome.blocked = true;
  }
  return outcome;
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_task(const MaintenanceTask& task) {
  // A deferral is a normal result that lets the task end, whereas an error reaches the close,
  // which returns it for a retry unless the disk is full. Work that cannot be done during a close
  // is therefore deferred here and not failed. The switch has no default, and a value outside the
  // enumeration reaches the error at the end.
  switch (task.request.kind) {
    case MaintenanceTaskKind::Flush:
      return run_flush(task);
    case MaintenanceTaskKind::Checkpoint:
      return run_checkpoint(task);
    case MaintenanceTaskKind::FlushWatermark:
      return deferred(task, "flush watermark maintenance is deferred during close");
    case MaintenanceTaskKind::WalTruncation:
      return run_wal_truncation(task);
    case MaintenanceTaskKind::Compaction:
      return run_compaction(task);
    case MaintenanceTaskKind::Materialization:
      return run_materialization(task);
    case MaintenanceTaskKind::SnapshotPruning:
    // Both kinds share one method, which looks at the kind again to choose the scope and to decide
    // whether to prune.
    case MaintenanceTaskKind::Retention:
      return run_retention(task);
    case MaintenanceTaskKind::Quarantine:
      return deferred(task, "quarantine task requires an explicit quarantine request");
    case MaintenanceTaskKind::Purge:
      return run_purge(task);
    case MaintenanceTaskKind::Repair:
      return run_repair(task);
    case MaintenanceTaskKind::Reserved:
      return MaintenanceOutcome::completed(MaintenanceTaskKind::Reserved);
    case MaintenanceTaskKind::CachePreheat:
      return deferred(task, "cache preheat is deferred during close");
  }
  return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is unknown"));
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_flush(const MaintenanceTask& task) {
  if (task.request.scope.tag != Tag::Branch) {
    return std::unexpected(LifecycleError::maintenance_task_failed("flush drain task must target a branch"));
  }
  // The request names the task's branch, but the state used below is the seed branch's. This is
  // why the close ends started tasks of other branches before it drains with this runner.
  MORVEX_ASSIGN_OR_RETURN(const FlushDrainRequest request, flush_drain_request_for_branch(task.request.scope.branch_id));
  branch::BranchLocalState& state = parts_.seed_state;
  // The drain works on frozen memtables, so rows still in the active one are frozen first; an
  // empty one is left alone. The budget is asked before the rotation, so a refusal returns with
  // the memtable still in place.
  if (state.active().facts().row_count > 0) {
    MORVEX_TRY(budget::require_rotate_budget(parts_.ledger, state));
    // A full frozen list leaves the active memtable in place; the drain goes on.
    (void)state.rotate_active();
  }
  const DurableCloseServices& services = parts_.services;
  const FlushStepContext context{
      .flush = durable_flush_step(services.table_objects, services.table_objects, &parts_.ledger,
                                  parts_.table_writes.data_block_bytes,
                                  parts_.table_writes.compress_data_blocks ? format::table::TableBlockCodec::Zstd
                                                                           : format::table::TableBlockCodec::None),
      // Published at once: a close checkpoint counts a table as durable only
      // when a published manifest names it.
      .after_flush = [this](branch::BranchLocalState& flushed_state, const FlushFrozenOutcome& flushed,
                            MaintenanceOutcome converted) -> LifecycleResult<MaintenanceOutcome> {
        auto published = publish_table_manifest_after_flush(flushed_state, parts_.services.table_manifests,
                                                            parts_.table_catalog, parts_.ledger, flushed);
        // The table is already written at this point, so a failed publication does not fail the
        // flush. It turns the outcome into one that records the manifest as owed.
        if (!published) return table_manifest_debt_outcome(std::move(converted), published.error());
        return converted;
      }};
  MORVEX_ASSIGN_OR_RETURN(const FlushDrainOutcome drained, flush_branch_drain_with(state, request, context));
  return drained.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_checkpoint(const MaintenanceTask& task) {
  // The runner holds only the seed branch's state, so a checkpoint made here could not include the
  // rows of any other branch.
  if (parts_.non_seeded_branches_present) return deferred(task, kCheckpointDeferredNonSeeded);
  DurableCloseServices& services = parts_.services;
  // The snapshot id comes from the shared schedule, so a second checkpoint in the same close takes
  // the id that the first one left there.
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCheckpointRequest request,
                          checkpoint_request_from_maintenance_task_with_snapshot_id(
                              task.request, parts_.seed_branch_id, services.database_manifests,
                              parts_.checkpoint_timestamp, parts_.checkpoint_schedule.next_snapshot_id()));
  CheckpointDurableServices checkpoint_services{.manifests = services.database_manifests,
                                                .checkpoints = services.checkpoints,
                                                .wal = services.wal,
                                                .codec_id = services.codec_id,
                                                .database_id = services.database_id};
  // The coverage test is built at this point and therefore sees the manifests published by flushes
  // that ran earlier in the drain.
  MORVEX_ASSIGN_OR_RETURN(
      const LifecycleCheckpointOutcome checkpointed,
      checkpoint_durable_branch_with_budget(parts_.seed_state, checkpoint_services, parts_.commit_guards,
                                            parts_.visible_version, request, parts_.ledger,
                                            covered_by_published_manifest(parts_.table_catalog, parts_.seed_branch_id)));
  // Reached only after the checkpoint succeeded. A failed one returns above with the schedule
  // unchanged, so a retry asks for the same id; an empty next id also leaves it as it is.
  MORVEX_ASSIGN_OR_RETURN(const std::optional<uint64_t> next, next_snapshot_id_after_checkpoint(checkpointed));
  parts_.checkpoint_schedule.advance_snapshot_id(next);
  return checkpointed.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_wal_truncation(const MaintenanceTask& task) {
  MORVEX_ASSIGN_OR_RETURN(const WalTruncationRequest request,
                          wal_truncation_request_from_maintenance_task(task.request,
                                                                       parts_.services.database_manifests));
  // Without a proof there is no watermark to cut at, so the WAL is left untouched and the task
  // ends deferred.
  if (!request.proof) return deferred(task, "WAL truncation has no retention proof");
  MORVEX_ASSIGN_OR_RETURN(const LifecycleWalTruncationOutcome truncated,
                          truncate_wal(parts_.services.wal, request.proof->retention_watermark,
                                       request.proof->from_flush_watermark));
  return truncated.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_compaction(const MaintenanceTask& task) {
  // The request is worked out again from the branch as it is now, because flushes or compactions
  // run since the task was queued may have removed the need. No candidate is then a deferral, not
  // an error.
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<LifecycleCompactionRequest> request,
      current_compaction_request_from_maintenance_task_with_budget(task.request, parts_.seed_state, std::nullopt));
  if (!request) return deferred(task, "compaction task no longer has a pressure candidate");
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCompactionOutcome compacted, compact_durable_branch(parts_.seed_state, *request));
  // Recorded only for a compaction that succeeded, since the macro above returns on failure.
  record_lifecycle_compaction_outcome(compacted);
  return compacted.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_materialization(const MaintenanceTask& task) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleMaterializationRequest request,
                          materialization_request_from_maintenance_task(task.request));
  // Built in memory only: the branch's manifest stays owed.
  request.report_manifest_debt = true;
  MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationOutcome materialized,
                          materialize_branch(parts_.seed_state, request));
  return materialized.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_retention(const MaintenanceTask& task) {
  // A task that gives no count keeps one snapshot. The same number goes into the retention request
  // and the pruning request, so the proof and the deletion agree on how many to keep.
  const uint64_t live = task.request.live_snapshot_id.value_or(1);
  LifecycleRetentionScope scope;
  // The kind is tested before the scope, so a pruning task always gets the snapshot scope whatever
  // scope it was queued with. A retention task must be global or name a branch.
  if (task.request.kind == MaintenanceTaskKind::SnapshotPruning) {
    scope = LifecycleRetentionScope::snapshot_objects();
  } else if (task.request.scope.tag == Tag::Retention) {
    scope = LifecycleRetentionScope::global();
  } else if (task.request.scope.tag == Tag::Branch) {
    scope = LifecycleRetentionScope::table_objects(task.request.scope.branch_id);
  } else {
    return std::unexpected(LifecycleError::maintenance_task_failed("retention task scope is invalid"));
  }
  const LifecycleRetentionRequest request{.keep_latest_snapshots = live, .scope = scope};
  const DurableCloseServices& services = parts_.services;
  const bool pruning = task.request.kind == MaintenanceTaskKind::SnapshotPruning;

  // Takes the proof as an argument because both the fresh path and the path that rests on the open
  // facts prune through it.
  auto prune = [&](const LifecycleRetentionProof& proof) -> LifecycleResult<LifecycleSnapshotPruningOutcome> {
    MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningRequest pruning_request,
                            LifecycleSnapshotPruningRequest::create(proof, live));
    return prune_snapshots_with_proof(services.snapshots, pruning_request);
  };

  if (fresh_retention_proof_allowed(parts_.recovery_health, scope.tag)) {
    auto loaded = services.database_manifests.load_current();
    if (!loaded) return std::unexpected(manifest_error(std::move(loaded).error()));
    // Listing proves the snapshot family is readable before anything is decided.
    if (auto listed = services.snapshots.list_snapshots(); !listed) {
      return std::unexpected(snapshot_service_error(std::move(listed).error()));
    }
    // A database without a manifest is not an error here: the proof is built from a null manifest.
    // The pointer refers into the loaded value, which must stay alive until the proof is built.
    const service::DatabaseManifest* manifest = loaded->has_value() ? &**loaded : nullptr;
    const LifecycleRetentionProof proof = build_retention_proof(request, manifest, parts_.recovery_health);
    if (pruning) {
      MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningOutcome pruned, prune(proof));
      return pruned.maintenance_outcome();
    }
    // Global retention prunes snapshots and decides the other families from one proof, so both
    // halves rest on the same manifest. A pruning error returns before the halves are merged.
    if (scope.tag == LifecycleRetentionScope::Tag::Global) {
      MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningOutcome pruned, prune(proof));
      return global_retention_maintenance_outcome(pruned, retention_outcome_for_delegated_families(proof));
    }
    return retention_outcome_for_delegated_families(proof).maintenance_outcome();
  }

  // On this path the manifest is not reloaded and no snapshots are listed first; the ids and
  // watermarks recorded at open stand in for them.
  const LifecycleRetentionProof proof =
      build_retention_proof_from_facts(request, services.open_snapshot_id, services.open_snapshot_watermark,
                                       services.open_flushed_through, parts_.recovery_health);
  if (pruning) {
    MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningOutcome pruned, prune(proof));
    return pruned.maintenance_outcome();
  }
  // A global task does not prune on this path; only a pruning task does, in the branch above.
  return retention_outcome_for_scope(request, proof, {}).maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_purge(const MaintenanceTask& task) {
  const DurableCloseServices& services = parts_.services;
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCodecId codec, LifecycleCodecId::create(services.codec_id));
  core::BranchId branch_id;
  // A quarantine scope is taken to mean the seed branch, while a branch scope names its own. Any
  // other scope is refused before the inventory is read.
  if (task.request.scope.tag == Tag::Quarantine) {
    branch_id = parts_.seed_branch_id;
  } else if (task.request.scope.tag == Tag::Branch) {
    branch_id = task.request.scope.branch_id;
  } else {
    return std::unexpected(LifecycleError::maintenance_task_failed("purge task scope is invalid"));
  }
  auto loaded = services.quarantine.load_inventory(branch_id, services.database_id, codec.as_str());
  if (!loaded) return std::unexpected(quarantine_service_error(std::move(loaded).error()));
  // The proof needs the token of the inventory just loaded, so the load has to come first. The
  // pair supplies both the request and the proof for the purge below.
  MORVEX_ASSIGN_OR_RETURN(
      const auto proof, purge_proof_from_maintenance_task(task.request, parts_.recovery_health, branch_id, loaded->token));
  MORVEX_ASSIGN_OR_RETURN(const LifecyclePurgeOutcome purged,
                          purge_quarantine(services.quarantine, proof.first, services.database_id, codec.as_str(),
                                           proof.second));
  return purged.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableCloseMaintenanceRunner::run_repair(const MaintenanceTask& task) {
  const DurableCloseServices& services = parts_.services;
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCodecId codec, LifecycleCodecId::create(services.codec_id));
  LifecycleQuarantineRepairScope scope;
  // Global and quarantine scopes both repair the whole family, and a branch scope limits the
  // repair to that branch. Other scopes return an error before anything is repaired.
  switch (task.request.scope.tag) {
    case Tag::Global:
    case Tag::Quarantine:
      scope = LifecycleQuarantineRepairScope::family();
      break;
    case Tag::Branch:
      scope = LifecycleQuarantineRepairScope::branch(task.request.scope.branch_id);
      break;
    default:
      return std::unexpected(LifecycleError::maintenance_task_failed("repair task scope is invalid"));
  }
  MORVEX_ASSIGN_OR_RETURN(const LifecycleQuarantineRepairOutcome repaired,
                          repair_quarantine_inner(services.quarantine, scope, services.database_id, codec.as_str()));
  return repaired.maintenance_outcome();
}

}  // namespace morvex::storage::lifecycle::durable
