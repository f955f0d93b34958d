// The durable runtime's one-go flush, compaction and materialization runners
// and the helpers they share.
#include "storage/lifecycle/durable/maintenance_runners.h"

#include <algorithm>

#include "storage/branch/branch_compaction_pruning_fingerprint.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/durable/branch_publication.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"
#include "storage/lifecycle/rewrite/flush_drain.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/rewrite/materialization_request.h"
#include "storage/lifecycle/rewrite/rewrite_install.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

namespace morvex::storage::lifecycle::durable {

namespace {

using format::table_manifest::TableManifestTableProvenance;

// Runs one flush, compaction or materialization task against branch state and reports it as a
// MaintenanceOutcome. The flush runner walks the branches in the task's scope, rotates and drains
// each, and publishes the table manifest from a callback inside the drain. The other two runners
// turn the task into a request for their one branch and pass it to a single manifest-backed call.
// The same ledger goes to the budget checks and the table writes. Work that cannot go ahead now
// comes back as a deferred outcome, while an error result ends the task. The pruning proof built
// here is of the kind the compaction runner takes at construction.
format::table::TableBlockCodec data_block_codec(const DurableTableWriteSettings& settings) {
  return settings.compress_data_blocks ? format::table::TableBlockCodec::Zstd : format::table::TableBlockCodec::None;
}

// Checked for each branch before anything is rotated. The descriptors were chosen from the same
// scope, so this guards the agreement between that list and the task: a global scope admits any
// branch, a branch scope only its own id.
LifecycleResult<void> check_flush_descriptor_scope(const MaintenanceTaskScope& scope, const core::BranchId& branch_id) {
  switch (scope.tag) {
    case MaintenanceTaskScope::Tag::Global:
      return {};
    case MaintenanceTaskScope::Tag::Branch:
      if (scope.branch_id == branch_id) return {};
      return std::unexpected(LifecycleError::maintenance_task_failed("flush drain branch id must match task scope"));
    default:
      return std::unexpected(
          LifecycleError::maintenance_task_failed("flush drain task must target a branch or global scope"));
  }
}

// A flush task that drained nothing because every rotation was refused: the
// refusal travels as the source so the caller sees why.
MaintenanceOutcome deferred_by_refusal(MaintenanceTaskKind kind, LifecycleError refusal) {
  MaintenanceOutcome outcome;
  outcome.kind = kind;
  outcome.status = MaintenanceOutcomeStatus::Deferred;
  outcome.source_error = std::move(refusal);
  // The task counts as one that is still unfinished, so the counts agree with the Deferred status.
  outcome.task_count = 1;
  outcome.unfinished_count = 1;
  return outcome;
}

// The branch's pruning checks take 1 as the healthy recovery-health fact.
constexpr uint8_t kHealthyProofRecoveryHealth = 1;

// The compaction request is worked out from the branch as it is when the task runs, and by then
// the pressure may have gone. That is an ordinary deferral, not an error.
MaintenanceOutcome no_pressure_candidate_outcome() {
  return MaintenanceOutcome::deferred(MaintenanceTaskKind::Compaction,
                                      "compaction task no longer has a pressure candidate");
}

}  // namespace

bool coverage_admits(const branch::BranchTimestampCoverage& coverage, core::Timestamp floor_timestamp) {
  switch (coverage.kind()) {
    case branch::BranchTimestampCoverage::Kind::Unknown:
      return false;
    case branch::BranchTimestampCoverage::Kind::CompleteFromBirth:
      return true;
    case branch::BranchTimestampCoverage::Kind::RetainedFrom:
      // With history retained from timestamp 100, a floor of 100 or 120 is admitted and a floor of
      // 90 is not. A missing timestamp counts as not covered.
      return coverage.retained_from_timestamp().has_value() && *coverage.retained_from_timestamp() <= floor_timestamp;
  }
  // Reached only for a kind outside the cases above. Answering false makes the proof builder give
  // no proof, so no row versions are dropped on an unknown coverage.
  return false;
}

LifecycleResult<std::vector<LifecycleBranchDescriptor>> flush_branch_descriptors_for_scope(
    const LifecycleBranchCatalog& catalog, const MaintenanceTaskScope& scope) {
  switch (scope.tag) {
    case MaintenanceTaskScope::Tag::Global:
      return catalog.list_branches(false);
    case MaintenanceTaskScope::Tag::Branch: {
      for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
        // A list of one lets the flush runner use the same loop for both scopes. An unlisted
        // branch is an error, whereas a global scope with no branches gives an empty list.
        if (descriptor.branch_id == scope.branch_id) return std::vector<LifecycleBranchDescriptor>{descriptor};
      }
      return std::unexpected(LifecycleError::branch_not_found(scope.branch_id));
    }
    default:
      return std::unexpected(LifecycleError::maintenance_task_failed("flush task must target a branch or global scope"));
  }
}

