// The two install steps of durable rewrites.
#include "storage/lifecycle/rewrite/rewrite_install.h"

#include <span>
#include <utility>

#include "storage/branch/branch_compaction_install.h"
#include "storage/branch/branch_materializer.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"

namespace morvex::storage::lifecycle {

namespace {

// Returns the object names as text, in output order, and an empty list when there are no outputs.
// The same list serves both ends of an install: the orphan error when it fails and
// `published_objects` when it succeeds.
std::vector<std::string> output_names(std::span<const PublishedRewriteOutput> outputs) {
  std::vector<std::string> names;
  names.reserve(outputs.size());
  for (const PublishedRewriteOutput& output : outputs) names.push_back(output.object_facts.object.text());
  return names;
}

// Copies each table instead of moving it, since the span is const. The prepared outputs therefore
// stay whole for the names that are read from them after the install, whether it succeeded or
// failed.
std::vector<branch::BranchOwnedTable> output_tables(std::span<const PublishedRewriteOutput> outputs) {
  std::vector<branch::BranchOwnedTable> tables;
  tables.reserve(outputs.size());
  for (const PublishedRewriteOutput& output : outputs) tables.push_back(output.table);
  return tables;
}

// The identities come from the refs the branch reports in its outcome, not from the plan, so this
// can be called only once the install has returned.
std::vector<std::string> removed_identities(const branch::BranchCompactionOutcome& outcome) {
  std::vector<std::string> identities;
  identities.reserve(outcome.removed_refs.size());
  for (const branch::BranchTableRef& ref : outcome.removed_refs) identities.push_back(ref.table_identity);
  return identities;
}

// Names every output, not just the one that caused the failure: by this point all of them exist as
// published objects, and none will be referenced by the catalog or the branch. The underlying
// error is kept as the source.
template <class E>
LifecycleError orphaned(std::span<const PublishedRewriteOutput> outputs, std::string_view reason, E source) {
  return LifecycleError::rewrite_publication_orphaned(output_names(outputs), reason,
                                                      core::make_error_source(std::move(source)));
}

// Records the outputs in a copy of the catalog, runs `install` and, only when
// both succeeded, makes the copy the live catalog.
template <class Install>
auto record_then_install(LifecycleDurableTableCatalog& catalog, std::span<const PublishedRewriteOutput> outputs,
                         std::string_view catalog_reason, std::string_view install_reason, Install install)
    -> LifecycleResult<typename std::invoke_result_t<Install>::value_type> {
  // Recording stops at the first output the catalog refuses, so with three outputs a refusal of
  // the second leaves the first already entered. Working on a copy confines that half-done record
  // to `updated`, which is then dropped.
  LifecycleDurableTableCatalog updated = catalog;
  if (auto recorded = record_published_outputs(updated, outputs); !recorded)
    return std::unexpected(orphaned(outputs, catalog_reason, std::move(recorded).error()));
  // The install comes after the recording because it changes the branch. In the reverse order a
  // refused record would leave the branch holding tables that the catalog does not know.
  auto installed = install();
  if (!installed) return std::unexpected(orphaned(outputs, install_reason, std::move(installed).error()));
  catalog = std::move(updated);
  return std::move(*installed);
}

// Two-way mapping: each outcome kind other than AlreadyMaterialized counts as InstalledOutputs. It
// only reads the outcome, so callers apply it before moving the outcome away.
LifecycleMaterializationStatus materialization_status(const branch::BranchMaterializationOutcome& outcome) {
  return outcome.kind == branch::BranchMaterializationOutcomeKind::AlreadyMaterialized
             ? LifecycleMaterializationStatus::AlreadyMaterialized
             : LifecycleMaterializationStatus::InstalledOutputs;
}

}  // namespace

// Whether `prepared.output` is present picks the path. With an output, the sweep check, the
// catalog record and the branch install run in that order; without one, the plan goes straight to
// the branch. Both paths then share the closing lines that copy the candidate, timing and I/O
// facts from `prepared`.
LifecycleResult<LifecycleCompactionOutcome> install_prepared_durable_compaction_without_publish(
    branch::BranchLocalState& state, LifecycleDurableTableCatalog& catalog, PreparedDurableCompaction prepared,
    const InFlightTableOutputs& sweep_in_flight_objects, const service::TableObjectService& objects) {
  LifecycleCompactionOutcome outcome;
  if (prepared.output.has_value()) {
    const std::vector<PublishedRewriteOutput>& outputs = prepared.output->outputs;
    // Has to come before the catalog and the branch are touched: a table whose object the sweep
    // has deleted, or is about to delete, must not become part of either. The error is passed on
    // as it is, without the orphan wrapping used for later failures.
    MORVEX_TRY(verify_rewrite_outputs_not_swept(outputs, sweep_in_flight_objects, objects));
    MORVEX_ASSIGN_OR_RETURN(
        outcome.branch_outcome,
        record_then_install(catalog, outputs, "table rewrite published output before catalog update failed",
                            "table rewrite published output before branch install failed", [&] {
                              // Runs inside record_then_install, after the outputs were recorded,
                              // and reads `prepared` by reference; so nothing may be moved out of
                              // `prepared` before this call returns.
                              return branch::BranchCompactionInstaller(state).install_branch_compaction_prepared_plan(
                                  prepared.branch_request, prepared.plan, output_tables(outputs),
                                  prepared.output->report);
                            }));
    outcome.status = LifecycleCompactionStatus::InstalledOutputs;
    outcome.removed_tables = removed_identities(outcome.branch_outcome);
    outcome.published_objects = output_names(outputs);
  } else {
    // No object was published on this path, so a failure is reported as a plain branch runtime
    // error with no object names.
    auto applied =
        branch::BranchCompactionInstaller(state).install_branch_compaction_plan(prepared.branch_request, prepared.plan);
    if (!applied) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(applied).error()));
    outcome.branch_outcome = std::move(*applied);
    const auto& candidate = prepared.candidate();
    // A promotion is tested for first and reports InstalledOutputs although it builds nothing: its
    // `removed_tables` is filled from the branch outcome while `published_objects` stays empty.
    if (candidate.has_value() && candidate->operation == branch::BranchCompactionOperation::MetadataPromotion) {
      outcome.status = LifecycleCompactionStatus::InstalledOutputs;
      outcome.removed_tables = removed_identities(outcome.branch_outcome);
    } else if (outcome.branch_outcome.no_candidate_reason.has_value()) {
      // The distinction from Applied matters to compact_durable_branch_manifest_backed, which
      // skips the manifest only for NoCandidate.
      outcome.status = LifecycleCompactionStatus::NoCandidate;
    } else {
      outcome.status = LifecycleCompactionStatus::Applied;
    }
  }
  outcome.candidate = prepared.candidate();
  outcome.elapsed = prepared.elapsed;
  outcome.io_facts = prepared.io_facts;
  // Nothing has tried to write the manifest yet, so there can be no debt here; the synchronous
  // driver replaces the outcome if its later write fails.
  outcome.manifest_debt = false;
  return outcome;
}

