// CacheMaintenance's one-step maintenance runs and the three runners
// that do the work: flush drains of frozen memtables, one compaction of a
// table level, the materialization of an inherited layer; plus the explicit
// rotation and the fixed-point compaction the storage API asks for. Each run
// happens under the runtime mutex its caller holds; readers keep reading the
// published views and see the result once the branch is republished.
#include <vector>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/compaction_drain.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"
#include "storage/lifecycle/rewrite/flush_drain.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {
namespace {

// Borrows the catalog and the ledger for one run; called by the executor on
// the caller's thread.
class CacheFlushMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  CacheFlushMaintenanceRunner(LifecycleBranchCatalog& catalog, const StorageBudgetLedger& ledger,
                              std::optional<uint32_t> data_block_bytes)
      : catalog_(catalog), ledger_(ledger), data_block_bytes_(data_block_bytes) {}

  // Works in three steps: the scope selects the branches, each branch moves its active rows into a
  // frozen memtable and drains, and the drains are merged into one outcome for the scope. Branches
  // are handled one after another, and the first error ends the task.
  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override {
    std::vector<LifecycleBranchDescriptor> selected;
    const std::vector<LifecycleBranchDescriptor> all = catalog_.list_branches(true);
    switch (task.request.scope.tag) {
      case MaintenanceTaskScope::Tag::Branch: {
        const core::BranchId wanted = task.request.scope.branch_id;
        auto found = std::find_if(all.begin(), all.end(),
                                  [&](const LifecycleBranchDescriptor& d) { return d.branch_id == wanted; });
        // A task that names a missing branch fails instead of passing as an empty flush.
        if (found == all.end()) return std::unexpected(LifecycleError::branch_not_found(wanted));
        selected.push_back(*found);
        break;
      }
      case MaintenanceTaskScope::Tag::Global:
        selected = catalog_.list_branches(false);
        break;
      default:
        return std::unexpected(LifecycleError::maintenance_task_failed("flush task must target a branch or global scope"));
    }
    // One context serves all the selected branches. No after_flush hook is set, so the drain gets
    // the flush step alone.
    const FlushStepContext context{.flush = cache_flush_step(&ledger_, data_block_bytes_), .after_flush = nullptr};
    std::vector<FlushDrainOutcome> drains;
    for (const LifecycleBranchDescriptor& descriptor : selected) {
      if (task.request.kind != MaintenanceTaskKind::Flush) {
        return std::unexpected(LifecycleError::maintenance_task_failed("maintenance task kind is not flush"));
      }
      MORVEX_ASSIGN_OR_RETURN(const FlushDrainRequest request, flush_drain_request_for_branch(descriptor.branch_id));
      MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                              catalog_.branch_state_mut(descriptor.branch_id, descriptor.generation));
      // An empty active memtable is left in place, so the rotation adds no empty frozen one. The
      // budget is asked first, because a refusal must come while the branch's active memtable is
      // still untouched; branches drained earlier in the loop stay drained.
      if (state->active().facts().row_count > 0) {
        MORVEX_TRY(budget::require_rotate_budget(ledger_, *state));
        (void)state->rotate_active();
      }
      MORVEX_ASSIGN_OR_RETURN(FlushDrainOutcome drained, flush_branch_drain_with(*state, request, context));
      drains.push_back(std::move(drained));
    }
    return flush_drain_maintenance_outcome_for_scope(drains);
  }

 private:
  LifecycleBranchCatalog& catalog_;
  const StorageBudgetLedger& ledger_;
  std::optional<uint32_t> data_block_bytes_;
};

// Deferred is one of the two statuses after which run_compaction_maintenance_task goes on to look
// for the next rewrite, so a task that has lost its purpose does not stall the remaining work.
MaintenanceOutcome no_pressure_candidate_outcome() {
  MaintenanceOutcome outcome;
  outcome.kind = MaintenanceTaskKind::Compaction;
  outcome.status = MaintenanceOutcomeStatus::Deferred;
  outcome.reason = "compaction task no longer has a pressure candidate";
  outcome.reason_class = MaintenanceReasonClass::Deferral;
  return outcome;
}

// Borrows the target branch's state for one run.
class CacheCompactionMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  CacheCompactionMaintenanceRunner(const LifecycleCompactionIoPolicy& io_policy, branch::BranchLocalState& state,
                                   StorageRuntimeBudget budget)
      : io_policy_(io_policy), state_(state), budget_(budget) {}

  // The request is worked out again from the branch as it stands now, because its tables may have
  // changed since the task was queued. An empty request means the level no longer needs the work.
  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override {
    MORVEX_ASSIGN_OR_RETURN(std::optional<LifecycleCompactionRequest> request,
                            current_compaction_request_from_maintenance_task_with_budget(task.request, state_, budget_));
    if (!request) return no_pressure_candidate_outcome();
    // The flag tells "no limit" apart from a limit of zero: an unset policy passes false and 0, a
    // limit of 4096 passes true and 4096.
    auto deferred = defer_compaction_for_resource_policy(state_, *request, io_policy_.max_bytes_per_task.has_value(),
                                                         io_policy_.max_bytes_per_task.value_or(0));
    // Three results are possible: an error fails the task, a filled optional is the deferral to
    // report, and an empty optional lets the compaction proceed.
    if (!deferred) return std::unexpected(deferred.error());
    if (deferred->has_value()) return **deferred;
    MORVEX_ASSIGN_OR_RETURN(const LifecycleCompactionOutcome compacted, compact_branch(state_, *request, budget_));
    // Reached only after a compaction that returned an outcome; deferrals and errors leave before
    // this point and are not recorded.
    record_lifecycle_compaction_outcome(compacted);
    return compacted.maintenance_outcome();
  }

 private:
  const LifecycleCompactionIoPolicy& io_policy_;
  branch::BranchLocalState& state_;
  StorageRuntimeBudget budget_;
};