LifecycleResult<void> publish_table_manifest_after_flush(const branch::BranchLocalState& state,
                                                         const service::TableManifestService& manifests,
                                                         LifecycleDurableTableCatalog& table_catalog,
                                                         const StorageBudgetLedger& ledger,
                                                         const FlushFrozenOutcome& flushed) {
  // Without an install report or tables there is nothing to add to the manifest, so this succeeds
  // without publishing.
  if (!flushed.install_report || flushed.tables.empty()) return {};
  bool recorded = false;
  for (const FlushOutcomeTable& table : flushed.tables) {
    // Only tables written as objects have a manifest provenance.
    if (!table.object || !table.object_facts) continue;
    MORVEX_TRY(table_catalog.record_table_with_provenance(table.table_identity, *table.object_facts,
                                                          TableManifestTableProvenance::flushed()));
    recorded = true;
  }
  if (!recorded) return {};
  // One publish covers all tables of the flush: three recorded tables cost one manifest, not
  // three. Recording comes first because the publish works from the same table catalog.
  MORVEX_TRY(publish_table_manifest_for_branch_with_budget(state, manifests, table_catalog, &ledger));
  return {};
}

LifecycleResult<MaintenanceTaskRequest> bind_materialization_request_in_catalog(LifecycleBranchCatalog& catalog,
                                                                                MaintenanceTaskRequest request) {
  // This test has to come before the scope check, because other kinds of task may have any scope.
  // A request that already carries a binding also passes through, so its layer is not bound a
  // second time.
  if (request.kind != MaintenanceTaskKind::Materialization || request.materialization_binding) return request;
  if (request.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  const core::BranchId branch_id = request.scope.branch_id;
  const commit::CommitBranchDescriptor* registered = catalog.registry().find(branch_id);
  if (registered == nullptr) {
    return std::unexpected(LifecycleError::commit_runtime_failed(commit::CommitRuntimeError::branch_not_found(branch_id)));
  }
  // The generation comes from the commit registry and not from the request, so the state is looked
  // up for the branch as it is registered now.
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, catalog.branch_state_mut(branch_id, registered->generation));
  return bind_materialization_task_for_enqueue(*state, std::move(request));
}

