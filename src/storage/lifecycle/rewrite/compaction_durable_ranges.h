// The build half of a durable compaction, range by range: each range (one
// subcompaction) streams its rows through the branch's compactor and hands
// every finished table to a sink that publishes it as a durable table object
// at once, so a worker holds at most one built table in memory. Several
// ranges run on scoped worker threads, joined before the build returns; their
// outputs come back in range order whatever order the workers finish in.
//
// Read-only with respect to the branch state: called on the live state by the
// synchronous compaction driver, or on a private copy by the off-lock
// background build. The workers share the state, the plan, both object
// services, the ledger and the reservation guard, each safe for concurrent
// use; each worker owns its output list and its recorded error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/service/table_object_service.h"
#include "storage/table/compaction_report.h"
#include "storage/table/table_key_bounds.h"

namespace morvex::storage::lifecycle {

// The published outputs of one or more ranges, in range order, and their
// summed compaction report.
struct BuiltCompactionOutputs {
  std::vector<PublishedRewriteOutput> outputs;
  table::TableCompactionReport report;
};

// The layer every output of `candidate` carries rows of: the common
// materialization tag of all its input and overlap references, or none.
std::optional<RewriteLayerProvenance> compaction_layer_provenance(const branch::BranchCompactionCandidate& candidate);

// Builds one range (the whole candidate when `range` is absent) as
// subcompaction `subcompaction_index`, publishing each output as it is cut.
// None when there is nothing to build (no candidate, a metadata promotion, or
// the builder found nothing). A failure after outputs were published names
// them (RewritePublicationOrphaned), except a sweep race.
LifecycleResult<std::optional<BuiltCompactionOutputs>> build_range_with_publishing_sink(
    const branch::BranchLocalState& state, const branch::BranchCompactionRequest& request,
    const branch::BranchCompactionPlan& plan, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, const StorageBudgetLedger* budget,
    uint64_t subcompaction_index, const std::optional<table::TableKeyBounds>& range,
    InFlightOutputsGuard* reservation);

// Builds every range: on the calling thread as subcompaction 0 when there is
// at most one (an empty list builds the whole candidate), else one scoped
// worker per range with index = position. All ranges run to completion; the
// first error in range order is reported, naming every object any range
// published. None when no range produced a report.
LifecycleResult<std::optional<BuiltCompactionOutputs>> build_compaction_ranges(
    const branch::BranchLocalState& state, const branch::BranchCompactionRequest& request,
    const branch::BranchCompactionPlan& plan, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, const StorageBudgetLedger* budget,
    std::span<const std::optional<table::TableKeyBounds>> ranges, InFlightOutputsGuard* reservation);

}  // namespace morvex::storage::lifecycle