// There are three ways through: no prepared output, where the live branch settles the request; a
// prepared output with no tables; and one with published tables, which also goes through the
// catalog. In each case the status is derived from what the branch reports, not from what was
// built.
LifecycleResult<LifecycleMaterializationOutcome> install_prepared_durable_materialization_without_publish(
    branch::BranchLocalState& state, LifecycleDurableTableCatalog& catalog, PreparedDurableMaterialization prepared,
    const InFlightTableOutputs& sweep_in_flight_objects, const service::TableObjectService& objects) {
  // With no outputs this returns at once without asking the object service, so the two paths
  // without tables pay nothing for it.
  MORVEX_TRY(verify_rewrite_outputs_not_swept(prepared.outputs, sweep_in_flight_objects, objects));
  LifecycleMaterializationOutcome outcome;
  outcome.handle = prepared.handle;
  outcome.reachability = std::move(prepared.snapshot);
  outcome.manifest_debt = false;

  if (!prepared.prepared_output.has_value()) {
    // The layer index was past the last layer when the copy was built: the
    // live state settles it (gone since, or installed by another build).
    auto settled = branch::BranchMaterializer(state).materialize_inherited_layer(prepared.branch_request);
    if (!settled) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(settled).error()));
    // Read the status before the next line moves the outcome away.
    outcome.status = materialization_status(*settled);
    outcome.branch_outcome = std::move(*settled);
    return outcome;
  }

  const branch::BranchMaterializationPreparedOutput& layer_output = *prepared.prepared_output;
  branch::BranchMaterializationOutcome installed;
  // A layer can yield a prepared output but no tables. The branch must still be told, with an
  // empty table list, while the catalog has nothing to record and an error has no objects to name.
  if (prepared.outputs.empty()) {
    auto result = branch::BranchMaterializer(state).install_materialization_prepared_output(prepared.branch_request,
                                                                                            layer_output, {});
    if (!result) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(result).error()));
    installed = std::move(*result);
  } else {
    MORVEX_ASSIGN_OR_RETURN(
        installed,
        record_then_install(catalog, prepared.outputs,
                            "table rewrite published replacement before catalog update failed",
                            "table rewrite published replacement before materialization install failed", [&] {
                              return branch::BranchMaterializer(state).install_materialization_prepared_output(
                                  prepared.branch_request, layer_output, output_tables(prepared.outputs));
                            }));
  }
  outcome.status = materialization_status(installed);
  // The names are listed only if the branch installed something, so an AlreadyMaterialized outcome
  // does not present the built objects as installed.
  if (outcome.status == LifecycleMaterializationStatus::InstalledOutputs)
    outcome.published_objects = output_names(prepared.outputs);
  outcome.branch_outcome = std::move(installed);
  return outcome;
}

}  // namespace morvex::storage::lifecycle
