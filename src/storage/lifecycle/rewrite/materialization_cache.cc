// In-memory materialization: choosing and marking the target layer, the
// off-lock build on a copy, and the install.
#include "storage/branch/branch_materialization_builder.h"
#include "storage/branch/branch_materializer.h"
#include "storage/lifecycle/rewrite/materialization_cache.h"

#include <utility>

namespace morvex::storage::lifecycle {

namespace {

// The target chosen and marked: the branch request, the handle and the
// reachability snapshot of the mark (or, for a handle whose layer is no
// longer there, taken now).
struct MaterializationTarget {
  // Built from a handle on every path, even when the caller asked by position, so the branch calls
  // that take it know the layer's source and fork version and not just an index.
  branch::BranchMaterializationRequest branch_request;
  branch::BranchMaterializationHandle handle;
  branch::BranchReachabilitySnapshot reachability;
};

// Taken by value so that the bare branch_error values passed in choose_target convert to a
// BranchRuntimeError on the way in.
LifecycleError branch_failure(branch::BranchRuntimeError error) {
  return LifecycleError::branch_runtime_failed(std::move(error));
}

LifecycleResult<MaterializationTarget> target_from_mark(branch::BranchMaterializationMark mark,
                                                        const std::string& prefix) {
  // Reads the handle and must come before the return below, which moves the handle out of the
  // mark.
  auto branch_request = branch::BranchMaterializationRequest::from_handle(mark.handle, prefix);
  if (!branch_request) return std::unexpected(branch_failure(std::move(branch_request).error()));
  return MaterializationTarget{std::move(*branch_request), std::move(mark.handle), std::move(mark.reachability)};
}

// Steps shared by the one-shot and the begin step. None: the request has no
// handle and its layer index is past the last layer.
LifecycleResult<std::optional<MaterializationTarget>> choose_target(branch::BranchLocalState& state,
                                                                    const LifecycleMaterializationRequest& request) {
  // Checked before the layers are looked at, so a request for another branch is an error even when
  // its index is past the last layer; it never turns into NoInheritedLayer. This compares the
  // request's own branch id; the branch id inside a handle is compared only after the mark.
  if (request.branch_id != state.branch_id()) {
    return std::unexpected(branch_failure(
        branch::branch_error::InvalidBranchState{"materialization request branch id must match branch state"}));
  }
  const auto& layers = state.inherited();
  if (!request.handle) {
    // With two layers, indexes 0 and 1 go on and 2 ends here. The empty optional is a success
    // value, which both callers turn into the NoInheritedLayer outcome.
    if (request.layer_index >= layers.size()) return std::optional<MaterializationTarget>();
    auto mark = branch::BranchMaterializer(state).mark_inherited_layer_materializing(request.layer_index);
    if (!mark) return std::unexpected(branch_failure(std::move(mark).error()));
    MORVEX_ASSIGN_OR_RETURN(auto target, target_from_mark(std::move(*mark), request.output_identity_prefix));
    return std::optional<MaterializationTarget>(std::move(target));
  }

  const branch::BranchMaterializationHandle& wanted = *request.handle;
  // The position stored in the handle is not used for the search. A handle taken at index 2 whose
  // layer has since moved to 1 matches at i = 1, and that layer is marked. Source branch and fork
  // version must both agree, as one source can be forked at several versions. Every path after the
  // mark returns, so the layers reference is not read again once the state has changed.
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].source_branch_id() != wanted.source_branch_id || layers[i].fork_version() != wanted.fork_version) {
      continue;
    }
    auto mark = branch::BranchMaterializer(state).mark_inherited_layer_materializing(i);
    if (!mark) return std::unexpected(branch_failure(std::move(mark).error()));
    const branch::BranchMaterializationHandle& found = mark->handle;
    // The loop has already matched source and fork version against the layer. What this adds is
    // the branch id, so a handle taken for another branch is refused even if that branch inherits
    // from the same source at the same version.
    if (found.branch_id != wanted.branch_id || found.source_branch_id != wanted.source_branch_id ||
        found.fork_version != wanted.fork_version) {
      return std::unexpected(branch_failure(
          branch::branch_error::InvalidInheritedLayer{"materialization handle must match target layer"}));
    }
    MORVEX_ASSIGN_OR_RETURN(auto target, target_from_mark(std::move(*mark), request.output_identity_prefix));
    return std::optional<MaterializationTarget>(std::move(target));
  }

  // The layer is gone or was replaced: the branch layer settles which, from
  // the stored position and both expectations.
  auto reachability = state.reachability_snapshot();
  if (!reachability) return std::unexpected(branch_failure(std::move(reachability).error()));
  // The request has a handle here, so branch_request() copies the identity and position from it. A
  // refused prefix fails on this path with no layer marked.
  MORVEX_ASSIGN_OR_RETURN(auto branch_request, request.branch_request());
  return std::optional<MaterializationTarget>(
      MaterializationTarget{std::move(branch_request), wanted, std::move(*reachability)});
}

LifecycleMaterializationOutcome no_inherited_layer() {
  LifecycleMaterializationOutcome outcome;
  // A new outcome starts as Applied, so the status has to be set; handle, reachability and branch
  // outcome stay absent.
  outcome.status = LifecycleMaterializationStatus::NoInheritedLayer;
  return outcome;
}

