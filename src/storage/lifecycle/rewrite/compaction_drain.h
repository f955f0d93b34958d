// Compaction drains: compact one branch again and again, level by level from
// the top, until no non-final level holds a table, giving up after the
// request's pass limit or when a whole pass installs nothing. Explicit
// maintenance runs a drain under the runtime lock; every operation plans,
// builds and installs before the next one starts, so each sees what the
// earlier ones left. The durable and the in-memory drain share the loop and
// differ only in how one operation compacts.
//
// Called by the runtime holding the runtime lock; nothing of the drain
// survives it except what its operations installed.
#pragma once

#include <cstdint>
#include <functional>

#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"

namespace morvex::storage::lifecycle {

// One compaction of the drain: the branch state and the operation's request.
using LifecycleDrainCompaction = std::function<LifecycleResult<LifecycleCompactionOutcome>(
    branch::BranchLocalState& state, const LifecycleCompactionRequest& request)>;

// The shared loop. Before each operation the resource policy may defer it:
// the drain then returns its outcome with the deferral recorded, not an
// error. An operation whose outcome carries a source error (its manifest
// could not be published) also ends the drain with that debt recorded.
// Operation n (from 0, over the whole drain) of pass p on level L is named
// "<prefix>-pass-<p>-level-<L>-op-<n>".
LifecycleResult<LifecycleCompactionDrainOutcome> compact_branch_to_fixed_point_with_resource_policy(
    branch::BranchLocalState& state, const LifecycleCompactionDrainRequest& request, bool io_limit_enabled,
    uint64_t max_bytes_per_task, const LifecycleDrainCompaction& compact);

// The in-memory drain: each operation is compact_branch without a budget.
LifecycleResult<LifecycleCompactionDrainOutcome> compact_cache_branch_to_fixed_point_with_policy(
    branch::BranchLocalState& state, const LifecycleCompactionDrainRequest& request, bool io_limit_enabled,
    uint64_t max_bytes_per_task);

}  // namespace morvex::storage::lifecycle
