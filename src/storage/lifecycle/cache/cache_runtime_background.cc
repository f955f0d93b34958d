// CacheMaintenance's background steps, in three phases. The start
// (under the runtime mutex) starts a queued task in the executor and captures
// a private clone of its branch; the build (cache_background_step.cc) runs
// with the mutex released; the finish (under the mutex) installs the output
// into the branch as it is by then. Whatever changed meanwhile (a commit that
// flushed the same memtable inline, a compaction that replaced an input, a
// deleted branch) makes the install refuse, and the task ends as a stale
// deferral whose follow-ups queue fresh work.
#include <chrono>

#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/rewrite/compaction_resource_policy.h"
#include "storage/lifecycle/rewrite/materialization_request.h"

namespace morvex::storage::lifecycle {
namespace {

// Ends a compaction whose level stopped calling for work between queueing and start. It is a
// deferral and not a failure, so the task can be finished normally without an error as source.
MaintenanceOutcome compaction_without_candidate_outcome() {
  MaintenanceOutcome outcome;
  outcome.kind = MaintenanceTaskKind::Compaction;
  outcome.status = MaintenanceOutcomeStatus::Deferred;
  outcome.reason = "compaction task no longer has a pressure candidate";
  outcome.reason_class = MaintenanceReasonClass::Deferral;
  return outcome;
}

// Decides whether a finished rewrite is followed by a search for the next one. Failed outcomes,
// and those carrying recovery health or a source error, are left out, so a rewrite that keeps
// failing does not queue itself again from here.
bool asks_for_resubmission(const MaintenanceOutcome& outcome) {
  return (outcome.status == MaintenanceOutcomeStatus::Completed ||
          outcome.status == MaintenanceOutcomeStatus::Deferred) &&
         !outcome.recovery_health && !outcome.source_error;
}

}  // namespace

// Picks the next queued flush, starts it, freezes the active memtable if it has rows and hands out
// a clone to build from. Once the task is started, each path out of here either finishes it or
// returns a build that carries it to the finish phase.
LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>>
CacheMaintenance::start_next_background_flush_maintenance() {
  MORVEX_TRY(runtime_.require_open());
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(MaintenanceTaskKind::Flush));
  if (!index) return std::nullopt;
  const MaintenanceTask candidate = runtime_.executor_.queued()[*index];
  // A global flush stays queued for the one-step flush run.
  if (candidate.request.scope.tag != MaintenanceTaskScope::Tag::Branch) return std::nullopt;
  // Started by id rather than by kind, so the task that starts is the one whose scope was just
  // checked.
  MORVEX_ASSIGN_OR_RETURN(const std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.state_, task_with_id(candidate.id)));
  if (!started) return std::nullopt;
  const MaintenanceTask& task = *started;
  const core::BranchId branch_id = task.request.scope.branch_id;

  // Turns an error into a finished task: the caller receives a completed step holding the failure
  // outcome, not an error. An error comes back only when the executor cannot finish the task.
  auto finish_now = [&](LifecycleError error) -> LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> {
    auto finished =
        runtime_.executor_.finish_started(task, background_start_failure_outcome(task.request.kind, std::move(error)));
    if (!finished) return std::unexpected(std::move(finished).error());
    return CacheBackgroundMaintenanceStep::completed(std::move(*finished));
  };

  auto drain = flush_drain_request_for_branch(branch_id);
  if (!drain) {
    // Ended here rather than left active, where it would hold the flush lane
    // until close; the error still reaches the caller.
    (void)finish_now(drain.error());
    return std::unexpected(drain.error());
  }
  auto request = drain->flush_request(task.id);
  if (!request) {
    (void)finish_now(request.error());
    return std::unexpected(request.error());
  }
  // The generation is looked up now, not taken from the task, because the branch may have been
  // deleted since the task was queued. From here on a failure is an outcome of the task, unlike
  // the two request errors above, which also reach the caller.
  auto generation = runtime_.registered_generation(branch_id);
  if (!generation) return finish_now(generation.error());
  auto state = runtime_.catalog_.branch_state_mut(branch_id, *generation);
  if (!state) return finish_now(state.error());
  branch::BranchLocalState& live = **state;
  // An active memtable without rows is not rotated; the build then works from what was frozen
  // already. With 5 rows in it and 2 memtables frozen, the rotation leaves 3 frozen ones for the
  // clone.
  if (live.memtables().active_row_count() > 0) {
    // The budget is asked before the rotation, so a refusal leaves the memtable active and the
    // published view valid.
    if (auto budget = budget::require_rotate_budget(runtime_.ledger_, live); !budget) return finish_now(budget.error());
    (void)live.rotate_active();
    // The published view names the memtable that just froze, not the new
    // active one: without a new view, readers would miss every commit made
    // before the finish republishes.
    CacheViews(runtime_).publish_branch_snapshot(branch_id);
  }
  // The clone is taken after the rotation, so it includes the memtable that just froze. The build
  // reads the clone because commits go on changing the live state once the mutex is released.
  return CacheBackgroundMaintenanceStep::build(CacheBackgroundMaintenanceBuild{CacheBackgroundFlushBuild{
      .task = task,
      .request = std::move(*request),
      .state = live.clone(),
      .ledger = runtime_.ledger_,
      .data_block_bytes = runtime_.plan_.config.data_block_bytes,
      .branch_id = branch_id,
  }});
}

LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>>
CacheMaintenance::start_next_background_table_rewrite_maintenance() {
  MORVEX_TRY(runtime_.require_open());
  const std::optional<MaintenanceTask> candidate = next_scored_table_rewrite_task();
  if (!candidate) return std::nullopt;
  const MaintenanceTaskKind kind = candidate->request.kind;
  // The code below relies on this: whatever is not a compaction is handled as a materialization.
  MORVEX_CHECK(kind == MaintenanceTaskKind::Compaction || kind == MaintenanceTaskKind::Materialization,
               "the table rewrite choice returns compactions and materializations only");
  // Both scope tests come before the start, so an error returned here leaves no started task
  // behind. Later steps read the level or the inherited layer from the scope without testing the
  // tag again.
  if (kind == MaintenanceTaskKind::Compaction &&
      candidate->request.scope.tag != MaintenanceTaskScope::Tag::TableLevel) {
    return std::unexpected(LifecycleError::maintenance_task_failed("compaction task must target a table level"));
  }
  if (kind == MaintenanceTaskKind::Materialization &&
      candidate->request.scope.tag != MaintenanceTaskScope::Tag::InheritedLayer) {
    return std::unexpected(
        LifecycleError::maintenance_task_failed("materialization task must target an inherited layer"));
  }
  MORVEX_ASSIGN_OR_RETURN(const std::optional<MaintenanceTask> started,
                          runtime_.executor_.start_next_matching(runtime_.state_, task_with_id(candidate->id)));
  if (!started) return std::nullopt;
  const MaintenanceTask& task = *started;
  const core::BranchId branch_id = task.request.scope.branch_id;

  auto finish_with = [&](MaintenanceOutcome outcome) -> LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> {
    auto finished = runtime_.executor_.finish_started(task, std::move(outcome));
    if (!finished) return std::unexpected(std::move(finished).error());
    return CacheBackgroundMaintenanceStep::completed(std::move(*finished));
  };
  // A failure once the task is started becomes its outcome, and the step comes back completed, as
  // in the flush start.
  auto fail_start = [&](LifecycleError error) {
    return finish_with(background_start_failure_outcome(task.request.kind, std::move(error)));
  };

  if (kind == MaintenanceTaskKind::Compaction) {
    auto generation = runtime_.registered_generation(branch_id);
    if (!generation) return fail_start(generation.error());
    auto state = runtime_.catalog_.branch_state_mut(branch_id, *generation);
    if (!state) return fail_start(state.error());
    branch::BranchLocalState& live = **state;
    // One copy of the budget serves both the choice of the request and the build, so the two work
    // from the same figures.
    const StorageRuntimeBudget budget = runtime_.ledger_.budget();
    // The request is worked out again from the branch as it is now, since flushes and rewrites may
    // have changed its tables after the task was queued. There are three results: an error fails
    // the task, an empty request defers it, and a request goes on to the resource check.
    auto request = current_compaction_request_from_maintenance_task_with_budget(task.request, live, budget);
    if (!request) return fail_start(request.error());
    if (!*request) return finish_with(compaction_without_candidate_outcome());
    const LifecycleCompactionIoPolicy& io = runtime_.plan_.config.compaction_io_policy;
    // The flag says whether a limit is set, so the 0 that stands in for a missing one is not read
    // as a limit: unset passes (false, 0), a limit of 1000 passes (true, 1000).
    auto deferred = defer_compaction_for_resource_policy(live, **request, io.max_bytes_per_task.has_value(),
                                                         io.max_bytes_per_task.value_or(0));
    if (!deferred) return fail_start(deferred.error());
    if (*deferred) return finish_with(std::move(**deferred));
    return CacheBackgroundMaintenanceStep::build(CacheBackgroundMaintenanceBuild{CacheBackgroundCompactionBuild{
        .task = task,
        .request = std::move(**request),
        .state = live.clone(),
        .budget = budget,
        .started_at = std::chrono::steady_clock::now(),
        .branch_id = branch_id,
    }});
  }

  auto request = materialization_request_from_maintenance_task(task.request);
  if (!request) {
    // As for a flush start: end the task rather than leave it holding the lane.
    (void)fail_start(request.error());
    return std::unexpected(request.error());
  }
  auto generation = runtime_.registered_generation(branch_id);
  if (!generation) return fail_start(generation.error());
  auto state = runtime_.catalog_.branch_state_mut(branch_id, *generation);
  if (!state) return fail_start(state.error());
  // Yields either an outcome already decided, which needs no build and ends the task here, or the
  // build to run with the mutex released.
  auto begun = begin_cache_materialization_build(**state, *request);
  if (!begun) return fail_start(begun.error());
  if (auto* decided = std::get_if<LifecycleMaterializationOutcome>(&*begun)) {
    return finish_with(decided->maintenance_outcome());
  }
  return CacheBackgroundMaintenanceStep::build(CacheBackgroundMaintenanceBuild{CacheBackgroundMaterializationBuild{
      .task = task,
      .build = std::get<CacheMaterializationBuild>(std::move(*begun)),
      .branch_id = branch_id,
  }});
}

LifecycleResult<MaintenanceOutcome> CacheMaintenance::finish_background_maintenance(
    CacheBackgroundMaintenanceBuilt built) {
  // Copied out first, because the output inside `built` is moved from during the install while the
  // task and branch are still needed for the finish and the follow-ups.
  const MaintenanceTask task = built.task();
  const core::BranchId branch_id = built.branch_id();
  const MaintenanceTaskKind kind = task.request.kind;
  const bool is_compaction = std::holds_alternative<CacheBackgroundCompactionBuilt>(built.output);
  if (is_compaction && task.request.scope.tag != MaintenanceTaskScope::Tag::TableLevel) {
    return std::unexpected(LifecycleError::maintenance_task_failed("compaction task must target a table level"));
  }

  MaintenanceOutcome result;
  bool stale = false;
  auto* flush = std::get_if<CacheBackgroundFlushBuilt>(&built.output);
  // A flush build that prepared nothing has nothing to install. It ends with an outcome naming
  // just the branch, and is not counted as stale.
  if (flush != nullptr && !flush->prepared) {
    FlushFrozenOutcome nothing;
    nothing.branch_id = branch_id;
    result = nothing.maintenance_outcome();
  } else {
    // The install runs against the branch as it is now; any refusal means the
    // candidate went stale, and the prepared tables are dropped with `built`.
    auto install = [&]() -> LifecycleResult<MaintenanceOutcome> {
      // Looking up the generation again makes a branch deleted during the build fail here, before
      // anything is installed.
      MORVEX_ASSIGN_OR_RETURN(const uint64_t generation, runtime_.registered_generation(branch_id));
      MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state,
                              runtime_.catalog_.branch_state_mut(branch_id, generation));
      if (flush != nullptr) {
        const FlushFrozenOutcome installed = install_prepared_cache_flush(*state, std::move(*flush->prepared));
        // A flush install reports refusal by a missing install report rather than by an error, so
        // it is turned into one here to join the common stale path.
        if (!installed.install_report) {
          return std::unexpected(LifecycleError::maintenance_task_failed(kBackgroundFlushCandidateStale));
        }
        return installed.maintenance_outcome();
      }
      if (auto* compaction = std::get_if<CacheBackgroundCompactionBuilt>(&built.output)) {
        MORVEX_ASSIGN_OR_RETURN(
            const LifecycleCompactionOutcome compacted,
            install_prepared_cache_compaction(*state, std::move(compaction->prepared), compaction->elapsed));
        // Reached only after a successful install, so stale compactions are not recorded.
        record_lifecycle_compaction_outcome(compacted);
        return compacted.maintenance_outcome();
      }
      auto& materialization = std::get<CacheBackgroundMaterializationBuilt>(built.output);
      MORVEX_ASSIGN_OR_RETURN(const LifecycleMaterializationOutcome materialized,
                              install_prepared_cache_materialization(*state, std::move(materialization.prepared)));
      return materialized.maintenance_outcome();
    };
    auto installed = install();
    if (installed) {
      result = std::move(*installed);
    } else {
      stale = true;
      result = background_stale_outcome(kind, std::move(installed).error());
    }
  }

  // Runs for installed, empty and stale results alike, so the task gives up its lane before
  // follow-up work is queued.
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished, runtime_.executor_.finish_started(task, std::move(result)));
  // A deleted branch has no view to republish; publish_branch_snapshot skips it.
  CacheViews(runtime_).publish_branch_snapshot(branch_id);

  // `flush` serves only as a marker of the kind here, its prepared tables having been moved away.
  // Memtables still frozen, whether left by a stale install or frozen by commits during the build,
  // get another flush; with none left, the chain of flushes ends. An enqueue error is dropped, as
  // the finished outcome is still returned.
  if (flush != nullptr) {
    auto state = runtime_.catalog_.branch_state(branch_id);
    if (state && !(*state)->frozen().empty()) (void)enqueue_maintenance(MaintenanceTaskRequest::flush(branch_id));
  } else if (is_compaction) {
    // Staleness is tested first and apart from the outcome, so a stale compaction leads to a fresh
    // choice over the branches whatever its outcome carries. A compaction preempted by a flush
    // queues that flush and its own level again instead.
    if (stale) {
      resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
    } else if (table_rewrite_outcome_was_flush_preempted(finished)) {
      requeue_flush_preempted_compaction(branch_id, task.request.scope.level);
    } else if (asks_for_resubmission(finished)) {
      resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
    }
  } else if (stale || asks_for_resubmission(finished)) {
    resubmit_table_rewrite_if_any_branch_still_unhealthy(branch_id);
  }
  return finished;
}

// Nothing was installed, so no view is republished and no follow-up is queued. The branch keeps
// the state it had, including a memtable frozen by the flush start, whose view was published then.
LifecycleResult<MaintenanceOutcome> CacheMaintenance::finish_failed_background_maintenance(
    const MaintenanceTask& task, LifecycleError error) {
  return runtime_.executor_.finish_started(task,
                                           background_start_failure_outcome(task.request.kind, std::move(error)));
}

}  // namespace morvex::storage::lifecycle