// Borrows the target branch's state for one run.
class CacheMaterializationMaintenanceRunner final : public MaintenanceTaskRunner {
 public:
  explicit CacheMaterializationMaintenanceRunner(branch::BranchLocalState& state) : state_(state) {}

  // The request comes from the queued task itself, which was bound to its layer at enqueue. Unlike
  // the compaction runner, this one does not choose its work again from the branch state.
  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override {
    MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationRequest request,
                            materialization_request_from_maintenance_task(task.request));
    MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationOutcome materialized, materialize_branch(state_, request));
    return materialized.maintenance_outcome();
  }

 private:
  branch::BranchLocalState& state_;
};

// The pointer borrows from the executor's queue and must not be used after the queue changes. Both
// id and kind must match: asking for task 5 as a Compaction while it is queued as a Flush gives
// null.
const MaintenanceTask* queued_task(const LifecycleMaintenanceExecutor& executor, uint64_t task_id,
                                   MaintenanceTaskKind kind) {
  for (const MaintenanceTask& task : executor.queued()) {
    if (task.id == task_id && task.request.kind == kind) return &task;
  }
  return nullptr;
}

}  // namespace

LifecycleResult<std::optional<MaintenanceOutcome>> CacheMaintenance::run_next_flush_maintenance() {
  MORVEX_TRY(runtime_.require_open());
  // An index holds only while the queue is unchanged, so it is turned into a task id at once, and
  // the run below finds the task by that id.
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::Flush));
  if (!index) return std::nullopt;
  return run_flush_maintenance_task(runtime_.executor_.queued()[*index].id);
}

LifecycleResult<std::optional<MaintenanceOutcome>> CacheMaintenance::run_flush_maintenance_task(uint64_t task_id) {
  MORVEX_TRY(runtime_.require_open());
  // A task that is no longer queued, or is of another kind, is reported as nothing to do and not
  // as an error.
  if (queued_task(runtime_.executor_, task_id, MaintenanceTaskKind::Flush) == nullptr) return std::nullopt;
  CacheFlushMaintenanceRunner runner(runtime_.catalog_, runtime_.ledger_, runtime_.plan_.config.data_block_bytes);
  // The result is held and not unwrapped here, so that the republication below also happens when
  // the run fails.
  auto ran = runtime_.executor_.run_next_matching(runtime_.state_, runner, task_with_id(task_id));
  // A failed drain may have flushed some branches before it stopped.
  CacheViews(runtime_).republish_all_branch_snapshots();
  return ran;
}

LifecycleResult<std::optional<MaintenanceOutcome>> CacheMaintenance::run_compaction_maintenance_task(
    uint64_t task_id) {
  MORVEX_TRY(runtime_.require_open());
  const MaintenanceTask* task = queued_task(runtime_.executor_, task_id, MaintenanceTaskKind::Compaction);
  if (task == nullptr) return std::nullopt;
  if (task->request.scope.tag != MaintenanceTaskScope::Tag::TableLevel) {
    return std::unexpected(LifecycleError::maintenance_task_failed("compaction task must target a table level"));
  }
  // Branch and level are copied out because task points into the queue, which the run may change,
  // and both are needed again afterwards.
  const core::BranchId branch_id = task->request.scope.branch_id;
  const uint8_t level = task->request.scope.level;
  // Failing here or on the next step returns before the executor is called, so the task has not
  // been started.
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, runtime_.registered_generation(branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, runtime_.catalog_.branch_state_mut(branch_id, generation));
  // The runner refers to the policy inside the runtime's plan and to the branch state, so it must
  // not outlive this call. The budget is handed over as it stands now.
  CacheCompactionMaintenanceRunner runner(runtime_.plan_.config.compaction_io_policy, *state,
                                          runtime_.ledger_.budget());
  // An error from the executor returns from this line, ahead of the publication and the follow-up
  // scheduling.
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceOutcome> outcome,
                          runtime_.executor_.run_next_matching(runtime_.state_, runner, task_with_id(task_id)));
  CacheViews(runtime_).publish_branch_snapshot(branch_id);
  if (outcome) {
    // Preemption is tested first, so a preempted run puts back its own level together with a
    // flush, even if its status also reads Deferred. A clean Completed or Deferred outcome leads
    // to the best-scored rewrite of any listed branch. An outcome with another status, a health
    // finding or a source error queues nothing, which keeps a failing rewrite from feeding itself.
    if (table_rewrite_outcome_was_flush_preempted(*outcome)) {
      requeue_flush_preempted_compaction(branch_id, level);
    } else if ((outcome->status == MaintenanceOutcomeStatus::Completed ||
                outcome->status == MaintenanceOutcomeStatus::Deferred) &&
               !outcome->recovery_health && !outcome->source_error) {
      resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
    }
  }
  return outcome;
}

