// Branch rewrites in the catalog that give table references up: clear and
// delete with their release plans, the guard that keeps a fork source alive
// while a child still needs its rows for recovery, and recovery's swap of a
// rebuilt state. Everything that can fail is computed before the entry changes.
#include <algorithm>
#include <limits>
#include <map>

#include "storage/branch/branch_fork.h"
#include "storage/branch/branch_release_plan.h"
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"
#include "storage/lifecycle/branch/branch_lifecycle_errors.h"

namespace morvex::storage::lifecycle {

// Clear and delete both begin in start_removal, which looks up the entry for the expected
// generation and snapshots the references its state holds. release_plan_after_removing then sets
// those references against what pinned records and the other branches still name, and only after
// that does the entry change. The check for recovery-dependent children is a separate call that
// clear and delete do not make themselves. The recovery swap instead compares a descriptor the
// caller read earlier with the stored one before it puts the new state in.
LifecycleResult<LifecycleBranchCatalog::RemovalStart> LifecycleBranchCatalog::start_removal(
    const core::BranchId& branch_id, uint64_t expected_generation) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchEntry * entry, find_live_generation(branch_id, expected_generation));
  // Callers hold commit quiesce, so a missing state is a broken invariant;
  // refuse rather than release tables a group apply is still using.
  if (!entry->state) {
    return std::unexpected(
        LifecycleError::invalid_lifecycle_state("branch state must be checked in to clear or delete a branch"));
  }
  auto snapshot = entry->state->reachability_snapshot();
  if (!snapshot) return std::unexpected(branch_error(std::move(snapshot.error())));
  // Carries a raw pointer to the entry together with the snapshot, so code that runs between this
  // return and the last use of the pointer must not add or drop catalog entries.
  return RemovalStart{entry, std::move(*snapshot)};
}

// Swaps the branch's state for an empty one and hands back the references the old state held as a
// release plan. The branch keeps its id, generation and status; only the state and the revision
// change.
LifecycleResult<LifecycleBranchRemoval> LifecycleBranchCatalog::clear_branch(const core::BranchId& branch_id,
                                                                             uint64_t expected_generation) {
  MORVEX_ASSIGN_OR_RETURN(RemovalStart start, start_removal(branch_id, expected_generation));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState fresh, new_empty_state(branch_id));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReleasePlan plan,
                          release_plan_after_removing(branch_id, start.snapshot.references()));
  // Destroys the old state, so the snapshot behind the plan has to be taken before this point.
  start.entry->state.emplace(std::move(fresh));
  raise_revision(start.entry->descriptor);
  return LifecycleBranchRemoval{start.entry->descriptor, std::move(plan)};
}

// Uses the same plan as a clear, but leaves the entry without a state and marked Deleted. The
// returned descriptor is a copy taken after the revision was raised.
LifecycleResult<LifecycleBranchRemoval> LifecycleBranchCatalog::delete_branch(
    const core::BranchId& branch_id, uint64_t expected_generation, std::optional<core::CommitVersion> deleted_at) {
  MORVEX_ASSIGN_OR_RETURN(RemovalStart start, start_removal(branch_id, expected_generation));
  MORVEX_ASSIGN_OR_RETURN(branch::BranchReleasePlan plan,
                          release_plan_after_removing(branch_id, start.snapshot.references()));
  // Both registry steps come before the entry is touched, so a refusal at either one returns while
  // the entry still has its state and old descriptor.
  if (auto deleting = registry_.mark_deleting(branch_id); !deleting) {
    return std::unexpected(commit_error(std::move(deleting.error())));
  }
  if (auto deleted = registry_.mark_deleted(branch_id); !deleted) {
    return std::unexpected(commit_error(std::move(deleted.error())));
  }
  LifecycleBranchDescriptor& descriptor = start.entry->descriptor;
  descriptor.status = LifecycleBranchStatus::Deleted;
  descriptor.deleted_at = deleted_at;
  raise_revision(descriptor);
  // The entry itself stays in the catalog; the Deleted status is what the loops in this file test
  // to pass over it.
  start.entry->state.reset();
  return LifecycleBranchRemoval{descriptor, std::move(plan)};
}

// Collects the references still in use, one list per owning branch, and builds the plan from the
// removed ones against that aggregate. If the branch gives up t1 and t2 and another branch's
// snapshot names t2, the aggregate holds t2 but not t1 on that account.
LifecycleResult<branch::BranchReleasePlan> LifecycleBranchCatalog::release_plan_after_removing(
    const core::BranchId& branch_id, std::vector<branch::BranchTableRef> removed) const {
  // Every live reference but the removed branch's own, by branch.
  std::map<core::BranchId, std::vector<branch::BranchTableRef>> live;
  // Pinned records are not filtered by branch id: a table of the removed branch that a pinned
  // record still names counts as live.
  for (const auto& record : pinned_records_) {
    auto& list = live[record.branch_id];
    list.insert(list.end(), record.references.begin(), record.references.end());
  }
  for (const auto& entry : entries_) {
    // The removed branch still has its state at this point, so it must be skipped by id, or its
    // own references would keep its tables live. An entry without a state adds nothing here and
    // counts only through its pinned records.
    if (entry.descriptor.status == LifecycleBranchStatus::Deleted || entry.descriptor.branch_id == branch_id ||
        !entry.state) {
      continue;
    }
    auto snapshot = entry.state->reachability_snapshot();
    if (!snapshot) return std::unexpected(branch_error(std::move(snapshot.error())));
    // Keyed by branch id like the pinned records, so both sources of one branch end up in a single
    // list and a single snapshot.
    auto& list = live[snapshot->branch_id()];
    list.insert(list.end(), snapshot->references().begin(), snapshot->references().end());
  }
  std::vector<branch::BranchReachabilitySnapshot> snapshots;
  snapshots.reserve(live.size());
  for (auto& [owner, refs] : live) {
    // A pinned view and the live state name the same tables; keep each once,
    // first occurrence first.
    std::vector<branch::BranchTableRef> unique;
    unique.reserve(refs.size());
    for (auto& ref : refs) {
      // Pinned [t1, t2] followed by live [t2, t3] becomes [t1, t2, t3]. The linear search keeps
      // the order but costs quadratic time in the references of one branch.
      if (std::ranges::find(unique, ref) == unique.end()) unique.push_back(std::move(ref));
    }
    auto snapshot = branch::BranchReachabilitySnapshot::create(owner, std::move(unique));
    if (!snapshot) return std::unexpected(branch_error(std::move(snapshot.error())));
    snapshots.push_back(std::move(*snapshot));
  }
  auto aggregate = branch::BranchReachabilityAggregate::from_snapshots(snapshots);
  if (!aggregate) return std::unexpected(branch_error(std::move(aggregate.error())));
  auto plan = branch::BranchReleasePlan::from_removed_refs(branch_id, std::move(removed), *aggregate);
  if (!plan) return std::unexpected(branch_error(std::move(plan.error())));
  return std::move(*plan);
}

// Refuses with an error as soon as one dependent child has rows to take from the parent, and
// succeeds when there is no such child. It changes nothing, so the answer holds only until the
// catalog changes.
LifecycleResult<void> LifecycleBranchCatalog::require_no_recovery_dependent_children(
    const core::BranchId& parent_branch_id) const {
  // Live children forked from the parent that would be rebuilt from the
  // parent's rows: a checked-out state (unknown, so assume it), or a state
  // without inherited layers (materialized, or forked from an empty parent).
  std::vector<const LifecycleBranchEntry*> dependents;
  for (const auto& entry : entries_) {
    const LifecycleBranchDescriptor& d = entry.descriptor;
    if (d.status == LifecycleBranchStatus::Deleted || !d.fork_origin ||
        d.fork_origin->source_branch_id != parent_branch_id) {
      continue;
    }
    const bool checked_out = !entry.state && is_checked_out(d.branch_id);
    // A child with at least one inherited layer is not counted. A missing state counts only if the
    // branch is known to be checked out.
    if (checked_out || (entry.state && entry.state->inherited().empty())) dependents.push_back(&entry);
  }
  if (dependents.empty()) return {};
  const LifecycleBranchEntry* parent = find(parent_branch_id);
  // Without the parent's state its rows cannot be examined, so the answer is a refusal rather than
  // a guess.
  if (!parent || !parent->state) {
    return std::unexpected(LifecycleError::branch_has_recovery_dependent_children(parent_branch_id));
  }
  for (const LifecycleBranchEntry* child : dependents) {
    // Asks for the parent's rows as of the child's own fork version, so two children forked at
    // versions 5 and 9 are each judged by their own view. An empty result means that child has
    // nothing to lose.
    auto rows = branch::BranchForkSource(*parent->state).fork_snapshot_rows(child->descriptor.fork_origin->fork_version,
                                                  child->descriptor.branch_id);
    if (!rows) return std::unexpected(branch_error(std::move(rows.error())));
    if (!rows->empty()) {
      return std::unexpected(LifecycleError::branch_has_recovery_dependent_children(parent_branch_id));
    }
  }
  return {};
}

// Works as a compare and swap: the caller passes the descriptor it based the rebuild on, and the
// new state goes in only if the stored one still matches. After success that descriptor is out of
// date, because the revision was raised, so a second swap needs a fresh one.
LifecycleResult<branch::BranchReachabilitySnapshot> LifecycleBranchCatalog::replace_active_branch_state_with_descriptor(
    const LifecycleBranchDescriptor& expected, branch::BranchLocalState state) {
  if (state.branch_id() != expected.branch_id) {
    return std::unexpected(LifecycleError::branch_state_mismatch(expected.branch_id, state.branch_id()));
  }
  LifecycleBranchEntry* entry = find(state.branch_id());
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(state.branch_id()));
  if (entry->descriptor.status == LifecycleBranchStatus::Deleted) {
    return std::unexpected(LifecycleError::branch_not_writable(state.branch_id(), "deleted"));
  }
  const LifecycleBranchDescriptor& stored = entry->descriptor;
  // The revision catches changes such as a clear made since the caller read the descriptor. The
  // stored status was already tested above, so only the expected one is checked here.
  if (stored.revision != expected.revision || stored.branch_id != expected.branch_id ||
      stored.generation != expected.generation || stored.fork_origin != expected.fork_origin ||
      stored.created_at != expected.created_at || stored.deleted_at != expected.deleted_at ||
      expected.status != LifecycleBranchStatus::Active) {
    return std::unexpected(LifecycleError::branch_not_writable(expected.branch_id, "stale branch descriptor"));
  }
  // Taken from the new state before it is moved into the entry, since it can fail and is also the
  // return value.
  auto snapshot = state.reachability_snapshot();
  if (!snapshot) return std::unexpected(branch_error(std::move(snapshot.error())));
  raise_revision(entry->descriptor);
  entry->state.emplace(std::move(state));
  return std::move(*snapshot);
}

}  // namespace morvex::storage::lifecycle
