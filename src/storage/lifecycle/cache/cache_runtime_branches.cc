// CacheBranchOperations: each operation checks the lifecycle state, quiesces
// commits where it rewrites a branch, lets the catalog do the work and
// publishes the views it changed.
#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::lifecycle {
namespace {

// Puts a refused quiesce into lifecycle terms, so that callers can return it directly. Callers
// hold the guard in a named local, which keeps it alive through the catalog call and the
// publication that follows, until their function returns.
LifecycleResult<commit::CommitQuiesceGuard> begin_quiesce(const std::shared_ptr<commit::CommitBranchGuardSet>& guards) {
  auto quiesce = guards->try_begin_quiesce();
  if (!quiesce) return std::unexpected(cache::commit_error(std::move(quiesce).error()));
  return std::move(quiesce).value();
}

}  // namespace

// Unlike the other three operations, this one takes no quiesce guard. A refused create returns
// before the republication, so the published views stay as they were.
LifecycleResult<LifecycleBranchCreated> CacheBranchOperations::create_branch(
    const core::BranchId& branch_id, uint64_t generation, std::optional<core::CommitVersion> created_at) {
  MORVEX_TRY(runtime_.require_open());
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchCreated created,
                          runtime_.catalog_.create_branch(branch_id, generation, created_at));
  CacheViews(runtime_).republish_all_branch_snapshots();
  return created;
}

LifecycleResult<LifecycleBranchRemoval> CacheBranchOperations::clear_branch(const core::BranchId& branch_id,
                                                                             uint64_t expected_generation) {
  MORVEX_TRY(runtime_.require_open());
  MORVEX_ASSIGN_OR_RETURN(const commit::CommitQuiesceGuard quiesce, begin_quiesce(runtime_.commits_.guards));
  // The catalog gets the caller's expected generation along with the id, and its error is returned
  // before anything is published.
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchRemoval cleared,
                          runtime_.catalog_.clear_branch(branch_id, expected_generation));
  // A cleared branch keeps its published entry, which is replaced with a new snapshot, whereas
  // delete_branch removes the entry.
  CacheViews(runtime_).publish_branch_snapshot(branch_id);
  return cleared;
}

LifecycleResult<LifecycleBranchRemoval> CacheBranchOperations::delete_branch(
    const core::BranchId& branch_id, uint64_t expected_generation, std::optional<core::CommitVersion> deleted_at) {
  MORVEX_TRY(runtime_.require_open());
  MORVEX_ASSIGN_OR_RETURN(const commit::CommitQuiesceGuard quiesce, begin_quiesce(runtime_.commits_.guards));
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchRemoval deleted,
                          runtime_.catalog_.delete_branch(branch_id, expected_generation, deleted_at));
  // The entry goes only after the catalog has accepted the delete. Removing it earlier would leave
  // a branch whose delete was refused without a published view.
  runtime_.publisher_.remove(branch_id);
  return deleted;
}

LifecycleResult<LifecycleForkOutcome> CacheBranchOperations::fork_at_retained_version(
    const core::BranchId& source_branch_id, const core::BranchId& child_branch_id, uint64_t child_generation,
    core::CommitVersion fork_version, core::CommitVersion retained_floor,
    std::optional<core::CommitVersion> created_at) {
  MORVEX_TRY(runtime_.require_open());
  // Taken before the catalog reads the source and held past the republication below. If quiescing
  // is refused, the fork ends here with no child created.
  MORVEX_ASSIGN_OR_RETURN(const commit::CommitQuiesceGuard quiesce, begin_quiesce(runtime_.commits_.guards));
  // No unsealed-row builder and no table predicate: a source whose memtables
  // hold rows at the fork version is copied, not shared.
  MORVEX_ASSIGN_OR_RETURN(LifecycleForkOutcome forked,
                          runtime_.catalog_.fork_at_retained_version_with_unsealed_builder(
                              source_branch_id, child_branch_id, child_generation, fork_version, retained_floor,
                              created_at, LifecycleUnsealedForkBuilder(), LifecycleForkTablePredicate()));
  CacheViews(runtime_).republish_all_branch_snapshots();
  return forked;
}

}  // namespace morvex::storage::lifecycle
