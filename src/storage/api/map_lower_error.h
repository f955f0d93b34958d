// The three mappings by which failures of the layers below cross into the
// storage API: a branch read-path error, a commit runtime error and a
// lifecycle error each become the StorageApiError that says what the caller
// can do about it. Where the lower error still matters it is kept as a shared
// source, with the lower layer's own stable code as `inner_code`. None of them
// can fail; pure functions, any thread.
#pragma once

#include <optional>

#include "storage/api/storage_api_error.h"

namespace morvex::storage::branch {
class BranchRuntimeError;
}
namespace morvex::storage::lifecycle {
class LifecycleError;
}

namespace morvex::storage::api {

// Used by the reads and the timeline operations.
StorageApiError branch_error(branch::BranchRuntimeError error);

// Used by the timeline operations and, through map_lifecycle_error, by
// everything that reaches the commit runtime. Its code is the stable reason
// code of the API for each commit runtime failure.
StorageApiError commit_error(storage::commit::CommitRuntimeError error);

// Used by open, close, commit, branch actions, maintenance and background drains.
StorageApiError map_lifecycle_error(lifecycle::LifecycleError error);

// The ResourceExhausted error of a StorageBudgetExceeded lifecycle error;
// nothing for any other variant.
std::optional<StorageApiError> budget_exceeded_to_api(const lifecycle::LifecycleError& error);

}  // namespace morvex::storage::api
