// Making a prepared durable rewrite (a compaction or an inherited-layer
// materialization whose outputs are already published as table objects) part
// of the database, in a fixed order: the outputs are checked against the
// objects a running table-object sweep has claimed, recorded in a copy of the
// durable table catalog, installed into the branch state, and only then does
// the copy replace the live catalog. A failure at any of these steps leaves
// the catalog and the branch state exactly as they were, and names the
// published objects for the sweep. The branch table manifest is written
// afterwards: by the caller's publish phase on the background path, or at
// once by the synchronous drivers below, which report a failed manifest
// write as manifest debt on the outcome instead of an error.
//
// The installs run under the runtime lock; the drivers run build, install and
// publication back to back on the thread that owns the branch state, holding
// the caller's lock throughout.
#pragma once

#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/compaction_durable_build.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/materialization_durable_build.h"
#include "storage/lifecycle/rewrite/materialization_outcome.h"
#include "storage/lifecycle/rewrite/materialization_request.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/service/table_manifest_service.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle {

// Installs a prepared compaction without writing the branch table manifest.
// With outputs: InstalledOutputs naming them. Without (no candidate, a
// metadata promotion, nothing built): the plan is applied in one step
// (NoCandidate, InstalledOutputs for a promotion, else Applied) and the
// catalog is not touched. Consumes `prepared`, releasing its reservation.
LifecycleResult<LifecycleCompactionOutcome> install_prepared_durable_compaction_without_publish(
    branch::BranchLocalState& state, LifecycleDurableTableCatalog& catalog, PreparedDurableCompaction prepared,
    const InFlightTableOutputs& sweep_in_flight_objects, const service::TableObjectService& objects);

// Installs a prepared materialization without writing the branch table
// manifest: AlreadyMaterialized when the branch found the layer needed no new
// tables (no object names then), else InstalledOutputs. Consumes `prepared`.
LifecycleResult<LifecycleMaterializationOutcome> install_prepared_durable_materialization_without_publish(
    branch::BranchLocalState& state, LifecycleDurableTableCatalog& catalog, PreparedDurableMaterialization prepared,
    const InFlightTableOutputs& sweep_in_flight_objects, const service::TableObjectService& objects);

// Build, install and manifest publication of one compaction on the live
// state. No manifest is written when there was no candidate.
LifecycleResult<LifecycleCompactionOutcome> compact_durable_branch_manifest_backed(
    branch::BranchLocalState& state, const service::TableObjectService& objects,
    const service::TableManifestService& manifest_service, LifecycleDurableTableCatalog& catalog,
    const LifecycleCompactionRequest& request, const StorageBudgetLedger* budget,
    const InFlightTableOutputs& sweep_in_flight_objects);

// Begin, build, install and manifest publication of one materialization on
// the live state; the begin step's finished outcome is returned as it is.
LifecycleResult<LifecycleMaterializationOutcome> materialize_durable_branch_manifest_backed(
    branch::BranchLocalState& state, const service::TableObjectService& objects,
    const service::TableManifestService& manifest_service, LifecycleDurableTableCatalog& catalog,
    const LifecycleMaterializationRequest& request, const StorageBudgetLedger* budget,
    const InFlightTableOutputs& sweep_in_flight_objects);

}  // namespace morvex::storage::lifecycle
