// The values a branch fork in the catalog takes and gives: the one-shot
// builder that turns the source's unsealed (memtable) rows into a table for a
// copy-on-write child, the predicate that says whether a source table may be
// shared, and LifecycleForkOutcome, what the fork made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/lifecycle/branch/branch_lifecycle_descriptor.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/row.h"

namespace morvex::storage::lifecycle {

// (child branch id, fork version, the source's rows visible at the fork
// version that are not yet in tables, or all of them for a full copy,
// re-keyed to the child) -> nothing, one
// table of the child holding those rows, or a failure returned to the caller
// unchanged. Called at most once.
using LifecycleUnsealedForkBuilder = std::move_only_function<LifecycleResult<std::optional<branch::BranchOwnedTable>>(
    const core::BranchId& child_branch_id, core::CommitVersion fork_version, std::vector<StorageRow> rows)>;

// Whether one of the source's own tables may be shared with the child.
using LifecycleForkTablePredicate = std::function<bool(const branch::BranchOwnedTable& table)>;

struct LifecycleForkOutcome {
  // The child's descriptor as stored.
  LifecycleBranchDescriptor descriptor;
  core::BranchId source_branch_id;
  // 0 for a fork of an empty source.
  core::CommitVersion fork_version;
  // 1 when the child reads the source's tables through one inherited layer;
  // 0 when it was materialized or the source was empty.
  uint64_t inherited_layer_count = 0;
  // Source tables in that layer, over all levels; 0 without a layer.
  uint64_t inherited_table_count = 0;

  bool operator==(const LifecycleForkOutcome&) const = default;
};

}  // namespace morvex::storage::lifecycle
