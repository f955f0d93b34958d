// The branch catalog's lookups, state access (take and check-in included),
// creation and durable form. Clear, delete, release plans and state
// replacement are in branch_lifecycle_rewrite.cc; forks in branch_lifecycle_fork.cc.
#include "storage/lifecycle/branch/branch_lifecycle_catalog.h"

#include <algorithm>
#include <limits>

#include "storage/lifecycle/branch/branch_lifecycle_errors.h"

namespace morvex::storage::lifecycle {

namespace {

// Compares by branch id alone; status and generation play no part in the order.
bool entry_less(const LifecycleBranchEntry& a, const LifecycleBranchEntry& b) {
  return a.descriptor.branch_id < b.descriptor.branch_id;
}

}  // namespace

// The configuration is stored unchecked and used for each empty state made later.
// with_existing_branch validates it before coming here.
LifecycleBranchCatalog::LifecycleBranchCatalog(branch::BranchRuntimeConfig config) : config_(config) {}

// Reuses the const search. Casting the const away is legitimate because this overload can only be
// called on a catalog that is not const.
LifecycleBranchEntry* LifecycleBranchCatalog::find(const core::BranchId& branch_id) {
  return const_cast<LifecycleBranchEntry*>(std::as_const(*this).find(branch_id));
}

// Deleted branches are found as well, so callers must look at the status themselves. The pointer
// refers to a slot in `entries_`: after an insertion or sort_entries that slot may hold another
// branch, so look the branch up again instead of keeping the pointer.
const LifecycleBranchEntry* LifecycleBranchCatalog::find(const core::BranchId& branch_id) const {
  for (const auto& entry : entries_) {
    if (entry.descriptor.branch_id == branch_id) return &entry;
  }
  return nullptr;
}

bool LifecycleBranchCatalog::is_checked_out(const core::BranchId& branch_id) const {
  return std::ranges::find(checked_out_, branch_id) != checked_out_.end();
}

// An entry can lack a state for two reasons, and only `checked_out_` tells them apart. Call this
// once the slot is known to be empty; it does not check that.
LifecycleError LifecycleBranchCatalog::empty_slot_error(const core::BranchId& branch_id) const {
  return LifecycleError::branch_not_writable(branch_id, is_checked_out(branch_id) ? "checked out" : "deleted");
}

// Returns a copy of the descriptor, also for a deleted branch; a caller that needs a live one must
// check the status.
LifecycleResult<LifecycleBranchDescriptor> LifecycleBranchCatalog::lookup(const core::BranchId& branch_id) const {
  const LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(branch_id));
  return entry->descriptor;
}

// False also covers a branch the catalog has never heard of, so it does not mean that the branch
// is live.
bool LifecycleBranchCatalog::branch_is_deleted(const core::BranchId& branch_id) const {
  const LifecycleBranchEntry* entry = find(branch_id);
  return entry && entry->descriptor.status == LifecycleBranchStatus::Deleted;
}

std::vector<LifecycleBranchDescriptor> LifecycleBranchCatalog::list_branches(bool include_deleted) const {
  std::vector<LifecycleBranchDescriptor> out;
  for (const auto& entry : entries_) {
    if (include_deleted || entry.descriptor.status != LifecycleBranchStatus::Deleted) out.push_back(entry.descriptor);
  }
  std::ranges::stable_sort(out, {}, &LifecycleBranchDescriptor::branch_id);
  return out;
}

// Read access: no generation is asked for and the revision stays as it is. The pointer leads into
// the entry's slot, so it must not be used after the state is taken or the entries are moved.
LifecycleResult<const branch::BranchLocalState*> LifecycleBranchCatalog::branch_state(
    const core::BranchId& branch_id) const {
  const LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(branch_id));
  if (entry->descriptor.status == LifecycleBranchStatus::Deleted) {
    return std::unexpected(LifecycleError::branch_not_writable(branch_id, "deleted"));
  }
  if (!entry->state) return std::unexpected(empty_slot_error(branch_id));
  return &*entry->state;
}

// Gate for callers that hold a generation. The checks run from unknown to deleted to wrong
// generation, so a mismatch is reported only for a live branch. A caller still holding generation
// 1 of a branch since recreated as 2 is refused here instead of touching the newer incarnation.
LifecycleResult<LifecycleBranchEntry*> LifecycleBranchCatalog::find_live_generation(const core::BranchId& branch_id,
                                                                                  uint64_t expected_generation) {
  LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(branch_id));
  if (entry->descriptor.status == LifecycleBranchStatus::Deleted) {
    return std::unexpected(LifecycleError::branch_not_writable(branch_id, "deleted"));
  }
  if (entry->descriptor.generation != expected_generation) {
    return std::unexpected(
        LifecycleError::branch_generation_mismatch(branch_id, entry->descriptor.generation, expected_generation));
  }
  return entry;
}

