// Planning, range split and publishing build of a durable compaction.
#include "storage/lifecycle/rewrite/compaction_durable_build.h"

#include <algorithm>
#include <utility>

#include "storage/lifecycle/maintenance/maintenance_caps.h"
#include "storage/lifecycle/rewrite/abandoned_outputs.h"
#include "storage/table/table_error.h"

namespace morvex::storage::lifecycle {

namespace {

// Halves the output target against the generated-artifact pool, so that a
// built table (held in memory until it is published) fits well inside it.
LifecycleResult<void> cap_output_bytes(branch::BranchCompactionRequest& branch_request,
                                       const StorageBudgetLedger* budget) {
  if (budget == nullptr) return {};
  const uint64_t pool = budget->budget().generated_artifact_bytes;
  if (pool == 0) return {};
  const uint64_t cap = std::max<uint64_t>(pool / 2, 1);
  if (branch_request.target_output_bytes <= cap) return {};
  if (branch_request.max_output_tables == 0) {
    return std::unexpected(
        LifecycleError::table_runtime_failed(table::TableRuntimeError::invalid_config("max_output_tables", "must be nonzero")));
  }
  branch_request.target_output_bytes = cap;
  return {};
}

// Parallel ranges only for a rewrite that is not a level-0 merge (a merge's
// outputs must stay one run in level 0), and only with a cap of 2 or more.
LifecycleResult<std::vector<std::optional<table::TableKeyBounds>>> compaction_ranges(
    const branch::BranchLocalState& state, const branch::BranchCompactionRequest& branch_request,
    const branch::BranchCompactionPlan& plan) {
  std::vector<std::optional<table::TableKeyBounds>> whole{std::nullopt};
  const auto& candidate = plan.candidate;
  if (!candidate.has_value() || candidate->operation != branch::BranchCompactionOperation::Rewrite ||
      branch_request.target.kind == branch::BranchCompactionTargetKind::MergeL0) {
    return whole;
  }
  const size_t cap = subcompaction_cap();
  if (cap < 2) return whole;
  auto ranges = state.subcompaction_ranges_for_candidate(*candidate, cap, branch_request.target_output_bytes);
  if (!ranges) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(ranges).error()));
  return std::move(*ranges);
}

}  // namespace

LifecycleResult<PreparedDurableCompaction> prepare_durable_compaction_publication(
    const branch::BranchLocalState& state, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, const LifecycleCompactionRequest& request,
    const StorageBudgetLedger* budget, std::shared_ptr<InFlightTableOutputs> in_flight_outputs,
    std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  LifecycleCompactionRequest request_copy = request;
  MORVEX_ASSIGN_OR_RETURN(branch::BranchCompactionRequest branch_request, request_copy.branch_request());
  branch_request.stop = std::move(stop);
  MORVEX_TRY(cap_output_bytes(branch_request, budget));

  auto planned = state.plan_branch_compaction(branch_request);
  if (!planned) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(planned).error()));
  branch::BranchCompactionPlan plan = std::move(*planned);
  const LifecycleCompactionIoFacts io_facts = LifecycleCompactionIoFacts::from_plan(state, plan);

  MORVEX_ASSIGN_OR_RETURN(auto ranges, compaction_ranges(state, branch_request, plan));

  // Dropped on every early return below, which releases the names it reserved.
  std::shared_ptr<InFlightOutputsGuard> guard;
  if (in_flight_outputs != nullptr) guard = std::make_shared<InFlightOutputsGuard>(std::move(in_flight_outputs));

  auto output = build_compaction_ranges(state, branch_request, plan, publishing_objects, verifying_objects, budget,
                                        ranges, guard.get());
  if (!output) {
    // Stopped, the build is abandoned for good: the outputs it published go with it.
    if (guard != nullptr && branch_request.stop.stop_requested()) {
      remove_abandoned_outputs(*guard, publishing_objects.backend());
    }
    return std::unexpected(std::move(output).error());
  }

  PreparedDurableCompaction prepared{
      .branch_request = std::move(branch_request),
      .request = std::move(request_copy),
      .plan = std::move(plan),
      .output = std::move(output).value(),
      .elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started),
      .io_facts = io_facts,
      .output_reservation = std::move(guard),
  };
  return prepared;
}

}  // namespace morvex::storage::lifecycle
