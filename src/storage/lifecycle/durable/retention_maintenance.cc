// The retention runner, its outcome merges, and DurableReclaim's inline retention run.
#include "storage/lifecycle/durable/retention_maintenance.h"

#include <optional>
#include <utility>

#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/table_retention.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/reclaim/table_reachability.h"
#include "storage/service/database_manifest.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using ScopeTag = MaintenanceTaskScope::Tag;

// Healthy and the mildest degradation let retention look at storage afresh;
// anything worse rests on the facts recorded at open.
bool fresh_look_allowed(const RecoveryHealth& health) {
  // The level is tested for equality, so a degraded health at another level, or a tag other than
  // these two, returns false and sends run_task down the branch that uses the recorded facts.
  return health.is_healthy() ||
         (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() == 2);
}

// The same test serves twice in run_next_retention_maintenance, first to look for a queued task
// and then to pick the one to run. It must accept only kinds that run_task handles, because
// run_task answers other kinds with an error.
bool is_retention_kind(const MaintenanceTask& task) {
  return task.request.kind == MaintenanceTaskKind::SnapshotPruning ||
         task.request.kind == MaintenanceTaskKind::Retention;
}

LifecycleResult<LifecycleSnapshotPruningOutcome> prune(const service::SnapshotService& snapshots,
                                                       const LifecycleRetentionProof& proof, uint64_t live) {
  // run_task turns an absent live id into 1, so zero arrives here only when the task itself
  // carries it. It is refused before a request is built or a snapshot touched.
  if (live == 0) {
    return std::unexpected(LifecycleError::invalid_config("live_snapshot_id", "live snapshot id must be nonzero"));
  }
  MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningRequest request,
                          LifecycleSnapshotPruningRequest::create(proof, live));
  return prune_snapshots_with_proof(snapshots, request);
}

void append_object_notes(std::vector<std::string>& notes, const LifecycleRetentionOutcome& outcome) {
  for (const LifecycleRetentionDecisionRecord& record : outcome.decisions) {
    // Records without an object add no name, so the list can be shorter than the decisions.
    if (record.object) notes.push_back(record.object->text());
  }
}

}  // namespace

MaintenanceOutcome append_released_table_names(MaintenanceOutcome outcome, const TakenReleasePlans& plans) {
  // Without plans the outcome passes through unchanged, including its object_count, which is not
  // recomputed here.
  if (plans.empty()) return outcome;
  for (const branch::BranchReleasePlan& plan : plans) {
    for (const std::string& name : plan.releasable_tables()) {
      outcome.objects.push_back(std::string(kReleaseNotePrefix) + name);
    }
  }
  // Counted again from the whole list: an outcome with 3 objects and one plan releasing 2 tables
  // ends with 5.
  outcome.object_count = outcome.objects.size();
  return outcome;
}

// Folds the three results of a global run into one outcome. object_count covers the names from all
// three, while unit_count covers pruned snapshots only: 2 snapshot names, 1 delegated name and 3
// table names give 6 objects, and unit_count stays at the size of the pruned list.
MaintenanceOutcome global_retention_maintenance_outcome(const LifecycleSnapshotPruningOutcome& pruning,
                                                        const LifecycleRetentionOutcome& delegated,
                                                        const LifecycleRetentionOutcome& table_objects) {
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(MaintenanceTaskKind::Retention);
  outcome.objects = pruning.snapshot_object_names();
  append_object_notes(outcome.objects, delegated);
  append_object_notes(outcome.objects, table_objects);
  outcome.object_count = outcome.objects.size();
  outcome.unit_count = pruning.pruned.size();
  // The first health present wins, in the order pruning, delegated, table objects. The healths are
  // not compared by severity.
  if (pruning.recovery_health) {
    outcome = std::move(outcome).with_recovery_health(*pruning.recovery_health);
  } else if (delegated.recovery_health) {
    outcome = std::move(outcome).with_recovery_health(*delegated.recovery_health);
  } else if (table_objects.recovery_health) {
    outcome = std::move(outcome).with_recovery_health(*table_objects.recovery_health);
  }
  const bool blocked = pruning.status != LifecycleSnapshotPruningStatus::Completed ||
                       delegated.status != LifecycleRetentionStatus::Proven ||
                       table_objects.status != LifecycleRetentionStatus::Proven;
  // One unproven part defers the whole outcome as retryable. The names and counts gathered above
  // stay in it, so a deferred outcome can still report snapshots that were pruned.
  if (blocked) {
    outcome.status = MaintenanceOutcomeStatus::Deferred;
    outcome.reason = kRetentionProofIncompleteReason;
    outcome.reason_class = MaintenanceReasonClass::Deferral;
    outcome.unfinished_count = 1;
    outcome.blocked = true;
    outcome.retryable = true;
  }
  return outcome;
}