LifecycleResult<LifecycleBranchEntry*> LifecycleBranchCatalog::find_writable_generation(
    const core::BranchId& branch_id, uint64_t expected_generation) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchEntry * entry, find_live_generation(branch_id, expected_generation));
  // The revision goes up when access is granted, because writes made later through the returned
  // pointer are not seen by the catalog. Callers that only read should use find_live_generation,
  // or durable_entries will show a new content epoch without a change.
  raise_revision(entry->descriptor);
  return entry;
}

LifecycleResult<branch::BranchLocalState*> LifecycleBranchCatalog::branch_state_mut(const core::BranchId& branch_id,
                                                                                   uint64_t expected_generation) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchEntry * entry, find_writable_generation(branch_id, expected_generation));
  if (!entry->state) return std::unexpected(empty_slot_error(branch_id));
  return &*entry->state;
}

// Both pointers in the result borrow from this catalog. They let a caller work on the branch state
// and the commit registry together, and they must not outlive the catalog or a change to its
// entries.
LifecycleResult<LifecycleBranchStateWithRegistry> LifecycleBranchCatalog::branch_state_mut_with_registry(
    const core::BranchId& branch_id, uint64_t expected_generation) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchEntry * entry, find_writable_generation(branch_id, expected_generation));
  if (!entry->state) return std::unexpected(LifecycleError::branch_not_writable(branch_id, "checked out or deleted"));
  return LifecycleBranchStateWithRegistry{&*entry->state, &registry_};
}

// Moves the state out to the caller. The entry keeps its descriptor and generation, but state
// access fails with "checked out" until check_in_branch_state puts the state back.
LifecycleResult<branch::BranchLocalState> LifecycleBranchCatalog::take_branch_state(const core::BranchId& branch_id,
                                                                                    uint64_t expected_generation) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleBranchEntry * entry, find_writable_generation(branch_id, expected_generation));
  if (!entry->state) return std::unexpected(empty_slot_error(branch_id));
  branch::BranchLocalState state = std::move(*entry->state);
  // Moving from the value leaves the optional engaged, so without the reset the slot would still
  // look occupied and hand out a moved-from state.
  entry->state.reset();
  checked_out_.push_back(branch_id);
  return state;
}

// Finds the branch by the state's own id, and the id must be listed in `checked_out_`. The state
// is taken by value, so after a refusal it is gone with this call, while the catalog and the list
// stay as they were.
LifecycleResult<void> LifecycleBranchCatalog::check_in_branch_state(branch::BranchLocalState state) {
  const core::BranchId branch_id = state.branch_id();
  auto out = std::ranges::find(checked_out_, branch_id);
  if (out == checked_out_.end()) {
    return std::unexpected(LifecycleError::invalid_lifecycle_state("checked-in branch state was not checked out"));
  }
  LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(branch_id));
  if (entry->descriptor.status == LifecycleBranchStatus::Deleted) {
    return std::unexpected(LifecycleError::branch_not_writable(branch_id, "deleted"));
  }
  // A filled slot means that something else supplied a state in the meantime; storing over it
  // would silently discard that one.
  if (entry->state) {
    return std::unexpected(
        LifecycleError::invalid_lifecycle_state("checked-out branch state slot is unexpectedly occupied"));
  }
  entry->state.emplace(std::move(state));
  // Removes the id by swapping it to the end, which does not keep the list's order. That is enough
  // here because the list is only searched for membership. The id leaves only after the slot is
  // filled, so the branch is not reported as deleted in between.
  std::iter_swap(out, checked_out_.end() - 1);
  checked_out_.pop_back();
  return {};
}

// Builds a state without entering it anywhere, so a failure here leaves both the registry and the
// entries untouched.
LifecycleResult<branch::BranchLocalState> LifecycleBranchCatalog::new_empty_state(
    const core::BranchId& branch_id) const {
  auto state = branch::BranchLocalState::create(branch_id, config_);
  if (!state) return std::unexpected(branch_error(std::move(state.error())));
  state->mark_complete_from_birth();
  return std::move(*state);
}

