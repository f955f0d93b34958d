// DurableBranchOperations' members: each covers the WAL for publication
// first, then hands the runtime's branch parts to the operation in
// branch_operations.cc.
#include "storage/lifecycle/durable/durable_branch_operations.h"

#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/durable_commits.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::lifecycle::durable {

// Runs create, clear, delete and fork as two steps in which the first can end the call: an error
// from the WAL cover returns through MORVEX_TRY before the branch operation is reached. The
// members share no state beyond the runtime reference, so each builds a short-lived DurableCommits
// for the cover. Keep the cover and the operation under one hold of the runtime mutex.
LifecycleResult<LifecycleBranchCreated> DurableBranchOperations::create_branch(
    const core::BranchId& branch_id, uint64_t generation, std::optional<core::CommitVersion> created_at) {
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  return durable::create_branch(runtime_.branches_, branch_id, generation, created_at);
}

LifecycleResult<LifecycleBranchRemoval> DurableBranchOperations::clear_branch(const core::BranchId& branch_id,
                                                                              uint64_t expected_generation) {
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  // The durable:: prefix is needed: inside this member the plain name finds the member itself and
  // hides the namespace function.
  return durable::clear_branch(runtime_.branches_, runtime_, branch_id, expected_generation);
}

LifecycleResult<LifecycleBranchRemoval> DurableBranchOperations::delete_branch(
    const core::BranchId& branch_id, uint64_t expected_generation, std::optional<core::CommitVersion> deleted_at) {
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  return durable::delete_branch(runtime_.branches_, runtime_, branch_id, expected_generation, deleted_at);
}

LifecycleResult<LifecycleForkOutcome> DurableBranchOperations::fork_at_retained_version(
    const core::BranchId& source_branch_id, const core::BranchId& child_branch_id, uint64_t child_generation,
    core::CommitVersion fork_version, core::CommitVersion retained_floor,
    std::optional<core::CommitVersion> created_at) {
  MORVEX_TRY(DurableCommits(runtime_).cover_wal_for_publication());
  // Source and child ids share one type, as do fork_version and retained_floor, so a swapped pair
  // would still compile; keep the order.
  return durable::fork_at_retained_version(runtime_.branches_, runtime_, source_branch_id, child_branch_id,
                                           child_generation, fork_version, retained_floor, created_at);
}

}  // namespace morvex::storage::lifecycle::durable
