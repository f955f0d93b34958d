// The build step of a durable compaction: plan one branch compaction, build
// its outputs (split into parallel subcompactions when MORVEX_SUBCOMPACTIONS
// allows and the candidate is a rewrite that is not a level-0 merge) and
// publish each output as a durable table object as soon as it is cut. Nothing
// is installed here; the PreparedDurableCompaction is installed later under
// the runtime lock, which also decides whether it is still current.
//
// Called on the live branch state by the synchronous compaction driver (no
// in-flight registry), or off the runtime lock on a private copy by the
// background build, which passes the runtime's registry of in-flight outputs
// so that the table-object sweep leaves the fresh objects alone until the
// prepared compaction is installed or dropped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/compaction_durable_ranges.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle {

// Every published output of every range, in range order, and the summed report.
using PreparedDurableCompactionOutput = BuiltCompactionOutputs;

struct PreparedDurableCompaction {
  // As planned and built, with the output byte target after the budget cap.
  branch::BranchCompactionRequest branch_request;
  LifecycleCompactionRequest request;
  // The plan that was built: its candidate, or why there was none.
  branch::BranchCompactionPlan plan;
  // None when nothing was built (no candidate, a promotion).
  std::optional<PreparedDurableCompactionOutput> output;
  std::chrono::nanoseconds elapsed{0};
  LifecycleCompactionIoFacts io_facts;
  // Present exactly when the build was given an in-flight registry; releases
  // the output names when the last holder lets go.
  std::shared_ptr<InFlightOutputsGuard> output_reservation;

  // None when the plan found nothing to compact.
  const std::optional<branch::BranchCompactionCandidate>& candidate() const { return plan.candidate; }
};

// Plans, builds and publishes. The budget caps the output byte target at
// half the generated-artifact pool (at least 1 byte) when that pool is
// nonzero. On failure the reservation is released and published objects are
// left for the sweep; the error names them. A stop requested on `stop`
// abandons the build between two rows, as such a failure, except that the
// objects it published are removed (abandoned_outputs.h).
LifecycleResult<PreparedDurableCompaction> prepare_durable_compaction_publication(
    const branch::BranchLocalState& state, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, const LifecycleCompactionRequest& request,
    const StorageBudgetLedger* budget, std::shared_ptr<InFlightTableOutputs> in_flight_outputs,
    std::stop_token stop = {});

}  // namespace morvex::storage::lifecycle