// Splits the pending plans into those the scope covers, which are returned, and the rest, which
// stay pending. A global scope takes all of them; with plans for branches A and B, a table-object
// scope for A takes A's and keeps B's.
LifecycleResult<TakenReleasePlans> DurableRetentionMaintenanceRunner::take_release_plans(
    const LifecycleRetentionScope& scope) {
  TakenReleasePlans taken;
  std::vector<branch::BranchReleasePlan> kept;
  for (branch::BranchReleasePlan& plan : branch_parts_.pending_release_plans) {
    const bool covered = scope.tag == LifecycleRetentionScope::Tag::Global || plan.branch_id() == scope.branch_id;
    (covered ? taken : kept).push_back(std::move(plan));
  }
  // The loop moved every plan out of the old vector, so it must be replaced even when nothing was
  // taken. It is also replaced before the republish, which is handed the same branch_parts_.
  branch_parts_.pending_release_plans = std::move(kept);
  // Taken plans are not put back when the republish fails: the manifest
  // published earlier still names them, and the next open owes them again.
  if (!taken.empty()) MORVEX_TRY(publish_pending_releases(branch_parts_));
  return taken;
}

LifecycleResult<LifecycleRetentionOutcome> DurableRetentionMaintenanceRunner::table_object_outcome(
    const core::BranchId& branch_id) const {
  MORVEX_ASSIGN_OR_RETURN(LifecycleTableObjectRetentionRequest request,
                          table_object_retention_request(services_, branch_id, recovery_health_));
  // The request is built without the runner's pins, so they have to be added before the sweep runs
  // on it.
  request.protected_objects = pinned_;
  // Moved straight out of the result: a local copy of the outcome gives g++ 12
  // an optional it wrongly deems uninitialized.
  auto swept = table_object_retention_outcome(request);
  if (!swept) return std::unexpected(std::move(swept).error());
  return std::move(swept->retention);
}

