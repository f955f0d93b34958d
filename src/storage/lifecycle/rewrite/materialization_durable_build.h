// The build step of materializing one inherited layer in a durable database,
// in two halves. The begin half runs where the branch state may change (under
// the runtime lock, or on the thread owning the state): it resolves the
// request to a layer, marks the layer materializing, and takes a reachability
// snapshot and a private copy of the state. The build half runs off the lock
// on that copy: it streams the layer into level-0 tables and publishes each
// as a durable table object, one after another. Nothing is installed here.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_materialization_output.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_reachability.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/rewrite/materialization_outcome.h"
#include "storage/lifecycle/rewrite/materialization_request.h"
#include "storage/lifecycle/rewrite/rewrite_publication.h"
#include "storage/service/table_object_service.h"

namespace morvex::storage::lifecycle {

// What the build publishes: every output of the layer, in artifact order.
struct PreparedDurableMaterialization {
  LifecycleMaterializationRequest request;
  branch::BranchMaterializationRequest branch_request;
  branch::BranchReachabilitySnapshot snapshot;
  std::vector<PublishedRewriteOutput> outputs;
  // What the branch prepared, its artifacts kept for the install's proof;
  // none when the layer index was past the last layer.
  std::optional<branch::BranchMaterializationPreparedOutput> prepared_output;
  branch::BranchMaterializationHandle handle;
  // Present exactly when the build was given an in-flight registry.
  std::shared_ptr<InFlightOutputsGuard> output_reservation;
};

// A marked layer and a private copy of the state to build it from off the
// lock. Owned by one thread at a time; the copy shares the memtables with the
// live state and reads them under their own locks.
class DurableMaterializationBuild {
 public:
  // Streams and publishes (level 0, with the layer's provenance). A failed
  // publication stops the build; the error names what was published before
  // it and every reservation is released.
  LifecycleResult<PreparedDurableMaterialization> build(const service::TableObjectService& publishing_objects,
                                                        const service::TableObjectService& verifying_objects,
                                                        const StorageBudgetLedger* budget,
                                                        std::shared_ptr<InFlightTableOutputs> in_flight_outputs) &&;

  const LifecycleMaterializationRequest& request() const { return request_; }
  const branch::BranchMaterializationRequest& branch_request() const { return branch_request_; }
  const branch::BranchLocalState& state() const { return state_; }
  const branch::BranchReachabilitySnapshot& snapshot() const { return snapshot_; }
  const branch::BranchMaterializationHandle& handle() const { return handle_; }

 private:
  friend LifecycleResult<std::variant<LifecycleMaterializationOutcome, DurableMaterializationBuild>>
  begin_durable_materialization_build(branch::BranchLocalState& state, const LifecycleMaterializationRequest& request);

  DurableMaterializationBuild(LifecycleMaterializationRequest request,
                              branch::BranchMaterializationRequest branch_request, branch::BranchLocalState state,
                              branch::BranchReachabilitySnapshot snapshot, branch::BranchMaterializationHandle handle)
      : request_(std::move(request)),
        branch_request_(std::move(branch_request)),
        state_(std::move(state)),
        snapshot_(std::move(snapshot)),
        handle_(std::move(handle)) {}

  LifecycleMaterializationRequest request_;
  branch::BranchMaterializationRequest branch_request_;
  branch::BranchLocalState state_;
  branch::BranchReachabilitySnapshot snapshot_;
  branch::BranchMaterializationHandle handle_;
};

// The begin half. A finished NoInheritedLayer outcome (state untouched) when
// a request without handle names a layer past the last one; otherwise the
// layer is marked (a handle's layer is found by its source identity wherever
// it sits now; a vanished one is not marked and the build carries the
// handle's own position and identity) and a build is returned. The mark
// stays when a later step fails.
LifecycleResult<std::variant<LifecycleMaterializationOutcome, DurableMaterializationBuild>>
begin_durable_materialization_build(branch::BranchLocalState& state, const LifecycleMaterializationRequest& request);

}  // namespace morvex::storage::lifecycle