std::optional<branch::BranchCompactionPruningProof> build_version_pruning_for_compaction(
    const DurableBranchParts& parts, const core::BranchId& branch_id) {
  // Every failed condition from here on returns no proof instead of an error, as a compaction can
  // still run without one and keep all rows.
  const std::optional<uint64_t> window = parts.config.retained_history_versions;
  if (!window) return std::nullopt;
  if (!parts.recovery_health.is_healthy()) return std::nullopt;
  if (!branch_tables_unshared_with_other_branches(parts, branch_id)) return std::nullopt;
  auto readable = parts.catalog.branch_state(branch_id);
  if (!readable) return std::nullopt;
  const branch::BranchLocalState& state = **readable;
  if (!state.inherited().empty()) return std::nullopt;
  const std::optional<core::CommitVersion> visible = state.max_commit_version();
  // Guards the unsigned subtraction below. With a window of 20, visible version 120 gives floor
  // 100; version 20 would give floor 0, and version 19 would wrap round to a huge floor.
  if (!visible || visible->get() <= *window) return std::nullopt;
  const uint64_t floor = visible->get() - *window;
  if (!state.timeline()) return std::nullopt;
  // The window counts versions but coverage is held in timestamps, so the timeline translates the
  // floor version before the two are compared.
  const TimelineVersionAnswer answer = state.timeline()->timestamp_for_version(core::CommitVersion(floor), std::nullopt);
  if (answer.kind != TimelineVersionAnswerKind::Found || !answer.commit_timestamp) return std::nullopt;
  const core::Timestamp floor_timestamp = *answer.commit_timestamp;
  if (!coverage_admits(state.history().timestamp_coverage(), floor_timestamp)) return std::nullopt;

  branch::BranchCompactionPruningProof proof;
  proof.branch_id = branch_id;
  proof.retained_timestamp_floor = floor_timestamp.get();
  // Taken from the same state that gave the floor and the visible version, so all the facts in the
  // proof describe one state.
  proof.branch_state_fingerprint = branch::branch_pruning_fingerprint(state);
  proof.retained_version_floor = floor;
  proof.visible_version = visible->get();
  // A proof made here is fresh by construction: the first epoch of both.
  proof.proof_epoch = 1;
  proof.recovery_health_epoch = 1;
  // Each step takes over the proof and may refuse it, which ends in no proof. The three claims
  // rest on checks made above: no inherited layers, tables not shared with other branches, and
  // healthy recovery.
  auto no_layers = branch::BranchCompactionPruningProof::with_no_readable_inherited_layers(std::move(proof));
  if (!no_layers) return std::nullopt;
  auto unshared = branch::BranchCompactionPruningProof::with_candidate_tables_not_shared(std::move(*no_layers));
  if (!unshared) return std::nullopt;
  auto healthy = branch::BranchCompactionPruningProof::with_recovery_health(std::move(*unshared), kHealthyProofRecoveryHealth);
  if (!healthy) return std::nullopt;
  return std::move(*healthy);
}

LifecycleResult<MaintenanceOutcome> DurableFlushMaintenanceRunner::run_task(const MaintenanceTask& task) {
  MORVEX_ASSIGN_OR_RETURN(const std::vector<LifecycleBranchDescriptor> descriptors,
                          flush_branch_descriptors_for_scope(catalog_, task.request.scope));
  // The scope is resolved first, so a task with both a wrong scope and a wrong kind reports the
  // scope. The kind is compared only when there is a branch to flush.
  if (!descriptors.empty() && task.request.kind != MaintenanceTaskKind::Flush) {
    return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is not flush"));
  }
  const FlushStepContext context{
      .flush = durable_flush_step(objects_, objects_, &ledger_, settings_.data_block_bytes, data_block_codec(settings_)),
      .after_flush = [this](branch::BranchLocalState& state, const FlushFrozenOutcome& flushed,
                            MaintenanceOutcome converted) -> LifecycleResult<MaintenanceOutcome> {
        auto published = publish_table_manifest_after_flush(state, manifests_, table_catalog_, ledger_, flushed);
        // The flush itself has already happened when the manifest publish fails, so the failure is
        // attached to its outcome as manifest debt and is not returned as an error.
        if (!published) return table_manifest_debt_outcome(std::move(converted), published.error());
        return converted;
      }};

  std::optional<LifecycleError> kept_refusal;
  std::vector<FlushDrainOutcome> drains;
  for (const LifecycleBranchDescriptor& descriptor : descriptors) {
    MORVEX_TRY(check_flush_descriptor_scope(task.request.scope, descriptor.branch_id));
    MORVEX_ASSIGN_OR_RETURN(const FlushDrainRequest request, flush_drain_request_for_branch(descriptor.branch_id));
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                            catalog_.branch_state_mut(descriptor.branch_id, descriptor.generation));
    // Rotation needs budget room. When the budget is exceeded but frozen memtables exist, the
    // branch goes on to the drain without rotating, since flushing them is what can free the room.
    // Any other refusal skips the branch.
    if (auto room = budget::require_rotate_budget(ledger_, *state); room) {
      (void)state->rotate_active();
    } else if (!(room.error().kind() == LifecycleError::Kind::StorageBudgetExceeded && !state->frozen().empty())) {
      // Nothing this branch holds frozen would free the room: skip it.
      if (!kept_refusal) kept_refusal = room.error();
      continue;
    }
    // An error from the drain ends the whole task, unlike a refused rotation, which passes over
    // one branch and lets the later ones run.
    MORVEX_ASSIGN_OR_RETURN(FlushDrainOutcome drained, flush_branch_drain_with(*state, request, context));
    drains.push_back(std::move(drained));
  }
  // A refusal is reported only when no branch drained. If two of three branches are refused and
  // one drains, the outcome describes that one drain. An empty branch list also ends here, with no
  // drains and no refusal.
  if (!drains.empty() || !kept_refusal) return flush_drain_maintenance_outcome_for_scope(drains);
  return deferred_by_refusal(task.request.kind, std::move(*kept_refusal));
}