LifecycleResult<MaintenanceOutcome> DurableRetentionMaintenanceRunner::run_task(const MaintenanceTask& task) {
  const uint64_t live = task.request.live_snapshot_id.value_or(1);
  LifecycleRetentionScope scope;
  if (task.request.kind == MaintenanceTaskKind::Retention) {
    // A branch task covers that branch's table objects, and a retention scope means the global
    // run. Other scopes fail here, before a release plan is taken.
    if (task.request.scope.tag == ScopeTag::Branch) {
      scope = LifecycleRetentionScope::table_objects(task.request.scope.branch_id);
    } else if (task.request.scope.tag == ScopeTag::Retention) {
      scope = LifecycleRetentionScope::global();
    } else {
      return std::unexpected(LifecycleError::maintenance_task_failed(kRetentionScopeInvalid));
    }
  } else if (task.request.kind == MaintenanceTaskKind::SnapshotPruning) {
    scope = LifecycleRetentionScope::snapshot_objects();
  } else {
    return std::unexpected(LifecycleError::maintenance_task_failed(kRetentionRequiresRetentionTask));
  }

  TakenReleasePlans taken;
  // A snapshot pruning task skips this, so the pending release plans stay as they were.
  if (task.request.kind == MaintenanceTaskKind::Retention) {
    MORVEX_ASSIGN_OR_RETURN(taken, take_release_plans(scope));
  }

  // A branch task ends here whatever the recovery health is; the health reaches the decision
  // through the request that table_object_outcome builds. The live snapshot id plays no part.
  if (scope.tag == LifecycleRetentionScope::Tag::TableObjects) {
    MORVEX_ASSIGN_OR_RETURN(const LifecycleRetentionOutcome decided, table_object_outcome(scope.branch_id));
    return append_released_table_names(decided.maintenance_outcome(), taken);
  }

  const LifecycleRetentionRequest request{.keep_latest_snapshots = live, .scope = scope};
  const bool pruning_only = scope.tag == LifecycleRetentionScope::Tag::SnapshotObjects;

  if (!fresh_look_allowed(recovery_health_)) {
    // Nothing is read from storage: the proof rests on the facts of the open.
    const LifecycleDurableAssemblyFacts& facts = services_.facts;
    const LifecycleRetentionProof proof =
        build_retention_proof_from_facts(request, facts.snapshot_id, facts.snapshot_watermark,
                                         facts.flushed_through_commit_id, recovery_health_);
    if (pruning_only) {
      MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningOutcome pruned, prune(services_.snapshots, proof, live));
      return pruned.maintenance_outcome();
    }
    // A global task on this path neither calls prune nor sweeps table objects; it reports what the
    // scope and the proof yield, plus the released names.
    return append_released_table_names(retention_outcome_for_scope(request, proof, {}).maintenance_outcome(), taken);
  }

  auto loaded = services_.database_manifests.load_current();
  if (!loaded) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "manifest service failed",
                                                            std::move(loaded).error()));
  }
  // The listing proves the snapshot family readable before anything is pruned.
  if (auto listed = services_.snapshots.list_snapshots(); !listed) {
    return std::unexpected(LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "snapshot service failed",
                                                            std::move(listed).error()));
  }
  // A load can succeed and still hold no manifest. That case goes on to the proof as a null
  // pointer, while a failed load has already ended the task.
  const service::DatabaseManifest* manifest = loaded->has_value() ? &**loaded : nullptr;
  const LifecycleRetentionProof proof = build_retention_proof(request, manifest, recovery_health_);
  MORVEX_ASSIGN_OR_RETURN(const LifecycleSnapshotPruningOutcome pruned, prune(services_.snapshots, proof, live));
  if (pruning_only) return pruned.maintenance_outcome();
  const LifecycleRetentionOutcome delegated = retention_outcome_for_delegated_families(proof);
  // The sweep of a global run looks at the seeded branch only, although the plans taken above may
  // belong to any branch.
  MORVEX_ASSIGN_OR_RETURN(const LifecycleRetentionOutcome tables, table_object_outcome(seed_branch_id_));
  return append_released_table_names(global_retention_maintenance_outcome(pruned, delegated, tables), taken);
}

LifecycleResult<std::optional<MaintenanceOutcome>> DurableReclaim::run_next_retention_maintenance() {
  // With no matching task queued the result is an empty optional, not an error, and the pinned
  // tables are not gathered.
  if (!runtime_.executor_.next_task_index(is_retention_kind)) return std::optional<MaintenanceOutcome>();
  DurableRetentionMaintenanceRunner runner(reclaim_pinned_table_objects(), runtime_.branches_.recovery_health,
                                           runtime_.services_, runtime_.seed_branch_id_, runtime_.branches_);
  LifecycleResult<std::optional<MaintenanceOutcome>> ran =
      runtime_.executor_.run_next_matching(runtime_.branches_.lifecycle, runner, is_retention_kind);
  // Both layers are checked: the run may have failed, or succeeded without an outcome.
  if (ran.has_value() && ran->has_value()) {
    const MaintenanceOutcome& outcome = **ran;
    // Recorded for deferred outcomes too, and before the follow-up task is queued.
    DurableMaintenanceQueue(runtime_).record_recovery_health(outcome.recovery_health);
    // Pruning tasks and unfinished retention runs queue no quarantine task.
    if (outcome.kind == MaintenanceTaskKind::Retention && outcome.is_completed()) {
      // A queue that refuses leaves the objects for the next retention task.
      (void)DurableMaintenanceQueue(runtime_).enqueue_maintenance(MaintenanceTaskRequest::quarantine());
    }
  }
  return ran;
}

}  // namespace morvex::storage::lifecycle::durable
