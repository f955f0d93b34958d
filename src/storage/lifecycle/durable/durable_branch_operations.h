// DurableBranchOperations: the durable runtime's branch actions:
// create, clear, delete and fork. Each covers the WAL for publication first,
// then hands the branch parts to branch_operations.h.
// Members are in durable_branch_operations.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "core/branch.h"
#include "core/version.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/branch/branch_lifecycle_fork.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime;

// Borrows the runtime for as long as it lives, under the runtime mutex.
class DurableBranchOperations {
 public:
  explicit DurableBranchOperations(LifecycleDurableLocalRuntime& runtime) : runtime_(runtime) {}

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
  LifecycleDurableLocalRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle::durable
