// Begin (mark and copy) and off-lock build (stream and publish) of a durable
// inherited-layer materialization.
#include "storage/lifecycle/rewrite/materialization_durable_build.h"

#include <utility>

#include "storage/branch/branch_error.h"
#include "storage/branch/branch_materialization_builder.h"
#include "storage/branch/branch_materializer.h"

namespace morvex::storage::lifecycle {

namespace {

using BeginResult = LifecycleResult<std::variant<LifecycleMaterializationOutcome, DurableMaterializationBuild>>;

// The layer a handle was taken for, wherever it sits now: the nearest layer
// with the handle's source identity, whatever its status.
std::optional<size_t> layer_of_handle(const branch::BranchLocalState& state,
                                      const branch::BranchMaterializationHandle& handle) {
  const auto& layers = state.inherited();
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].source_branch_id() == handle.source_branch_id && layers[i].fork_version() == handle.fork_version)
      return i;
  }
  return std::nullopt;
}

}  // namespace

BeginResult begin_durable_materialization_build(branch::BranchLocalState& state,
                                                const LifecycleMaterializationRequest& request) {
  LifecycleMaterializationRequest request_copy = request;
  if (!request_copy.handle.has_value() && request_copy.layer_index >= state.inherited().size()) {
    LifecycleMaterializationOutcome finished;
    finished.status = LifecycleMaterializationStatus::NoInheritedLayer;
    finished.manifest_debt = false;
    return finished;
  }
  const core::BranchId& requested_branch =
      request_copy.handle.has_value() ? request_copy.handle->branch_id : request_copy.branch_id;
  if (requested_branch != state.branch_id()) {
    return std::unexpected(LifecycleError::branch_runtime_failed(branch::BranchRuntimeError(
        branch::branch_error::InvalidBranchState{"materialization request branch id must match branch state"})));
  }

  std::optional<size_t> index = request_copy.layer_index;
  if (request_copy.handle.has_value()) index = layer_of_handle(state, *request_copy.handle);
  if (!index.has_value()) {
    // The layer is gone (materialized and dropped by another install, most
    // likely): nothing to mark; the build and install settle it by position.
    auto snapshot = state.reachability_snapshot();
    if (!snapshot) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(snapshot).error()));
    MORVEX_ASSIGN_OR_RETURN(branch::BranchMaterializationRequest branch_request, request_copy.branch_request());
    const branch::BranchMaterializationHandle handle = *request_copy.handle;
    return DurableMaterializationBuild(std::move(request_copy), std::move(branch_request), state.clone(),
                                       std::move(*snapshot), handle);
  }

  auto mark = branch::BranchMaterializer(state).mark_inherited_layer_materializing(*index);
  if (!mark) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(mark).error()));
  // Pinned to the identity of the layer just marked, even for a request by position.
  auto branch_request =
      branch::BranchMaterializationRequest::from_handle(mark->handle, request_copy.output_identity_prefix);
  if (!branch_request) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(branch_request).error()));
  return DurableMaterializationBuild(std::move(request_copy), std::move(*branch_request), state.clone(),
                                     std::move(mark->reachability), mark->handle);
}

LifecycleResult<PreparedDurableMaterialization> DurableMaterializationBuild::build(
    const service::TableObjectService& publishing_objects, const service::TableObjectService& verifying_objects,
    const StorageBudgetLedger* budget, std::shared_ptr<InFlightTableOutputs> in_flight_outputs) && {
  auto prepared = branch::BranchMaterializationBuilder(state_).prepare_materialization_output(branch_request_);
  if (!prepared) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(prepared).error()));

  // Dropped on a failed publication, which releases every reserved name.
  std::shared_ptr<InFlightOutputsGuard> guard;
  if (in_flight_outputs != nullptr) guard = std::make_shared<InFlightOutputsGuard>(std::move(in_flight_outputs));

  std::vector<PublishedRewriteOutput> outputs;
  if (prepared->has_value()) {
    const branch::BranchMaterializationPreparedOutput& layer_output = **prepared;
    const RewriteLayerProvenance provenance{layer_output.source_branch_id, layer_output.fork_version};
    for (const table::BuiltTableArtifact& artifact : layer_output.artifacts) {
      // The prepared output keeps its own artifact: the install proves the
      // published tables against it.
      auto published = publish_rewrite_artifact(state_.branch_id(), 0, publishing_objects, verifying_objects, artifact,
                                                provenance, budget, guard.get());
      if (!published) return std::unexpected(partial_publish_error(outputs, std::move(published).error()));
      outputs.push_back(std::move(*published));
    }
  }
  return PreparedDurableMaterialization{
      .request = std::move(request_),
      .branch_request = std::move(branch_request_),
      .snapshot = std::move(snapshot_),
      .outputs = std::move(outputs),
      .prepared_output = std::move(*prepared),
      .handle = std::move(handle_),
      .output_reservation = std::move(guard),
  };
}

}  // namespace morvex::storage::lifecycle
