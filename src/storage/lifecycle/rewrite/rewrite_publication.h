// Publishing the outputs of a durable table rewrite (a compaction or the
// materialization of an inherited layer). Each built table is published as a
// durable table object right after it is built, off the runtime lock, and
// turned into a verified branch-owned table; publication always precedes the
// install, so a rewrite can fail with objects already on disk, and its errors
// then name them ("orphaned" objects, which the table-object sweep later
// quarantines). Under the lock, just before the install, the outputs are
// checked against the objects a concurrent sweep has claimed.
//
// A retried build derives the same object name from the same table identity
// and adopts an identical object already there, so retries are idempotent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/format/table_manifest.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/object.h"
#include "storage/service/table_object_service.h"
#include "storage/table/built_table_artifact.h"

namespace morvex::storage::lifecycle {

// The inherited layer a rewrite output carries rows of: a materialization
// passes the layer it materializes, a compaction the common layer of its
// inputs or nothing.
using RewriteLayerProvenance = branch::BranchMaterializationLayerTag;

// One published output: the table as the branch will hold it, its object
// facts and the provenance the next branch table manifest writes for it.
struct PublishedRewriteOutput {
  branch::BranchOwnedTable table;
  service::TableObjectFacts object_facts;
  format::table_manifest::TableManifestTableProvenance provenance;
};

// Publishes one built table under "tables/<branch>/l<level>/<identity>" and
// returns it verified and opened. Runs on build threads without the runtime
// lock; several calls may run at once (the ledger, the registry, the guard,
// the backend and the block cache are each safe for that).
//
// `publishing_objects` writes and asks for existence; `verifying_objects`
// reads the object back, opens the reader and warms the cache. With a
// `budget`, the artifact must fit the generated-artifact pool and its reader
// the table-reader pool (checked, never charged). With a `reservation`, the
// name is reserved in flight before any byte is written.
LifecycleResult<PublishedRewriteOutput> publish_rewrite_artifact(
    const core::BranchId& branch_id, uint8_t output_level, const service::TableObjectService& publishing_objects,
    const service::TableObjectService& verifying_objects, table::BuiltTableArtifact artifact,
    std::optional<RewriteLayerProvenance> layer_provenance, const StorageBudgetLedger* budget,
    InFlightOutputsGuard* reservation);

// The error of a build that published `published` before `error` stopped it:
// the orphan error naming every published object (the error's own objects
// after them), except that a sweep race stays as it is.
LifecycleError partial_publish_error(std::span<const PublishedRewriteOutput> published, LifecycleError error);

// RewritePublicationOrphaned naming `object`, with `reason` and the step's error as source.
template <class E>
LifecycleError orphaned_published_object_error(const ObjectName& object, std::string_view reason, E source) {
  return LifecycleError::rewrite_publication_orphaned({object.text()}, reason,
                                                      core::make_error_source(std::move(source)));
}

// The lifecycle error of a table object service failure during a rewrite.
LifecycleError rewrite_table_service_error(service::TableObjectServiceError error);

// Records each output in `catalog`, in order; the first refusal is returned
// and what was recorded before it stays, so installs pass a copy.
LifecycleResult<void> record_published_outputs(LifecycleDurableTableCatalog& catalog,
                                               std::span<const PublishedRewriteOutput> outputs);

// Under the runtime lock, before an install: every object must still exist
// and none may be claimed by a running table-object sweep
// (RewriteOutputRacedSweep naming the first that fails). An empty list
// passes without looking at the registry or the backend.
LifecycleResult<void> verify_output_objects_not_swept(std::span<const ObjectName> objects,
                                                      const InFlightTableOutputs& sweep_in_flight_objects,
                                                      const service::TableObjectService& objects_service);
LifecycleResult<void> verify_rewrite_outputs_not_swept(std::span<const PublishedRewriteOutput> outputs,
                                                       const InFlightTableOutputs& sweep_in_flight_objects,
                                                       const service::TableObjectService& objects_service);

}  // namespace morvex::storage::lifecycle