// Handles two cases: an unknown id gets a new entry, and a deleted one is brought back in its old
// entry under a higher generation. The count in the result is the size of the catalog, deleted
// branches included.
LifecycleResult<LifecycleBranchCreated> LifecycleBranchCatalog::create_branch(
    const core::BranchId& branch_id, uint64_t generation, std::optional<core::CommitVersion> created_at) {
  LifecycleBranchEntry* entry = find(branch_id);
  if (!entry) {
    // Generation 0 names no incarnation; stored, it would make every later
    // publication of the catalog fail.
    if (generation == 0) return std::unexpected(LifecycleError::branch_generation_mismatch(branch_id, 1, 0));
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState state, new_empty_state(branch_id));
    // The fallible steps come before the entry is added: first the state, then the registry. A
    // refusal from either leaves `entries_` without a branch that the registry does not know.
    auto registered = registry_.register_active(branch_id, generation);
    if (!registered) return std::unexpected(commit_error(std::move(registered.error())));
    LifecycleBranchDescriptor descriptor{branch_id, generation, LifecycleBranchStatus::Active, std::nullopt,
                                         created_at, std::nullopt, 0};
    entries_.push_back(LifecycleBranchEntry{descriptor, std::move(state)});
    sort_entries();
    return LifecycleBranchCreated{descriptor, entries_.size()};
  }
  if (entry->descriptor.status == LifecycleBranchStatus::Active) {
    return std::unexpected(LifecycleError::branch_already_exists(branch_id));
  }
  const uint64_t old = entry->descriptor.generation;
  // Tested before the comparison below, since the next generation it would suggest, old + 1, would
  // lie past the limit.
  if (old == kMaxBranchGeneration) return std::unexpected(LifecycleError::branch_generation_exhausted(branch_id, old));
  // The new generation must be higher but need not be the next one. After a deletion at 3, a
  // request for 3 fails and reports 4, while 5 is accepted.
  if (generation <= old) {
    return std::unexpected(LifecycleError::branch_generation_mismatch(branch_id, old + 1, generation));
  }
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState state, new_empty_state(branch_id));
  auto recreated = registry_.recreate_active(branch_id, generation);
  if (!recreated) return std::unexpected(commit_error(std::move(recreated.error())));
  // Replaces the whole descriptor, so nothing recorded for the deleted incarnation carries over
  // into the new one.
  entry->descriptor = LifecycleBranchDescriptor{branch_id,  generation,   LifecycleBranchStatus::Active, std::nullopt,
                                                created_at, std::nullopt, 1};
  entry->state.emplace(std::move(state));
  // Copied before the sort, after which `entry` may refer to a different branch.
  const LifecycleBranchDescriptor descriptor = entry->descriptor;
  sort_entries();
  return LifecycleBranchCreated{descriptor, entries_.size()};
}

// Makes a catalog that holds one branch. Going through create_branch first gives the branch its
// registry record and applies the generation rules; the empty state made there is then replaced by
// a copy of the given one.
LifecycleResult<LifecycleBranchCatalog> LifecycleBranchCatalog::with_existing_branch(
    const branch::BranchLocalState& state, uint64_t generation, std::optional<core::CommitVersion> created_at) {
  if (auto valid = branch::validate_branch_runtime_config(state.config()); !valid) {
    return std::unexpected(branch_error(std::move(valid.error())));
  }
  LifecycleBranchCatalog catalog(state.config());
  MORVEX_TRY(catalog.create_branch(state.branch_id(), generation, created_at));
  LifecycleBranchEntry* entry = catalog.find(state.branch_id());
  if (!entry) return std::unexpected(LifecycleError::branch_not_found(state.branch_id()));
  if (entry->descriptor.status == LifecycleBranchStatus::Deleted) {
    return std::unexpected(LifecycleError::branch_not_writable(state.branch_id(), "deleted"));
  }
  // Only proves the given state consistent.
  if (auto snapshot = state.reachability_snapshot(); !snapshot) {
    return std::unexpected(branch_error(std::move(snapshot.error())));
  }
  // The catalog's copy is the live state from now on: its memtable must report
  // the rows committed through it.
  entry->state.emplace(state.adopt_copy());
  return catalog;
}

