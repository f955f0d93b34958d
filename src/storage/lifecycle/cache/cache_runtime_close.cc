// CacheClose: the close drains run the tasks a background step left started
// and the queued tasks marked for close, each against its own branch, then the
// rest of the queue is dropped and the outcome stored.
#include <limits>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "core/saturating.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_drain.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {
namespace {

MaintenanceOutcome failed_close_outcome(MaintenanceTaskKind kind, LifecycleError error) {
  MaintenanceOutcome outcome;
  outcome.kind = kind;
  outcome.status = MaintenanceOutcomeStatus::Failed;
  outcome.source_error = std::move(error);
  return outcome;
}

// Runs the close drains' tasks. Each task runs against its own branch's
// state: a task left active for a branch other than the seeded one would
// otherwise fail every close attempt and keep the runtime from ever closing.
// A task whose branch is gone is finished as failed. Called by the executor on
// the closing thread, which holds the runtime mutex.
class CacheCloseRunner final : public MaintenanceTaskRunner {
 public:
  CacheCloseRunner(LifecycleBranchCatalog& catalog, const StorageBudgetLedger& ledger,
                   std::optional<uint32_t> data_block_bytes)
      : catalog_(catalog), ledger_(ledger), data_block_bytes_(data_block_bytes) {}

  LifecycleResult<MaintenanceOutcome> run_task(const MaintenanceTask& task) override {
    const MaintenanceTaskKind kind = task.request.kind;
    if (kind == MaintenanceTaskKind::Reserved) {
      MaintenanceOutcome outcome;
      outcome.kind = MaintenanceTaskKind::Reserved;
      outcome.status = MaintenanceOutcomeStatus::Completed;
      return outcome;
    }
    if (kind != MaintenanceTaskKind::Flush && kind != MaintenanceTaskKind::Compaction &&
        kind != MaintenanceTaskKind::Materialization) {
      return std::unexpected(
          LifecycleError::maintenance_task_failed("cache drain rejected a task kind that cache mode does not implement"));
    }
    if (kind == MaintenanceTaskKind::Flush && task.request.scope.tag != MaintenanceTaskScope::Tag::Branch) {
      return std::unexpected(LifecycleError::maintenance_task_failed("flush drain task must target a branch"));
    }
    const core::BranchId branch_id = task.request.scope.branch_id;
    const commit::CommitBranchDescriptor* registered = catalog_.registry().find(branch_id);
    if (registered == nullptr) {
      return failed_close_outcome(kind, cache::commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
    }
    auto writable = catalog_.branch_state_mut(branch_id, registered->generation);
    if (!writable) return failed_close_outcome(kind, std::move(writable).error());
    branch::BranchLocalState& state = **writable;
    switch (kind) {
      case MaintenanceTaskKind::Flush: return flush(state, branch_id);
      case MaintenanceTaskKind::Compaction: return compact(state, task);
      default: return materialize(state, task);
    }
  }

 private:
  LifecycleResult<MaintenanceOutcome> flush(branch::BranchLocalState& state, const core::BranchId& branch_id) {
    MORVEX_ASSIGN_OR_RETURN(const FlushDrainRequest request, flush_drain_request_for_branch(branch_id));
    if (state.active().facts().row_count > 0) {
      MORVEX_TRY(budget::require_rotate_budget(ledger_, state));
      (void)state.rotate_active();
    }
    const FlushStepContext context{.flush = cache_flush_step(&ledger_, data_block_bytes_), .after_flush = nullptr};
    MORVEX_ASSIGN_OR_RETURN(const FlushDrainOutcome drained, flush_branch_drain_with(state, request, context));
    return drained.maintenance_outcome();
  }

  LifecycleResult<MaintenanceOutcome> compact(branch::BranchLocalState& state, const MaintenanceTask& task) {
    const StorageRuntimeBudget budget = ledger_.budget();
    MORVEX_ASSIGN_OR_RETURN(const std::optional<LifecycleCompactionRequest> request,
                            current_compaction_request_from_maintenance_task_with_budget(task.request, state, budget));
    if (!request) {
      MaintenanceOutcome outcome;
      outcome.kind = MaintenanceTaskKind::Compaction;
      outcome.status = MaintenanceOutcomeStatus::Deferred;
      outcome.reason = "compaction task no longer has a pressure candidate";
      outcome.reason_class = MaintenanceReasonClass::Deferral;
      return outcome;
    }
    MORVEX_ASSIGN_OR_RETURN(const LifecycleCompactionOutcome compacted, compact_branch(state, *request, budget));
    record_lifecycle_compaction_outcome(compacted);
    return compacted.maintenance_outcome();
  }

  LifecycleResult<MaintenanceOutcome> materialize(branch::BranchLocalState& state, const MaintenanceTask& task) {
    MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationRequest request,
                            materialization_request_from_maintenance_task(task.request));
    MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationOutcome materialized, materialize_branch(state, request));
    return materialized.maintenance_outcome();
  }

