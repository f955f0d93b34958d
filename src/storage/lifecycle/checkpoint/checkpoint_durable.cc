// All-branch and one-branch checkpoints under a commit quiesce.
#include "storage/lifecycle/checkpoint/checkpoint_durable.h"

#include <utility>
#include <vector>

namespace morvex::storage::lifecycle {
namespace {

using Status = LifecycleCheckpointStatus;

// What the branches gave, joined.
struct JoinedCollection {
  // Ordered within a branch only: each branch's sorted rows are appended after those of the
  // branches added before it, so the whole vector is not in key order.
  std::vector<StorageRow> rows;
  std::vector<SnapshotTimelineBranchGroup> groups;
  bool durable_base = false;
  // Stays empty until a branch that counts brings a boundary, so "no covered table" is kept apart
  // from any version number.
  std::optional<core::CommitVersion> flush_boundary;

  // `boundary_source`: whether the branch's flush boundary counts (the
  // seeded branch's only, see the header).
  LifecycleResult<void> add(const branch::BranchLocalState& state, core::CommitVersion visible,
                            const CheckpointCoveredTableTest& covered, bool boundary_source = true) {
    // A failed collection returns here, before any member has changed, so the join never holds
    // part of a branch.
    MORVEX_ASSIGN_OR_RETURN(BranchCheckpointCollection collected,
                            branch_checkpoint_collection(state, visible, covered));
    rows.insert(rows.end(), std::make_move_iterator(collected.rows.begin()),
                std::make_move_iterator(collected.rows.end()));
    // A branch whose timeline is not complete adds its rows but no group, so `groups` can be
    // shorter than the list of branches joined.
    if (auto group = timeline_group_for_branch(state, visible)) groups.push_back(std::move(*group));
    durable_base = durable_base || collected.durable_base;
    // Keeps the maximum, not the latest: with 7 held, a branch that gives 5 or nothing leaves 7,
    // and one that gives 9 replaces it.
    if (boundary_source && collected.flush_boundary.has_value() &&
        (!flush_boundary.has_value() || *collected.flush_boundary > *flush_boundary)) {
      flush_boundary = collected.flush_boundary;
    }
    return {};
  }
};

// Version 0 counts the same as an absent version: nothing has been committed that a snapshot could
// hold.
bool has_visible_version(const std::optional<core::CommitVersion>& visible) {
  return visible.has_value() && visible->get() != 0;
}

// The guard is moved out to the caller, whose scope then decides how long commits stay stopped.
LifecycleResult<commit::CommitQuiesceGuard> begin_quiesce(commit::CommitBranchGuardSet& guards) {
  auto quiesce = guards.try_begin_quiesce();
  if (!quiesce.has_value()) return std::unexpected(LifecycleError::commit_runtime_failed(std::move(quiesce).error()));
  return std::move(*quiesce);
}

}  // namespace

LifecycleResult<std::optional<LifecycleCheckpointStatus>> checkpoint_structural_deferral(
    const LifecycleBranchCatalog& catalog, const CheckpointCoveredTableTestFor* covered_for) {
  // The same listing call as the collection loop in the all-branch checkpoint, so the branches
  // tested here are the ones collected there.
  for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(descriptor.branch_id));
    // Own tables that are not covered need no deferral, since collection reads their rows into the
    // checkpoint.
    if (state->inherited().empty()) continue;
    // The null test must come first: without `covered_for` there is nothing to call, and the first
    // branch with inherited layers defers.
    if (covered_for != nullptr && inherited_layers_covered(*state, (*covered_for)(descriptor.branch_id))) continue;
    return std::optional<Status>(Status::DeferredInheritedLayers);
  }
  // Success holding an empty optional means "go ahead"; a branch state that could not be fetched
  // has already left as an error.
  return std::optional<Status>();
}

