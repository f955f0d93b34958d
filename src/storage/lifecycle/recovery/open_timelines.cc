// Checkpoint timelines of the non-seeded branches and fork timelines at open.
#include "storage/lifecycle/recovery/open_timelines.h"

#include <vector>

#include "storage/lifecycle/recovery/open_checkpoint_state.h"
#include "storage/lifecycle/recovery/open_forked_branches.h"
#include "storage/lifecycle/recovery/recovery_checkpoint.h"

namespace morvex::storage::lifecycle::recovery {

// Gives recovered branches their commit timelines in two stages around the WAL replay. Before it,
// checkpoint groups are filtered and seeded into non-seeded branches, and branches that are not
// forks are completed. After it, forks copy entries from their parents, in repeated passes because
// a parent may itself be a fork waiting for its own. Both stages end in the same completion step,
// whose error is returned, whereas a branch state that cannot be read while seeding is merely
// skipped.
LifecycleResult<void> install_non_seeded_checkpoint_timelines(
    LifecycleBranchCatalog& catalog,
    std::span<const format::snapshot_timeline::SnapshotTimelineBranchGroup> groups,
    const core::BranchId& seed_branch_id) {
  for (const auto& group : groups) {
    if (group.branch_id == seed_branch_id) continue;
    auto descriptor = catalog.lookup(group.branch_id);
    if (!descriptor || descriptor->status == LifecycleBranchStatus::Deleted) continue;
    auto state = catalog.branch_state(group.branch_id);
    if (!state) continue;
    // The entries are copied into a fresh group so that those of an earlier incarnation can be
    // dropped. With a creation at 40, the entry at 40 is left out and the one at 41 is kept.
    format::snapshot_timeline::SnapshotTimelineBranchGroup seeded{group.branch_id, {}};
    for (const auto& entry : group.entries) {
      if (!descriptor->fork_origin && descriptor->created_at && entry.commit_version <= *descriptor->created_at) {
        continue;
      }
      seeded.entries.push_back(entry);
    }
    seed_branch_timeline_from_groups(**state, std::span(&seeded, 1));
  }
  for (const auto& descriptor : catalog.list_branches(false)) {
    // A fork may still depend on its parent's timeline, so it is left for the pass after the
    // replay.
    if (descriptor.fork_origin) continue;
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(descriptor.branch_id));
    MORVEX_TRY(ensure_branch_timeline_complete(*state));
  }
  return {};
}

LifecycleResult<void> install_non_seeded_checkpoint_state(LifecycleBranchCatalog& catalog,
                                                          const LifecycleRecoveryOutcome& recovered,
                                                          const core::BranchId& seed_branch_id) {
  // Rows go in before timelines, because completing a timeline may have to fall back on rows the
  // branch stores.
  MORVEX_TRY(install_non_seeded_checkpoint_rows(catalog, recovered.checkpoint.other_branch_rows,
                                                recovered.checkpoint.checkpoint_table_identity, seed_branch_id));
  return install_non_seeded_checkpoint_timelines(catalog, recovered.checkpoint.timeline_groups, seed_branch_id);
}

LifecycleResult<void> complete_forked_branch_timelines_after_replay(LifecycleBranchCatalog& catalog) {
  const std::vector<LifecycleBranchDescriptor> forks = live_forks(catalog);
  // Each repeated pass completes at least one more fork, so this ends.
  while (true) {
    bool seeded = false;
    bool last_seeded_complete = false;
    for (const auto& fork : forks) {
      auto child = catalog.branch_state(fork.branch_id);
      if (!child) continue;
      const auto& timeline = (*child)->timeline();
      // Complete timelines are left alone, so a repeated pass only works on the forks still open.
      if (timeline->complete()) continue;
      auto parent = catalog.branch_state(fork.fork_origin->source_branch_id);
      if (!parent) continue;
      // None while the parent's own timeline is incomplete: retried in the next pass.
      auto entries = (*parent)->timeline()->snapshot_entries(fork.fork_origin->fork_version);
      if (!entries) continue;
      timeline->seed_from_scan(*entries);
      seeded = true;
      last_seeded_complete = timeline->complete();
    }
    // Suppose C forks from B, B from A, and C is listed first. Pass one skips C, since B has no
    // entries to give, and completes B; pass two seeds C; pass three seeds nothing and stops. The
    // second test matters for a child that stays incomplete after seeding: it would be seeded
    // again in every pass and the loop would not end.
    if (!seeded || !last_seeded_complete) break;
  }
  for (const auto& descriptor : catalog.list_branches(false)) {
    // Forks the passes could not complete get their last chance here; unlike in the loop, an
    // unreadable state is now an error.
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(descriptor.branch_id));
    MORVEX_TRY(ensure_branch_timeline_complete(*state));
  }
  return {};
}

}  // namespace morvex::storage::lifecycle::recovery