  LifecycleBranchCatalog& catalog_;
  const StorageBudgetLedger& ledger_;
  std::optional<uint32_t> data_block_bytes_;
};

}  // namespace

LifecycleResult<LifecycleCloseOutcome> CacheClose::close() {
  switch (runtime_.state_.state()) {
    case LifecycleState::Created:
    case LifecycleState::Opening:
    case LifecycleState::Recovering:
      return std::unexpected(LifecycleError::invalid_lifecycle_state("cache runtime is not open for close"));
    case LifecycleState::Closed:
      MORVEX_TRY(runtime_.state_.transition(LifecycleEvent::retry_close()));
      return repeated_close_outcome(runtime_.close_outcome_);
    case LifecycleState::Open:
      MORVEX_TRY(runtime_.state_.transition(LifecycleEvent::close()));
      break;
    case LifecycleState::Closing:
    case LifecycleState::Failed:
      // Failed is never reached by this runtime; the machine refuses what it must.
      MORVEX_TRY(runtime_.state_.transition(runtime_.state_.state() == LifecycleState::Closing
                                                ? LifecycleEvent::retry_close()
                                                : LifecycleEvent::close()));
      break;
  }
  MORVEX_ASSIGN_OR_RETURN(const uint64_t drained, drain_cache_required_tasks());
  return finish_cache_close(drained);
}

LifecycleResult<uint64_t> CacheClose::drain_cache_required_tasks() {
  // Each task is run against its own branch, so the seeded branch need not
  // be live: a database whose seeded branch was deleted still closes.
  CacheCloseRunner runner(runtime_.catalog_, runtime_.ledger_, runtime_.plan_.config.data_block_bytes);
  uint64_t drained = 0;
  for (;;) {
    MORVEX_ASSIGN_OR_RETURN(const std::optional<MaintenanceOutcome> finished,
                            runtime_.executor_.drain_active_for_close(runtime_.state_, runner));
    if (!finished) break;
    drained = core::saturating_add(drained, 1);
  }
  MORVEX_ASSIGN_OR_RETURN(const MaintenanceDrainOutcome close_drained,
                          runtime_.executor_.drain_for_close(runtime_.state_, runner));
  // Close drains may have changed branches that readers still see until the runtime is dropped.
  if (drained > 0 || close_drained.drained > 0) CacheViews(runtime_).republish_all_branch_snapshots();
  return core::saturating_add(drained, close_drained.drained);
}

LifecycleResult<LifecycleCloseOutcome> CacheClose::finish_cache_close(uint64_t drained_tasks) {
  MORVEX_TRY(runtime_.state_.require(LifecycleState::Closing));
  const uint64_t dropped = runtime_.executor_.discard_undrained_for_close();
  MORVEX_TRY(runtime_.state_.transition(LifecycleEvent::finish_close()));
  runtime_.close_outcome_ = cache_close_outcome(core::saturating_add(drained_tasks, dropped));
  return *runtime_.close_outcome_;
}

const std::optional<LifecycleCloseOutcome>& CacheClose::close_outcome() const { return runtime_.close_outcome_; }

}  // namespace morvex::storage::lifecycle