LifecycleResult<LifecycleCheckpointOutcome> checkpoint_durable_runtime_with_budget(
    const LifecycleBranchCatalog& catalog, CheckpointDurableServices& services, commit::CommitBranchGuardSet& guards,
    std::optional<core::CommitVersion> visible_version, const LifecycleCheckpointRequest& request,
    const core::BranchId& seeded_branch_id, const StorageBudgetLedger& ledger,
    const CheckpointCoveredTableTest& covered) {
  // Hands the one test to every branch. The reference capture is enough because the call finishes
  // before `covered` goes out of scope, and each lookup returns a copy.
  return checkpoint_durable_runtime_with_budget(catalog, services, guards, visible_version, request, seeded_branch_id,
                                                ledger, [&covered](const core::BranchId&) { return covered; });
}

LifecycleResult<LifecycleCheckpointOutcome> checkpoint_durable_runtime_with_budget(
    const LifecycleBranchCatalog& catalog, CheckpointDurableServices& services, commit::CommitBranchGuardSet& guards,
    std::optional<core::CommitVersion> visible_version, const LifecycleCheckpointRequest& request,
    const core::BranchId& seeded_branch_id, const StorageBudgetLedger& ledger,
    const CheckpointCoveredTableTestFor& covered_for) {
  if (request.snapshot_id == 0) return std::unexpected(zero_checkpoint_snapshot_id());
  // Settled before the quiesce, so commits are not stopped for a checkpoint that would be deferred
  // anyway.
  MORVEX_ASSIGN_OR_RETURN(const std::optional<Status> deferral,
                          checkpoint_structural_deferral(catalog, &covered_for));
  if (deferral.has_value()) return LifecycleCheckpointOutcome::unpublished(request.branch_id, *deferral);

  // Declared outside the block so the collected rows outlive the quiesce and can be published
  // after it.
  JoinedCollection joined;
  {
    MORVEX_ASSIGN_OR_RETURN(commit::CommitQuiesceGuard quiesce, begin_quiesce(guards));
    // Tested after the quiesce has begun, so a refused quiesce is reported as an error even when
    // there is no visible version.
    if (!has_visible_version(visible_version)) {
      return LifecycleCheckpointOutcome::unpublished(request.branch_id, Status::NoVisibleRows);
    }
    for (const LifecycleBranchDescriptor& descriptor : catalog.list_branches(false)) {
      MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(descriptor.branch_id));
      // Each branch is judged by its own covered-table test, and only the seeded one may set the
      // boundary: with 40 from the seeded branch and 55 from another, 40 is recorded.
      MORVEX_TRY(joined.add(*state, *visible_version, covered_for(descriptor.branch_id),
                            descriptor.branch_id == seeded_branch_id));
    }
    // Commits resume before any object is written.
    quiesce.release();
  }
  return publish_checkpoint_rows(services, visible_version, request, &ledger, joined.rows, joined.groups,
                                 joined.durable_base, joined.flush_boundary);
}

// Inherited layers that are not covered surface here as the collection's error, not as a deferred
// status, because no deferral test runs first.
LifecycleResult<LifecycleCheckpointOutcome> checkpoint_durable_branch_with_budget(
    const branch::BranchLocalState& state, CheckpointDurableServices& services, commit::CommitBranchGuardSet& guards,
    std::optional<core::CommitVersion> visible_version, const LifecycleCheckpointRequest& request,
    const StorageBudgetLedger& ledger, const CheckpointCoveredTableTest& covered) {
  if (request.snapshot_id == 0) return std::unexpected(zero_checkpoint_snapshot_id());
  // Without this check one branch's rows could be published under another branch's request.
  if (state.branch_id() != request.branch_id) {
    return std::unexpected(LifecycleError::maintenance_task_failed("checkpoint branch id must match branch state"));
  }
  JoinedCollection joined;
  {
    MORVEX_ASSIGN_OR_RETURN(commit::CommitQuiesceGuard quiesce, begin_quiesce(guards));
    if (!has_visible_version(visible_version)) {
      return LifecycleCheckpointOutcome::unpublished(request.branch_id, Status::NoVisibleRows);
    }
    // The boundary counts by default here, as this is the only branch in the join.
    MORVEX_TRY(joined.add(state, *visible_version, covered));
    quiesce.release();
  }
  return publish_checkpoint_rows(services, visible_version, request, &ledger, joined.rows, joined.groups,
                                 joined.durable_base, joined.flush_boundary);
}

}  // namespace morvex::storage::lifecycle
