// In-memory compaction: one shot under the lock, or built on a copy and
// installed later.
#include "storage/branch/branch_compaction_builder.h"
#include "storage/branch/branch_compaction_install.h"
#include "storage/branch/branch_compaction_planner.h"
#include "storage/lifecycle/rewrite/compaction_cache.h"

#include <chrono>
#include <utility>

namespace morvex::storage::lifecycle {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the elapsed time unaffected by changes to the wall clock.
std::chrono::nanoseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

// The branch request and plan of a compaction, with the IO facts the plan implies.
struct PlannedCacheCompaction {
  // Kept beside the plan because the builder and the installer take both.
  branch::BranchCompactionRequest branch_request;
  branch::BranchCompactionPlan plan;
  LifecycleCompactionIoFacts io_facts;
};

// The planning step shared by the one-shot and the background shape. It only reads the state,
// which is the live branch for compact_branch and the private copy for
// prepare_cache_compaction_with_budget.
LifecycleResult<PlannedCacheCompaction> plan_cache_compaction(const branch::BranchLocalState& state,
                                                              const LifecycleCompactionRequest& request,
                                                              const std::optional<StorageRuntimeBudget>& budget) {
  MORVEX_ASSIGN_OR_RETURN(auto branch_request, cache_compaction_branch_request(request, budget));
  auto plan = branch::BranchCompactionPlanner(state).plan_branch_compaction(branch_request);
  if (!plan) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(plan).error()));
  // Taken before any install changes the branch, so the facts describe the tables as the plan saw
  // them.
  LifecycleCompactionIoFacts io_facts = LifecycleCompactionIoFacts::from_plan(state, *plan);
  return PlannedCacheCompaction{std::move(branch_request), std::move(*plan), io_facts};
}

// Nothing was published and no removed table is listed: in memory the branch
// outcome alone says which tables came and went.
LifecycleCompactionOutcome cache_compaction_outcome(branch::BranchCompactionOutcome branch_outcome,
                                                    const branch::BranchCompactionPlan& plan,
                                                    std::chrono::nanoseconds elapsed, const LifecycleCompactionIoFacts& io_facts,
                                                    bool report_manifest_debt) {
  LifecycleCompactionOutcome outcome;
  // Read before branch_outcome is moved from on the next line.
  const bool no_candidate = branch_outcome.no_candidate_reason.has_value();
  outcome.branch_outcome = std::move(branch_outcome);
  outcome.candidate = plan.candidate;
  outcome.elapsed = elapsed;
  outcome.io_facts = io_facts;
  // Tested ahead of the debt flag: when there was no candidate, nothing was rewritten and no
  // manifest is owed, even if the request reports debt.
  if (no_candidate) {
    outcome.status = LifecycleCompactionStatus::NoCandidate;
  } else if (report_manifest_debt) {
    outcome.status = LifecycleCompactionStatus::AppliedManifestDebt;
  } else {
    outcome.status = LifecycleCompactionStatus::Applied;
  }
  // Derived from the status so that the flag and the status cannot disagree.
  outcome.manifest_debt = outcome.status == LifecycleCompactionStatus::AppliedManifestDebt;
  return outcome;
}

}  // namespace

// The elapsed time covers planning, build and install, as the clock starts before the plan is
// made. An error from planning or from the installer returns without an outcome.
LifecycleResult<LifecycleCompactionOutcome> compact_branch(branch::BranchLocalState& state,
                                                           const LifecycleCompactionRequest& request,
                                                           const std::optional<StorageRuntimeBudget>& budget) {
  const Clock::time_point start = Clock::now();
  MORVEX_ASSIGN_OR_RETURN(auto planned, plan_cache_compaction(state, request, budget));
  auto installed =
      branch::BranchCompactionInstaller(state).install_branch_compaction_plan(planned.branch_request, planned.plan);
  if (!installed) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(installed).error()));
  return cache_compaction_outcome(std::move(*installed), planned.plan, since(start), planned.io_facts,
                                  request.report_manifest_debt);
}

