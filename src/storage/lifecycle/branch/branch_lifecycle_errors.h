// How the branch catalog reports failures of the layers below it: a commit
// registry failure keeps its meaning where the lifecycle layer has the same
// variant (already exists, not found, not writable, generation mismatch or
// exhausted) and is wrapped otherwise; a branch state failure is always wrapped.
#pragma once

#include "storage/branch/branch_error.h"
#include "storage/commit/commit_error.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

// Same-named variants keep their fields; any other error becomes LowerLayer
// {CommitRuntime, "branch lifecycle commit registry failed"} with it as source.
LifecycleError commit_error(commit::CommitRuntimeError error);

// LowerLayer {BranchRuntime, "branch lifecycle branch runtime failed"} with
// the error as source.
LifecycleError branch_error(branch::BranchRuntimeError error);

}  // namespace morvex::storage::lifecycle
