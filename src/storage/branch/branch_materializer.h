// BranchMaterializer: the changes that turn a forked branch's inherited layer
// into own tables, under the lock. Marking sets the layer Materializing; the
// install proves the built tables hold the prepared rows, streams the layer
// again (BranchMaterializationBuilder) to prove it still yields them, then
// appends them to the end of level 0 and drops the layer in one replacement
// of the state. Retries that find replacement tables already installed
// (tagged with the layer's source branch and fork version) finish without
// copying rows twice.
//
// Borrows the state to change for as long as it lives; changes its inherited
// layers, own tables and observed facts. Members are in
// branch_materialization_install.cc.
#pragma once

#include <cstddef>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_materialization_outcome.h"
#include "storage/branch/branch_materialization_output.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_owned_table.h"

namespace morvex::storage::branch {

class BranchInheritedLayers;
class BranchLocalState;

class BranchMaterializer {
 public:
  explicit BranchMaterializer(BranchLocalState& state);

  // Marks the layer Materializing (once; Materializing and Materialized stay
  // as they are) and returns its handle with the reachability after the mark.
  // InvalidInheritedLayer for an index past the last layer or an Unavailable layer.
  Result<BranchMaterializationMark, BranchRuntimeError> mark_inherited_layer_materializing(size_t layer_index);
  // Prepare, open and install in one call (also settles a layer already gone).
  Result<BranchMaterializationOutcome, BranchRuntimeError> materialize_inherited_layer(
      const BranchMaterializationRequest& request);
  // Proves the tables hold exactly the prepared rows and that the layer still
  // yields them, then appends them to level 0 and drops the layer in one step;
  // a failure leaves the state as it was.
  Result<BranchMaterializationOutcome, BranchRuntimeError> install_materialization_prepared_output(
      const BranchMaterializationRequest& request, const BranchMaterializationPreparedOutput& prepared,
      std::vector<BranchOwnedTable> tables);

 private:
  const BranchInheritedLayers& layers() const;
  Result<BranchMaterializationOutcome, BranchRuntimeError> materialize_absent_layer_retry(
      const BranchMaterializationRequest& request) const;
  // Both run on a copy of the state that replaces it only when all succeed.
  Result<void, BranchRuntimeError> install_materialization_replacement_tables(std::vector<BranchOwnedTable> tables);
  Result<void, BranchRuntimeError> remove_inherited_layer_by_source(const BranchMaterializationLayerTag& source);

  BranchLocalState& state_;
  const core::BranchId branch_id_;  // the state's, which never changes
};

}  // namespace morvex::storage::branch
