// The synchronous checkpoints of the durable runtime: every branch at once
// (explicit maintenance) and one branch (the close drain's seeded branch).
// Both collect under a commit quiesce, so the rows and the visible version
// agree, release it, and only then publish (checkpoint_publication.h).
// `checkpoint_structural_deferral` says when an all-branch snapshot cannot
// stand for the database yet.
//
// Callers hold the durable runtime lock; the branch states they pass are the
// live ones. The quiesce is released before every return.
#pragma once

#include <functional>
#include <optional>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/commit/commit_guard.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/lifecycle/checkpoint/checkpoint_collection.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/checkpoint/checkpoint_publication.h"
#include "storage/lifecycle/checkpoint/checkpoint_request.h"

namespace morvex::storage::lifecycle {

// Which of a branch's tables are durable outside the checkpoint, per branch:
// a table is covered only by its own branch's published table manifest.
using CheckpointCoveredTableTestFor = std::function<CheckpointCoveredTableTest(const core::BranchId&)>;

// DeferredInheritedLayers when a branch still reads through an inherited
// layer whose tables are not all durable (with `covered_for`, a layer whose
// every table passes the branch's test does not defer; without it every
// inherited layer does); else none. A branch other than the seeded one
// that owns level tables does not defer: recovery restores
// every branch's table manifest before the checkpoint rows, and gives such a
// branch only the rows its tables lack. Deferring there kept every database
// with a second written branch from ever truncating its WAL. A branch state
// that cannot be fetched is returned as the catalog's error.
LifecycleResult<std::optional<LifecycleCheckpointStatus>> checkpoint_structural_deferral(
    const LifecycleBranchCatalog& catalog, const CheckpointCoveredTableTestFor* covered_for = nullptr);

// One snapshot of every listed branch's rows (in list order) and timelines.
// The flush boundary recorded with it is the seeded branch's alone: recovery
// checks a recorded flushed-through commit against the seeded branch's
// tables, so another branch's tables must not raise it.
// Snapshot id 0 is InvalidConfig "checkpoint_snapshot_id" before anything
// else; a structural deferral ends it with that status; a refused quiesce is
// LowerLayer commit-runtime "commit runtime failed"; no visible version gives
// NoVisibleRows; a collection error is returned and nothing is published.
LifecycleResult<LifecycleCheckpointOutcome> checkpoint_durable_runtime_with_budget(
    const LifecycleBranchCatalog& catalog, CheckpointDurableServices& services, commit::CommitBranchGuardSet& guards,
    std::optional<core::CommitVersion> visible_version, const LifecycleCheckpointRequest& request,
    const core::BranchId& seeded_branch_id, const StorageBudgetLedger& ledger,
    const CheckpointCoveredTableTest& covered);

// The same with a covered-table test per branch.
LifecycleResult<LifecycleCheckpointOutcome> checkpoint_durable_runtime_with_budget(
    const LifecycleBranchCatalog& catalog, CheckpointDurableServices& services, commit::CommitBranchGuardSet& guards,
    std::optional<core::CommitVersion> visible_version, const LifecycleCheckpointRequest& request,
    const core::BranchId& seeded_branch_id, const StorageBudgetLedger& ledger,
    const CheckpointCoveredTableTestFor& covered_for);

// The same for one branch state, without the structural deferral; the state
// must be the request's branch (MaintenanceTaskFailed "checkpoint branch id
// must match branch state").
LifecycleResult<LifecycleCheckpointOutcome> checkpoint_durable_branch_with_budget(
    const branch::BranchLocalState& state, CheckpointDurableServices& services, commit::CommitBranchGuardSet& guards,
    std::optional<core::CommitVersion> visible_version, const LifecycleCheckpointRequest& request,
    const StorageBudgetLedger& ledger, const CheckpointCoveredTableTest& covered);

}  // namespace morvex::storage::lifecycle