// Adds a branch whose state and descriptor the caller has already prepared. Unlike create_branch,
// it takes the generation to beat from the registry's record and not from the catalog entry. The
// entry is changed last, so a refusal leaves it as it was.
LifecycleResult<void> LifecycleBranchCatalog::install_new_branch_state(LifecycleBranchDescriptor descriptor,
                                                                       branch::BranchLocalState state) {
  // Copied because the descriptor is moved into the entry further down while the id is still
  // needed for lookups and errors.
  const core::BranchId branch_id = descriptor.branch_id;
  if (state.branch_id() != branch_id) {
    return std::unexpected(LifecycleError::branch_state_mismatch(branch_id, state.branch_id()));
  }
  LifecycleBranchEntry* entry = find(branch_id);
  if (entry) {
    if (entry->descriptor.status == LifecycleBranchStatus::Active) {
      return std::unexpected(LifecycleError::branch_already_exists(branch_id));
    }
    const commit::CommitBranchDescriptor* record = registry_.find(branch_id);
    if (!record) return std::unexpected(commit_error(commit::CommitRuntimeError::branch_not_found(branch_id)));
    // The entry says deleted, but the registry must agree before the id can be used again.
    if (record->state != commit::CommitBranchState::Deleted) {
      return std::unexpected(LifecycleError::branch_already_exists(branch_id));
    }
    // With a registry record at generation 4, a descriptor at 4 or below is refused and the error
    // names 5. At the maximum there is no next generation to name, so exhaustion is reported
    // instead.
    if (record->generation >= descriptor.generation) {
      if (record->generation == kMaxBranchGeneration) {
        return std::unexpected(LifecycleError::branch_generation_exhausted(branch_id, record->generation));
      }
      return std::unexpected(
          LifecycleError::branch_generation_mismatch(branch_id, record->generation + 1, descriptor.generation));
    }
    auto recreated = registry_.recreate_active(branch_id, descriptor.generation);
    if (!recreated) return std::unexpected(commit_error(std::move(recreated.error())));
    entry->descriptor = std::move(descriptor);
    entry->state.emplace(std::move(state));
    sort_entries();
    return {};
  }
  // An id that the registry knows but the catalog lacks is refused, not adopted.
  if (registry_.find(branch_id)) return std::unexpected(LifecycleError::branch_already_exists(branch_id));
  if (descriptor.generation == 0) return std::unexpected(LifecycleError::branch_generation_mismatch(branch_id, 1, 0));
  auto registered = registry_.register_active(branch_id, descriptor.generation);
  if (!registered) return std::unexpected(commit_error(std::move(registered.error())));
  entries_.push_back(LifecycleBranchEntry{std::move(descriptor), std::move(state)});
  sort_entries();
  return {};
}

void LifecycleBranchCatalog::seed_child_timeline_from_parent(const branch::BranchLocalState& parent,
                                                             branch::BranchLocalState& child,
                                                             core::CommitVersion fork_version) {
  // The result is optional. When the parent has no entries to offer for this version, the child's
  // timeline is left as it is.
  std::optional<std::vector<RetainedTimelineEntry>> entries = parent.timeline()->snapshot_entries(fork_version);
  if (entries) child.timeline()->seed_from_scan(*entries);
}

// Translates the entries to their manifest form in catalog order. Deleted branches are included,
// which preserves the generation that a later recreation has to exceed. One invalid entry fails
// the whole call, so no partial list is returned.
Result<std::vector<format::branch_catalog_manifest::BranchCatalogEntry>, format::FormatError>
LifecycleBranchCatalog::durable_entries() const {
  namespace manifest = format::branch_catalog_manifest;
  std::vector<manifest::BranchCatalogEntry> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) {
    const LifecycleBranchDescriptor& d = entry.descriptor;
    // Absence is expressed by an empty optional, so a version that is present but zero is refused
    // instead of being written out.
    if (d.created_at && d.created_at->get() == 0) {
      return std::unexpected(format::FormatError::invalid_value("branch_catalog_entry.created_at"));
    }
    if (d.deleted_at && d.deleted_at->get() == 0) {
      return std::unexpected(format::FormatError::invalid_value("branch_catalog_entry.deleted_at"));
    }
    manifest::BranchCatalogEntry durable;
    durable.branch_id = d.branch_id;
    durable.generation = d.generation;
    durable.status = d.status == LifecycleBranchStatus::Deleted ? manifest::BranchCatalogEntryStatus::Deleted
                                                                : manifest::BranchCatalogEntryStatus::Active;
    // The in-memory revision becomes the stored content epoch, so a raise made in
    // find_writable_generation shows up in the manifest.
    durable.content_epoch = d.revision;
    if (d.fork_origin) {
      durable.fork_origin = manifest::BranchCatalogForkOrigin{d.fork_origin->source_branch_id,
                                                              d.fork_origin->fork_version.get()};
    }
    if (d.created_at) durable.created_at = d.created_at->get();
    if (d.deleted_at) durable.deleted_at = d.deleted_at->get();
    out.push_back(std::move(durable));
  }
  return out;
}

// Has to run after an entry is added or replaced, because durable_entries writes the entries in
// the order they stand. Entries may change places here, so pointers obtained from find before the
// call can no longer be relied on.
void LifecycleBranchCatalog::sort_entries() { std::stable_sort(entries_.begin(), entries_.end(), entry_less); }

}  // namespace morvex::storage::lifecycle
