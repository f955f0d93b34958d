// Draining a branch's frozen memtables: one flush after another through a
// flush step the caller supplies (durable build and install, or the
// in-memory flush), each converted and recorded into a FlushDrainOutcome,
// stopping at the first flush that did not simply complete and after at most
// the starting frozen count plus four flushes. And the durable background
// flush's build step: every flush of the branch prepared off the runtime lock
// on a private copy of its state, with the output names reserved.
//
// flush_branch_drain_with and the install of a background drain run under
// the runtime lock on the live state;
// prepare_durable_flush_drain_with_budget reads the given state only (it
// works on a copy) and may run on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "storage/branch/branch_local_state.h"
#include "storage/format/table/block_frame.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/flush_drain_outcome.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle {

// Flushes one frozen memtable of the state; an error is a step error.
using FlushStep =
    std::function<LifecycleResult<FlushFrozenOutcome>(branch::BranchLocalState&, const FlushFrozenRequest&)>;
// The caller's work after a flush, given its outcome and its conversion;
// returns the outcome to record, or a step error.
using AfterFlushStep = std::function<LifecycleResult<MaintenanceOutcome>(
    branch::BranchLocalState&, const FlushFrozenOutcome&, MaintenanceOutcome)>;

struct FlushStepContext {
  FlushStep flush;
  AfterFlushStep after_flush;  // optional
};

// The durable step of the drains under the lock: prepare (no in-flight
// guard), then install; nothing to flush gives an outcome without tables.
// The services and ledger must outlive the step.
FlushStep durable_flush_step(const service::TableObjectService& publisher,
                             const service::TableObjectService& reader_service, const StorageBudgetLedger* budget,
                             std::optional<uint32_t> data_block_bytes, format::table::TableBlockCodec codec);
// The in-memory step: flush_cache_branch_with_budget.
FlushStep cache_flush_step(const StorageBudgetLedger* budget, std::optional<uint32_t> data_block_bytes);

// MaintenanceTaskFailed "flush drain branch id must match branch state", or
// an error forming a request; every flush failure is in the outcome.
LifecycleResult<FlushDrainOutcome> flush_branch_drain_with(branch::BranchLocalState& state,
                                                          const FlushDrainRequest& request,
                                                          const FlushStepContext& context);

// The background build of a durable drain. Any error ends the whole build
// (dropping its guard releases the names reserved so far).
LifecycleResult<PreparedDurableFlushDrain> prepare_durable_flush_drain_with_budget(
    const branch::BranchLocalState& state, const service::TableObjectService& publisher,
    const service::TableObjectService& reader_service, const FlushDrainRequest& request,
    const StorageBudgetLedger* budget, std::optional<uint32_t> data_block_bytes,
    format::table::TableBlockCodec codec, std::shared_ptr<InFlightTableOutputs> in_flight_outputs);

// What the publish step of a background drain works with, all owned by the
// durable runtime and used under its lock.
struct FlushDrainPublishContext {
  // The names a running table-object sweep has claimed.
  const InFlightTableOutputs& sweep_in_flight_objects;
  // Probes whether each output object still exists.
  const service::TableObjectService& objects;
  LifecycleDurableTableCatalog& catalog;
  // Set once a flushed table was recorded in the catalog.
  bool& catalog_changed;
};

// Installs the prepared flushes in order, each after checking that no sweep
// claimed or removed its outputs, records every installed table in the
// catalog as flushed, and returns the drain's outcome. The prepared drain,
// and with it its reservations, ends with the call whatever the result.
LifecycleResult<MaintenanceOutcome> install_prepared_durable_flush_drain_with(branch::BranchLocalState& state,
                                                                             PreparedDurableFlushDrain prepared,
                                                                             FlushDrainPublishContext& context);

}  // namespace morvex::storage::lifecycle
