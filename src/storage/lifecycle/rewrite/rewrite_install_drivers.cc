// The synchronous durable rewrite drivers: build, install and branch table
// manifest publication back to back on the thread that owns the state.
#include <variant>

#include "storage/lifecycle/rewrite/rewrite_install.h"
#include "storage/lifecycle/table_manifest/table_manifest_publication.h"

namespace morvex::storage::lifecycle {

// Chains the steps so that an error from the build or the install returns before the manifest is
// reached. The manifest is written from `state` and `catalog` as the install left them, so it must
// come last.
LifecycleResult<LifecycleCompactionOutcome> compact_durable_branch_manifest_backed(
    branch::BranchLocalState& state, const service::TableObjectService& objects,
    const service::TableManifestService& manifest_service, LifecycleDurableTableCatalog& catalog,
    const LifecycleCompactionRequest& request, const StorageBudgetLedger* budget,
    const InFlightTableOutputs& sweep_in_flight_objects) {
  MORVEX_ASSIGN_OR_RETURN(PreparedDurableCompaction prepared,
                          prepare_durable_compaction_publication(state, objects, objects, request, budget, nullptr));
  MORVEX_ASSIGN_OR_RETURN(
      LifecycleCompactionOutcome outcome,
      install_prepared_durable_compaction_without_publish(state, catalog, std::move(prepared), sweep_in_flight_objects,
                                                          objects));
  // Without a candidate nothing was installed, so the manifest would have nothing new to say.
  // Applied and InstalledOutputs both go on to the write.
  if (outcome.status == LifecycleCompactionStatus::NoCandidate) return outcome;
  auto manifest = publish_table_manifest_for_branch_with_budget(state, manifest_service, catalog, budget);
  // The install has already changed the branch and the live catalog and is not undone here.
  // Returning an error would hide that change from the caller, so the finished outcome is kept and
  // the error travels with it.
  if (!manifest) return LifecycleCompactionOutcome::manifest_debt_outcome(std::move(outcome), std::move(manifest).error());
  return outcome;
}

// Differs from the compaction driver in its begin step, which may end the work early, and in
// writing the manifest after every successful install, whatever status the outcome carries.
LifecycleResult<LifecycleMaterializationOutcome> materialize_durable_branch_manifest_backed(
    branch::BranchLocalState& state, const service::TableObjectService& objects,
    const service::TableManifestService& manifest_service, LifecycleDurableTableCatalog& catalog,
    const LifecycleMaterializationRequest& request, const StorageBudgetLedger* budget,
    const InFlightTableOutputs& sweep_in_flight_objects) {
  MORVEX_ASSIGN_OR_RETURN(auto begun, begin_durable_materialization_build(state, request));
  // `begun` holds either a finished outcome or a build to run. A finished one skips the build, the
  // install and the manifest write.
  if (auto* finished = std::get_if<LifecycleMaterializationOutcome>(&begun)) return std::move(*finished);
  // The build is moved out of the variant and consumed, so `begun` must not be used after this.
  MORVEX_ASSIGN_OR_RETURN(
      PreparedDurableMaterialization prepared,
      std::move(std::get<DurableMaterializationBuild>(begun)).build(objects, objects, budget, nullptr));
  MORVEX_ASSIGN_OR_RETURN(
      LifecycleMaterializationOutcome outcome,
      install_prepared_durable_materialization_without_publish(state, catalog, std::move(prepared),
                                                               sweep_in_flight_objects, objects));
  auto manifest = publish_table_manifest_for_branch_with_budget(state, manifest_service, catalog, budget);
  // As with compaction, the installed layer stays installed and the failed write is attached to
  // its outcome.
  if (!manifest)
    return LifecycleMaterializationOutcome::manifest_debt_outcome(std::move(outcome), std::move(manifest).error());
  return outcome;
}

}  // namespace morvex::storage::lifecycle