LifecycleResult<MaintenanceOutcome> DurableCompactionMaintenanceRunner::run_task(const MaintenanceTask& task) {
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<LifecycleCompactionRequest> request,
      current_compaction_request_from_maintenance_task_with_budget(task.request, state_, ledger_.budget()));
  if (!request) return no_pressure_candidate_outcome();
  if (pruning_proof_) {
    // The branch refuses a proof on a keep-all request: a proof is carried
    // only to prune.
    request->pruning_proof = std::move(*pruning_proof_);
    request->prune_rows = true;
    // Moving the value out does not empty the optional, so without the reset holds_pruning_proof
    // would stay true and a second run would carry a moved-from proof. The proof is spent even if
    // the policy below defers this task.
    pruning_proof_.reset();
  }
  request->data_block_bytes = settings_.data_block_bytes;
  request->compress_data_blocks = settings_.compress_data_blocks;
  // Whether a limit is set is passed apart from its value, so a limit of zero bytes stays distinct
  // from no limit, which also passes zero.
  auto deferred = defer_compaction_for_resource_policy(state_, *request, io_policy_.max_bytes_per_task.has_value(),
                                                       io_policy_.max_bytes_per_task.value_or(0));
  if (!deferred) return std::unexpected(deferred.error());
  // Three results are possible: an error, a deferral that is returned as the task's outcome, or an
  // empty optional, which lets the compaction go ahead.
  if (deferred->has_value()) return **deferred;
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCompactionOutcome compacted,
                          compact_durable_branch_manifest_backed(state_, objects_, manifests_, table_catalog_,
                                                                 *request, &ledger_, in_flight_sweep_objects_));
  // Reached only after a successful compaction, so deferred and failed tasks are not recorded
  // here.
  record_lifecycle_compaction_outcome(compacted);
  return compacted.maintenance_outcome();
}

LifecycleResult<MaintenanceOutcome> DurableMaterializationMaintenanceRunner::run_task(const MaintenanceTask& task) {
  // The request is built from the task alone, without the branch state, because the inherited
  // layer was bound when the task was queued. Unlike compaction, there is no pressure candidate to
  // look for and no resource policy that could defer the work.
  MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationRequest request,
                          materialization_request_from_maintenance_task(task.request));
  MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationOutcome materialized,
                          materialize_durable_branch_manifest_backed(state_, objects_, manifests_, table_catalog_,
                                                                     request, &ledger_, in_flight_sweep_objects_));
  return materialized.maintenance_outcome();
}

}  // namespace morvex::storage::lifecycle::durable
