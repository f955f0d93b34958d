// What a checkpoint takes from one branch: the committed rows at or below the
// visible version that no durable table holds (memtable rows and the rows of
// own tables the durable table catalog does not record), whether a durable
// table base exists, the highest version the durable tables hold (the flush
// boundary), and the branch's retained commit timeline.
//
// A table counts as durable through a caller's covered-table test: membership
// in the durable table catalog, looked up during collection, or in a set of
// identities captured with a branch-state copy for off-lock collection. Rows
// of covered tables are never read; a covered table is walked only for the
// flush boundary, when its versions straddle the visible version.
//
// Pure functions over a branch state the caller owns for the call (the live
// state under the runtime lock with commits quiesced, or a private copy).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/table_manifest/table_manifest_catalog.h"
#include "storage/row.h"
#include "storage/table/table_facts.h"

namespace morvex::storage::lifecycle {

using format::snapshot_timeline::SnapshotTimelineBranchGroup;

// Whether a table is durable outside the checkpoint. Called once or twice
// per table during collection; it must not block.
using CheckpointCoveredTableTest = std::function<bool(const table::TableIdentity&)>;

// Membership in the catalog's table map at the moment of the call; the
// catalog must outlive the test.
CheckpointCoveredTableTest covered_by_durable_table_catalog(const LifecycleDurableTableCatalog& catalog);
// Membership in an identity set captured earlier.
CheckpointCoveredTableTest covered_by_identities(std::shared_ptr<const std::unordered_set<std::string>> identities);
// The identities of the branch's tables (own levels and inherited layers)
// that pass `covered`: what off-lock collection captures with a state copy.
std::unordered_set<std::string> covered_table_identities(const branch::BranchLocalState& state,
                                                         const CheckpointCoveredTableTest& covered);

// Whether the branch reads through inherited layers whose every table passes
// `covered`; false without inherited layers.
bool inherited_layers_covered(const branch::BranchLocalState& state, const CheckpointCoveredTableTest& covered);

struct BranchCheckpointCollection {
  // In strictly increasing internal-key order.
  std::vector<StorageRow> rows;
  // Some table of the branch's own levels is covered.
  bool durable_base = false;
  // The highest commit version at or below the visible version that covered
  // tables of the branch (inherited layers included) hold.
  std::optional<core::CommitVersion> flush_boundary;
};

// The memtable rows at or below `visible_version`, plus every such row of the
// uncovered own tables, sorted and checked for duplicates, with the flags.
// Inherited layers whose tables are all covered are a durable base like
// covered own tables. Failures are LowerLayer branch-runtime "branch runtime
// failed": the branch's own refusal (inherited layers neither materialized
// nor covered), a table that cannot be
// walked, or one internal key held twice (the table error as source).
LifecycleResult<BranchCheckpointCollection> branch_checkpoint_collection(const branch::BranchLocalState& state,
                                                                         core::CommitVersion visible_version,
                                                                         const CheckpointCoveredTableTest& covered);

// The flush boundary alone: own levels, then each inherited layer in order;
// a covered table whose smallest version is at or below `visible_version`
// contributes its largest version when that is too, else the largest of its
// row versions at or below it.
LifecycleResult<std::optional<core::CommitVersion>> branch_checkpoint_flush_boundary(
    const branch::BranchLocalState& state, core::CommitVersion visible_version,
    const CheckpointCoveredTableTest& covered);

// The branch's timeline entries at or below `visible_version`, in version
// order; none while its timeline is not complete. A complete timeline with
// no entry that old still gives an (empty) group.
std::optional<SnapshotTimelineBranchGroup> timeline_group_for_branch(const branch::BranchLocalState& state,
                                                                     core::CommitVersion visible_version);

}  // namespace morvex::storage::lifecycle