// Takes the same path as run_compaction_maintenance_task, but for an inherited layer: find the
// task, resolve the branch's state, run by id, publish, then look for further work. There is no
// preemption case, so no flush is queued from here.
LifecycleResult<std::optional<MaintenanceOutcome>> CacheMaintenance::run_materialization_maintenance_task(
    uint64_t task_id) {
  MORVEX_TRY(runtime_.require_open());
  const MaintenanceTask* task = queued_task(runtime_.executor_, task_id, MaintenanceTaskKind::Materialization);
  if (task == nullptr) return std::nullopt;
  if (task->request.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  const core::BranchId branch_id = task->request.scope.branch_id;
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, runtime_.registered_generation(branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, runtime_.catalog_.branch_state_mut(branch_id, generation));
  CacheMaterializationMaintenanceRunner runner(*state);
  MORVEX_ASSIGN_OR_RETURN(std::optional<MaintenanceOutcome> outcome,
                          runtime_.executor_.run_next_matching(runtime_.state_, runner, task_with_id(task_id)));
  CacheViews(runtime_).publish_branch_snapshot(branch_id);
  // Follow-up work is looked for only after a clean outcome. Materializing may alter which branch
  // scores highest, so the candidates are scored anew and not taken from the queue.
  if (outcome &&
      (outcome->status == MaintenanceOutcomeStatus::Completed || outcome->status == MaintenanceOutcomeStatus::Deferred) &&
      !outcome->recovery_health && !outcome->source_error) {
    resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
  }
  return outcome;
}

// The budget is checked against the read-only state first, and the mutable state is fetched only
// once the rotation is certain to go ahead.
LifecycleResult<void> CacheMaintenance::rotate_active_for_flush(const core::BranchId& branch_id) {
  MORVEX_TRY(runtime_.require_open());
  MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, runtime_.registered_generation(branch_id));
  auto readable = runtime_.catalog_.branch_state(branch_id);
  // The generation lookup above has already refused unregistered branches, so a miss here means
  // that registry and catalog disagree. That is a broken invariant and not an error for the
  // caller.
  MORVEX_CHECK(readable.has_value(), "a registered branch has a readable state");
  const branch::BranchLocalState& current = **readable;
  // A budget refusal is fatal only when no flush could free memory. Over budget with two frozen
  // memtables returns success without rotating, while over budget with none returns the error.
  // Refusals of another kind are passed on in both cases.
  if (auto budget = budget::require_rotate_budget(runtime_.ledger_, current); !budget) {
    // The frozen memtables' flush makes the room; the explicit flush goes on without rotating.
    if (budget.error().kind() == LifecycleError::Kind::StorageBudgetExceeded && !current.frozen().empty()) return {};
    return std::unexpected(budget.error());
  }
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, runtime_.catalog_.branch_state_mut(branch_id, generation));
  (void)state->rotate_active();
  // The rotation changes which memtable holds the rows, so the branch's view is captured again
  // before the caller starts its flush.
  CacheViews(runtime_).publish_branch_snapshot(branch_id);
  return {};
}

// Runs directly on the branch, without a queued task or the executor, and queues no follow-up
// rewrite.
LifecycleResult<LifecycleCompactionDrainOutcome> CacheMaintenance::compact_branch_tables_to_fixed_point(
    const LifecycleCompactionDrainRequest& request) {
  MORVEX_TRY(runtime_.require_open());
  std::optional<uint64_t> generation;
  // The generation comes from the catalog's own list here and not from the commit registry, so a
  // missing branch gives a plain branch_not_found. The loop does not stop at a match: if an id
  // were listed twice, the last entry would count.
  for (const LifecycleBranchDescriptor& descriptor : runtime_.catalog_.list_branches(true)) {
    if (descriptor.branch_id == request.branch_id) generation = descriptor.generation;
  }
  if (!generation) return std::unexpected(LifecycleError::branch_not_found(request.branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                          runtime_.catalog_.branch_state_mut(request.branch_id, *generation));
  const LifecycleCompactionIoPolicy& io = runtime_.plan_.config.compaction_io_policy;
  // Kept as a result until the view is published, because a drain that fails partway may already
  // have replaced some tables.
  auto drained = compact_cache_branch_to_fixed_point_with_policy(*state, request, io.max_bytes_per_task.has_value(),
                                                                 io.max_bytes_per_task.value_or(0));
  CacheViews(runtime_).publish_branch_snapshot(request.branch_id);
  return drained;
}

}  // namespace morvex::storage::lifecycle