LifecycleMaterializationOutcome cache_materialization_outcome(branch::BranchMaterializationHandle handle,
                                                              branch::BranchReachabilitySnapshot reachability,
                                                              branch::BranchMaterializationOutcome branch_outcome,
                                                              bool report_manifest_debt) {
  LifecycleMaterializationOutcome outcome;
  // Read before branch_outcome is moved into the result below.
  const bool already = branch_outcome.kind == branch::BranchMaterializationOutcomeKind::AlreadyMaterialized;
  outcome.handle = std::move(handle);
  outcome.reachability = std::move(reachability);
  outcome.branch_outcome = std::move(branch_outcome);
  // AlreadyMaterialized wins over the caller's flag: with report_manifest_debt true it still gives
  // manifest_debt false, while any other kind gives AppliedManifestDebt and true. The flag is
  // derived from the status at the end, so the two cannot disagree.
  if (already) {
    outcome.status = LifecycleMaterializationStatus::AlreadyMaterialized;
  } else if (report_manifest_debt) {
    outcome.status = LifecycleMaterializationStatus::AppliedManifestDebt;
  } else {
    outcome.status = LifecycleMaterializationStatus::Applied;
  }
  outcome.manifest_debt = outcome.status == LifecycleMaterializationStatus::AppliedManifestDebt;
  return outcome;
}

}  // namespace

LifecycleResult<LifecycleMaterializationOutcome> materialize_branch(branch::BranchLocalState& state,
                                                                    const LifecycleMaterializationRequest& request) {
  MORVEX_ASSIGN_OR_RETURN(auto target, choose_target(state, request));
  if (!target) return no_inherited_layer();
  auto branch_outcome = branch::BranchMaterializer(state).materialize_inherited_layer(target->branch_request);
  if (!branch_outcome) return std::unexpected(branch_failure(std::move(branch_outcome).error()));
  // The reachability was captured in choose_target, so it shows the references as they stood
  // before the layer was materialized.
  return cache_materialization_outcome(std::move(target->handle), std::move(target->reachability),
                                       std::move(*branch_outcome), request.report_manifest_debt);
}

LifecycleResult<CacheMaterializationStart> begin_cache_materialization_build(
    branch::BranchLocalState& state, const LifecycleMaterializationRequest& request) {
  // Refusals of the branch, prefix or handle come out of this call, before the cost of copying the
  // branch state.
  MORVEX_ASSIGN_OR_RETURN(auto target, choose_target(state, request));
  if (!target) return CacheMaterializationStart(no_inherited_layer());
  // The copy is taken after the mark, so the build sees the layer as marked.
  return CacheMaterializationStart(CacheMaterializationBuild(request.report_manifest_debt,
                                                             std::move(target->branch_request),
                                                             std::move(target->handle),
                                                             std::move(target->reachability), state.clone()));
}

// Callable on an rvalue only, because it empties the object. After a failure the copy is gone too,
// so another attempt needs a new begin step.
LifecycleResult<PreparedCacheMaterialization> CacheMaterializationBuild::build() && {
  // Moved into this frame so that the copy is dropped when the build returns.
  branch::BranchLocalState copy = std::move(copy_);
  auto output = branch::BranchMaterializationBuilder(copy).prepare_materialization_output(branch_request_);
  if (!output) return std::unexpected(branch_failure(std::move(output).error()));
  std::vector<branch::BranchOwnedTable> tables;
  // Two cases leave the tables empty: no output, because the layer was gone, and an output without
  // artifacts. They stay distinct for the install, which tests the output and not the tables.
  if (*output && !(*output)->artifacts.empty()) {
    const branch::BranchMaterializationPreparedOutput& prepared = **output;
    auto opened = branch::BranchMaterializationBuilder(copy).materialization_tables_from_artifacts(
        prepared.layer_index, prepared.expected_source_identity, prepared.artifacts);
    if (!opened) return std::unexpected(branch_failure(std::move(opened).error()));
    tables = std::move(*opened);
  }
  // The artifacts were read through a const reference, so the output moves on with them still
  // inside.
  return PreparedCacheMaterialization{report_manifest_debt_,  std::move(branch_request_), std::move(handle_),
                                      std::move(reachability_), std::move(*output),      std::move(tables)};
}

LifecycleResult<LifecycleMaterializationOutcome> install_prepared_cache_materialization(
    branch::BranchLocalState& state, PreparedCacheMaterialization prepared) {
  // The live state may have changed since the copy was taken. A present output is handed over
  // together with its tables; without one there is nothing prepared to install, so the same
  // request runs as a one-shot materialization on the live state.
  auto branch_outcome = prepared.output
                            ? branch::BranchMaterializer(state).install_materialization_prepared_output(
                                  prepared.branch_request, *prepared.output, std::move(prepared.tables))
                            : branch::BranchMaterializer(state).materialize_inherited_layer(prepared.branch_request);
  if (!branch_outcome) return std::unexpected(branch_failure(std::move(branch_outcome).error()));
  return cache_materialization_outcome(std::move(prepared.handle), std::move(prepared.reachability),
                                       std::move(*branch_outcome), prepared.report_manifest_debt);
}

}  // namespace morvex::storage::lifecycle
