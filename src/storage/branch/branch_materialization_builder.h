// BranchMaterializationBuilder: the build half of turning a forked branch's
// inherited layer into own tables. It merges the layer's tables through
// re-keying cursors (materialization_table_source.h), drops rows past the
// fork and identical duplicates, refuses rows that diverge from what the
// branch already reads from a nearer source, fingerprints the kept rows and
// cuts them into uncompressed, filterless tables of 4096 rows; in verify mode
// the same pass checks the rows against tables built earlier instead.
//
// Read-only, so it runs off the lock on a copy or inline; the install is
// BranchMaterializer's. Borrows the state for as long as it lives; members are
// in branch_materialization_build.cc.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_materialization_output.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/row.h"
#include "storage/table/built_table_artifact.h"
#include "storage/table/table_row.h"

namespace morvex::storage::branch {

class BranchInheritedLayers;
class BranchLocalState;

class BranchMaterializationBuilder {
 public:
  explicit BranchMaterializationBuilder(const BranchLocalState& state);

  // Builds the layer's replacement tables without changing the state; none
  // (the absent-layer result) when the request's index is past the last layer.
  Result<std::optional<BranchMaterializationPreparedOutput>, BranchRuntimeError> prepare_materialization_output(
      const BranchMaterializationRequest& request) const;
  // The layer's rows at or before its fork version, re-keyed to this branch,
  // in internal-key order, less those the branch already reads from a source
  // of higher precedence (identical there, else an error); built into tables
  // or checked against tables built earlier, as the mode says.
  Result<MaterializedRows, BranchRuntimeError> stream_materialization_rows(size_t layer_index,
                                                                          const MaterializationStreamMode& mode) const;
  // Level-0 tables of this branch tagged with the layer, opened from the artifacts.
  Result<std::vector<BranchOwnedTable>, BranchRuntimeError> materialization_tables_from_artifacts(
      size_t layer_index, BranchMaterializationLayerTag source_identity,
      std::vector<table::BuiltTableArtifact> artifacts) const;

 private:
  const BranchInheritedLayers& layers() const;
  // Every row under exactly the candidate's internal key that the branch
  // reads before inherited layer `layer_index`.
  Result<std::vector<StorageRow>, BranchRuntimeError> higher_precedence_rows(size_t layer_index,
                                                                            const table::TableRow& candidate) const;

  const BranchLocalState& state_;
  const core::BranchId branch_id_;  // the state's, which never changes
};

}  // namespace morvex::storage::branch
