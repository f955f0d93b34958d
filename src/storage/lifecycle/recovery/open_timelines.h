// The commit timelines of the branches at a durable open, beside their rows:
// the non-seeded branches' timelines seeded from the checkpoint's groups
// before the WAL replay, and the forks' timelines completed from their
// parents' after it. A timeline that stays incomplete is rebuilt from the
// branch's own stored timeline rows; failing that fails the open.
//
// Runs on the opening thread before the runtime exists; each timeline locks itself.
#pragma once

#include <span>

#include "core/branch.h"
#include "storage/format/snapshot_timeline.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/recovery/recovery_outcome.h"

namespace morvex::storage::lifecycle::recovery {

// Seeds every live non-seeded branch's timeline from its checkpoint groups
// (skipping groups of branches unknown, deleted or unreadable; for a branch
// not forked but created at some version, only entries above it), then
// completes the timeline of every live branch without fork origin from its
// own stored timeline rows. Forked branches are completed after the WAL replay.
LifecycleResult<void> install_non_seeded_checkpoint_timelines(
    LifecycleBranchCatalog& catalog,
    std::span<const format::snapshot_timeline::SnapshotTimelineBranchGroup> groups,
    const core::BranchId& seed_branch_id);

// Rows, then timelines, from what recovery handed over.
LifecycleResult<void> install_non_seeded_checkpoint_state(LifecycleBranchCatalog& catalog,
                                                          const LifecycleRecoveryOutcome& recovered,
                                                          const core::BranchId& seed_branch_id);

// Seeds each live fork whose timeline is incomplete with its parent's
// retained entries up to the fork version, repeating while the child seeded
// last in a pass ended complete; then completes every live branch's timeline
// from its own stored timeline rows, whose failure fails the open.
LifecycleResult<void> complete_forked_branch_timelines_after_replay(LifecycleBranchCatalog& catalog);

}  // namespace morvex::storage::lifecycle::recovery
