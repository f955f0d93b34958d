// CacheBranchOperations: creating, clearing, deleting and forking branches of
// the in-memory runtime. The catalog does the work; this adds the lifecycle
// state check, the commit quiesce that keeps commits out while a branch is
// rewritten (clear, delete, fork; a create rewrites nothing and takes none),
// and the publication of the views the operation changed. The quiesce guard
// ends when the operation returns.
//
// Borrows the runtime for as long as it lives, under the runtime mutex.
// Members are in cache_runtime_branches.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "core/version.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/branch/branch_lifecycle_fork.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

class LifecycleCacheRuntime;

class CacheBranchOperations {
 public:
  explicit CacheBranchOperations(LifecycleCacheRuntime& runtime) : runtime_(runtime) {}

  LifecycleResult<LifecycleBranchCreated> create_branch(const core::BranchId& branch_id, uint64_t generation,
                                                        std::optional<core::CommitVersion> created_at);
  LifecycleResult<LifecycleBranchRemoval> clear_branch(const core::BranchId& branch_id, uint64_t expected_generation);
  LifecycleResult<LifecycleBranchRemoval> delete_branch(const core::BranchId& branch_id, uint64_t expected_generation,
                                                        std::optional<core::CommitVersion> deleted_at);
  LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(const core::BranchId& source_branch_id,
                                                                 const core::BranchId& child_branch_id,
                                                                 uint64_t child_generation,
                                                                 core::CommitVersion fork_version,
                                                                 core::CommitVersion retained_floor,
                                                                 std::optional<core::CommitVersion> created_at);

 private:
  LifecycleCacheRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle
