// LifecycleBranchCatalog: the lifecycle layer's registry of every branch a
// storage runtime knows, deleted ones included. Per branch id one entry: the
// descriptor and, while the branch is active and its state is not checked
// out, its BranchLocalState. It owns the commit layer's branch registry so
// that the lifecycle view and the commit admission view change together.
//
// Per branch id:
//   absent --create_branch / install_new_branch_state--> active (checked in)
//   active (checked in) --take_branch_state--> active (checked out)
//   active (checked out) --check_in_branch_state--> active (checked in)
//   active (checked in) --clear_branch--> active (checked in, new empty state)
//   active (checked in) --delete_branch--> deleted (no state, registry deleted)
//   deleted --create_branch / install_new_branch_state, larger generation--> active
// Entries are never removed, so a deleted id keeps its generation history.
//
// A plain in-memory value without I/O and without a lock of its own: it lives
// inside a lifecycle runtime and every call runs under that runtime's mutex.
// Group commits move states out (take) to apply off the mutex and move them
// back (check in); while a state is out every access to it is refused with
// "checked out". Clear, delete and fork run under commit quiesce, so no state
// is out while they run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/version.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_reachability.h"
#include "storage/branch/branch_release_plan.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/commit/commit_branch_registry.h"
#include "storage/format/branch_catalog_manifest.h"
#include "storage/format/format_error.h"
#include "storage/lifecycle/branch/branch_lifecycle_descriptor.h"
#include "storage/lifecycle/branch/branch_lifecycle_fork.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

struct LifecycleBranchEntry {
  LifecycleBranchDescriptor descriptor;
  // Filled while active and checked in; empty while checked out or deleted.
  std::optional<branch::BranchLocalState> state;
};

struct LifecycleBranchCreated {
  LifecycleBranchDescriptor descriptor;
  uint64_t entry_count = 0;  // catalog entries after the call
};

// Valid until the catalog is next changed.
struct LifecycleBranchStateWithRegistry {
  branch::BranchLocalState* state = nullptr;
  const commit::CommitBranchRegistry* registry = nullptr;
};

// What clear and delete give back: the updated descriptor and which tables the
// branch's old state referenced that no one else does any more.
struct LifecycleBranchRemoval {
  LifecycleBranchDescriptor descriptor;
  branch::BranchReleasePlan release_plan;
};

class LifecycleBranchCatalog {
 public:
  // An empty catalog whose new states use `config` (checked when a state is built).
  explicit LifecycleBranchCatalog(branch::BranchRuntimeConfig config);
  LifecycleBranchCatalog(LifecycleBranchCatalog&&) = default;
  LifecycleBranchCatalog& operator=(LifecycleBranchCatalog&&) = default;

  // The catalog of a runtime that opens with one branch: a copy of `state`
  // (which stays with the caller) under `generation`, with the state's config.
  static LifecycleResult<LifecycleBranchCatalog> with_existing_branch(const branch::BranchLocalState& state,
                                                                      uint64_t generation,
                                                                      std::optional<core::CommitVersion> created_at);

  // --- lookups ---
  LifecycleResult<LifecycleBranchDescriptor> lookup(const core::BranchId& branch_id) const;
  // False for an id without entry.
  bool branch_is_deleted(const core::BranchId& branch_id) const;
  // Ascending by branch id bytes; deleted branches only when asked for.
  std::vector<LifecycleBranchDescriptor> list_branches(bool include_deleted) const;

  // --- state access (pointers valid until the catalog is next changed) ---
  LifecycleResult<const branch::BranchLocalState*> branch_state(const core::BranchId& branch_id) const;
  // Raises the revision once the generation matched, even when the state then
  // turns out to be checked out.
  LifecycleResult<branch::BranchLocalState*> branch_state_mut(const core::BranchId& branch_id,
                                                              uint64_t expected_generation);
  LifecycleResult<LifecycleBranchStateWithRegistry> branch_state_mut_with_registry(const core::BranchId& branch_id,
                                                                                   uint64_t expected_generation);
  // Moves the state out for group apply work; the id is then checked out.
  LifecycleResult<branch::BranchLocalState> take_branch_state(const core::BranchId& branch_id,
                                                              uint64_t expected_generation);
  // Moves a taken state back; on failure the state is dropped.
  LifecycleResult<void> check_in_branch_state(branch::BranchLocalState state);

  // --- creation ---
  LifecycleResult<LifecycleBranchCreated> create_branch(const core::BranchId& branch_id, uint64_t generation,
                                                        std::optional<core::CommitVersion> created_at);
  // Adds (or re-creates over a deleted entry) a branch whose descriptor the
  // caller decided; stored exactly as passed. On failure the state is dropped.
  LifecycleResult<void> install_new_branch_state(LifecycleBranchDescriptor descriptor,
                                                 branch::BranchLocalState state);
  // Seeds the child's timeline with the parent's entries up to the fork
  // version when the parent's timeline is retained.
  static void seed_child_timeline_from_parent(const branch::BranchLocalState& parent,
                                              branch::BranchLocalState& child, core::CommitVersion fork_version);

  // --- branch rewrites (callers hold commit quiesce) ---
  // A fresh empty state replaces the branch's; revision + 1.
  LifecycleResult<LifecycleBranchRemoval> clear_branch(const core::BranchId& branch_id, uint64_t expected_generation);
  // The entry becomes Deleted without state; the registry record deleted.
  LifecycleResult<LifecycleBranchRemoval> delete_branch(const core::BranchId& branch_id, uint64_t expected_generation,
                                                        std::optional<core::CommitVersion> deleted_at);
  // The plan for `branch_id` giving up `removed`, against the references of
  // every other active checked-in branch and of the pinned records.
  LifecycleResult<branch::BranchReleasePlan> release_plan_after_removing(
      const core::BranchId& branch_id, std::vector<branch::BranchTableRef> removed) const;
  // Refuses while a live fork child of `parent_branch_id` still needs the
  // parent's rows to be rebuilt at recovery.
  LifecycleResult<void> require_no_recovery_dependent_children(const core::BranchId& parent_branch_id) const;
  // Recovery's swap of a rebuilt state, only while the stored descriptor still
  // equals `expected`. On failure the state is dropped.
  LifecycleResult<branch::BranchReachabilitySnapshot> replace_active_branch_state_with_descriptor(
      const LifecycleBranchDescriptor& expected, branch::BranchLocalState state);
  // Forks `source` at `fork_version` into a new child (copy-on-write when the
  // source's tables can be shared, else a full copy of its visible rows).
  LifecycleResult<LifecycleForkOutcome> fork_at_retained_version_with_unsealed_builder(
      const core::BranchId& source_branch_id, const core::BranchId& child_branch_id, uint64_t child_generation,
      core::CommitVersion fork_version, core::CommitVersion retained_floor,
      std::optional<core::CommitVersion> created_at, LifecycleUnsealedForkBuilder builder,
      LifecycleForkTablePredicate predicate);
  // A new child state holding the source's rows visible at the fork version:
  // one table made by `builder` when there is one, else tables in memory.
  static LifecycleResult<branch::BranchLocalState> materialized_fork_child(
      const branch::BranchLocalState& source, const branch::BranchRuntimeConfig& config,
      const core::BranchId& child_branch_id, uint64_t child_generation, core::CommitVersion fork_version,
      LifecycleUnsealedForkBuilder* builder = nullptr);
  // Whether a copy-on-write fork can share the source's tables.
  static bool cow_fork_structural(uint64_t source_inherited_layer_count, const branch::BranchLevels& source_levels,
                                  core::CommitVersion fork_version, const LifecycleForkTablePredicate& predicate);

  // --- what an open reads back from the branch catalog manifest
  // (branch_lifecycle_recorded_origin.cc); no revision change ---
  // Sets the entry's created_at as recorded (absent clears it).
  LifecycleResult<void> set_recorded_created_at(const core::BranchId& branch_id,
                                                std::optional<core::CommitVersion> created_at);
  // Sets the entry's fork origin as recorded.
  LifecycleResult<void> set_recorded_fork_origin(const core::BranchId& branch_id, LifecycleForkOrigin fork_origin);

  // --- durable form ---
  // The entries as the branch catalog manifest stores them (revision as
  // content epoch). A present created_at or deleted_at of 0 is refused.
  Result<std::vector<format::branch_catalog_manifest::BranchCatalogEntry>, format::FormatError> durable_entries()
      const;
  // Stable sort of the entries by branch id bytes.
  void sort_entries();

  // --- read access for the runtimes ---
  const commit::CommitBranchRegistry& registry() const { return registry_; }
  const std::vector<LifecycleBranchEntry>& entries() const { return entries_; }
  const std::vector<core::BranchId>& checked_out() const { return checked_out_; }
  const std::vector<LifecyclePinnedBranchReachabilityRecord>& pinned_records() const { return pinned_records_; }
  const branch::BranchRuntimeConfig& branch_config() const { return config_; }
  // For a future pinning facility; nothing in the catalog or the runtimes pins yet.
  void add_pinned_record(LifecyclePinnedBranchReachabilityRecord record) {
    pinned_records_.push_back(std::move(record));
  }

 private:
  LifecycleBranchEntry* find(const core::BranchId& branch_id);
  const LifecycleBranchEntry* find(const core::BranchId& branch_id) const;
  bool is_checked_out(const core::BranchId& branch_id) const;
  // NotFound, not writable ("deleted"), generation mismatch; no revision change.
  LifecycleResult<LifecycleBranchEntry*> find_live_generation(const core::BranchId& branch_id,
                                                              uint64_t expected_generation);
  // find_live_generation, then revision + 1.
  LifecycleResult<LifecycleBranchEntry*> find_writable_generation(const core::BranchId& branch_id,
                                                                  uint64_t expected_generation);
  // The empty-slot refusal of branch_state: "checked out" or "deleted".
  LifecycleError empty_slot_error(const core::BranchId& branch_id) const;
  // A new empty state of `branch_id` marked complete from birth.
  LifecycleResult<branch::BranchLocalState> new_empty_state(const core::BranchId& branch_id) const;
  // The entry of clear and delete, its state checked in, and its reachability snapshot.
  struct RemovalStart {
    LifecycleBranchEntry* entry = nullptr;
    branch::BranchReachabilitySnapshot snapshot;
  };
  LifecycleResult<RemovalStart> start_removal(const core::BranchId& branch_id, uint64_t expected_generation);

  std::vector<LifecycleBranchEntry> entries_;  // sorted by branch id bytes, unique
  commit::CommitBranchRegistry registry_;
  std::vector<LifecyclePinnedBranchReachabilityRecord> pinned_records_;
  std::vector<core::BranchId> checked_out_;  // unordered
  branch::BranchRuntimeConfig config_;
};

}  // namespace morvex::storage::lifecycle
