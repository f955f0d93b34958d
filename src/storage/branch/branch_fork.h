// BranchForkSource: a branch state as the parent of a fork. The
// copy-on-write fork builds an empty child whose one inherited layer shares
// the parent's tables that hold a row at or before the fork version (no row
// or table byte copied; the layer hides newer rows); the parent's memtable
// rows at or before the fork version are handed out re-keyed to the child,
// for its caller to build into the child's first level-0 table; the full copy
// lists every row the child must see, for a snapshot install.
//
// Forks only read the parent: it borrows the state for as long as it lives;
// members are in branch_fork.cc.
#pragma once

#include <cstdint>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_local_state.h"
#include "storage/row.h"

namespace morvex::storage::branch {

struct BranchForkOutcome;

class BranchForkSource {
 public:
  explicit BranchForkSource(const BranchLocalState& parent);

  // A new empty child of `child_branch_id` that reads the parent's tables as
  // of `fork_version` through one inherited layer; memtable rows are left out
  // (see the unsealed rows below). Refused for a child id equal to the
  // parent's, for a parent that itself has inherited layers, and when no own
  // table holds a row at or before the fork version (all InvalidInheritedLayer).
  Result<BranchForkOutcome, BranchRuntimeError> fork_into_empty_child_at_version(
      const core::BranchId& child_branch_id, core::CommitVersion fork_version) const;
  // Whether a memtable (active or frozen) holds a row at or before the fork version.
  bool has_in_fork_unsealed_rows(core::CommitVersion fork_version) const;
  // Those memtable rows, re-keyed to the child, in internal-key order: what a
  // copy-on-write child still needs as a level-0 table of its own.
  Result<std::vector<StorageRow>, BranchRuntimeError> fork_unsealed_snapshot_rows(
      core::CommitVersion fork_version, const core::BranchId& child_branch_id) const;
  // Every row the child must see at the fork version (memtables, own tables,
  // readable inherited layers), re-keyed to the child, in internal-key order:
  // the full copy for a snapshot install. Empty at once for version 0.
  Result<std::vector<StorageRow>, BranchRuntimeError> fork_snapshot_rows(core::CommitVersion fork_version,
                                                                        const core::BranchId& child_branch_id) const;

 private:
  const BranchLocalState& parent_;
  const core::BranchId branch_id_;  // the parent's
};

// A copy-on-write fork's result. The child exists only here until the caller
// installs it; dropping it discards the child (the parent keeps its tables).
struct BranchForkOutcome {
  BranchLocalState child;
  core::BranchId source_branch_id;
  core::BranchId child_branch_id;
  core::CommitVersion fork_version;
  uint64_t inherited_layer_count = 0;  // always 1
  uint64_t inherited_table_count = 0;  // tables over the layer's levels
};

}  // namespace morvex::storage::branch