LifecycleResult<LifecycleCompactionOutcome> compact_durable_branch(branch::BranchLocalState& state,
                                                                   const LifecycleCompactionRequest& request) {
  // The caller's request is const, so the flag is set on a copy. The outcome then reads
  // AppliedManifestDebt, or NoCandidate when the planner found nothing to compact.
  LifecycleCompactionRequest owed = request;
  owed.report_manifest_debt = true;
  return compact_branch(state, owed, std::nullopt);
}

// Plans on the copy, merges the rows into artifacts, then turns those into tables for the
// candidate's output level. The live state is not touched; the result carries what
// install_prepared_cache_compaction needs to apply it later.
LifecycleResult<PreparedCacheCompaction> prepare_cache_compaction_with_budget(
    const branch::BranchLocalState& copy, const LifecycleCompactionRequest& request,
    const std::optional<StorageRuntimeBudget>& budget) {
  MORVEX_ASSIGN_OR_RETURN(auto planned, plan_cache_compaction(copy, request, budget));
  auto built =
      branch::BranchCompactionBuilder(copy).prepare_branch_compaction_plan(planned.branch_request, planned.plan);
  if (!built) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(built).error()));
  std::optional<PreparedCacheCompactionOutput> output;
  // The builder can succeed with an empty optional, meaning there were no rows to build; output
  // then stays absent and the install works from the plan alone.
  if (built->has_value()) {
    // The candidate supplies the output level and the materialization source below, so built
    // output without one is refused before the empty optional is dereferenced.
    if (!planned.plan.candidate) {
      return std::unexpected(
          LifecycleError::maintenance_task_failed("prepared compaction output requires a candidate output level"));
    }
    // A reference into planned.plan, valid for use only until the plan is moved into the result at
    // the end.
    const branch::BranchCompactionCandidate& candidate = *planned.plan.candidate;
    // Taken out of the result so its parts can go separate ways: the artifacts are consumed to
    // make the tables, while the report is kept for the install.
    branch::PreparedBranchCompaction prepared = std::move(**built);
    auto tables = branch::BranchCompactionBuilder(copy).compaction_output_tables(
        std::move(prepared.artifacts), candidate.output_level,
        branch::compaction_output_materialization_source(candidate));
    if (!tables) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(tables).error()));
    output = PreparedCacheCompactionOutput{std::move(*tables), std::move(prepared.report)};
  }
  // The original request travels along because the install reads report_manifest_debt from it to
  // choose the status.
  return PreparedCacheCompaction{std::move(planned.branch_request), std::move(planned.plan), std::move(output),
                                 request, planned.io_facts};
}

// The caller passes elapsed because the build and the install run at different times, so no single
// clock here could span both.
LifecycleResult<LifecycleCompactionOutcome> install_prepared_cache_compaction(branch::BranchLocalState& state,
                                                                              PreparedCacheCompaction prepared,
                                                                              std::chrono::nanoseconds elapsed) {
  // Built tables are handed over with the plan they came from. Without output, for no candidate or
  // a promotion, this is the same installer call that compact_branch makes.
  auto installed = prepared.output ? branch::BranchCompactionInstaller(state).install_branch_compaction_prepared_plan(
                                         prepared.branch_request, prepared.plan, std::move(prepared.output->tables),
                                         std::move(prepared.output->report))
                                   : branch::BranchCompactionInstaller(state).install_branch_compaction_plan(
                                         prepared.branch_request, prepared.plan);
  if (!installed) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(installed).error()));
  // The IO facts are those computed on the copy at planning time; they are not recomputed from the
  // live state, which may have changed since.
  return cache_compaction_outcome(std::move(*installed), prepared.plan, elapsed, prepared.io_facts,
                                  prepared.request.report_manifest_debt);
}

}  // namespace morvex::storage::lifecycle
