/*
 * Keeps the list of known branches and decides whether a mutating commit may enter one of them.
 * Lookups scan the list from the front, and the lifecycle methods build on that one search,
 * changing an entry in place and handing back a copy. No method here erases an entry, so a deleted
 * branch's last generation stays available for comparison when its id is used again. Admission
 * reads the same entries but changes none of them.
 */
#include "storage/commit/commit_branch_registry.h"

#include <algorithm>
#include <limits>

#include "core/enum_names.h"

namespace morvex::storage::commit {

namespace {
using E = CommitRuntimeError;
}

constexpr core::EnumName<CommitBranchState> kCommitBranchStateNames[] = {
    {CommitBranchState::Active, "Active"},
    {CommitBranchState::Deleting, "Deleting"},
    {CommitBranchState::Deleted, "Deleted"},
};
std::string_view name(CommitBranchState state) { return core::enum_name(kCommitBranchStateNames, state, "Unknown"); }

// The pointer aims into the vector, so it must not be kept across a registration, which may move
// the entries. Null means the id is not listed.
const CommitBranchDescriptor* CommitBranchRegistry::find(const core::BranchId& branch_id) const {
  auto it = std::ranges::find(descriptors_, branch_id, &CommitBranchDescriptor::branch_id);
  return it == descriptors_.end() ? nullptr : &*it;
}

CommitBranchDescriptor* CommitBranchRegistry::find_mut(const core::BranchId& branch_id) {
  // Casting const away is sound because this method is non-const, so the entries themselves are
  // not const objects.
  return const_cast<CommitBranchDescriptor*>(find(branch_id));
}

CommitResult<CommitBranchDescriptor> CommitBranchRegistry::register_active(const core::BranchId& branch_id,
                                                                           uint64_t generation) {
  // An entry in any state counts, Deleted included; a deleted id can come back only through
  // recreate_active.
  if (find(branch_id)) return std::unexpected(E::branch_already_exists(branch_id));
  descriptors_.push_back(CommitBranchDescriptor{generation, branch_id, CommitBranchState::Active});
  return descriptors_.back();
}

CommitResult<CommitBranchDescriptor> CommitBranchRegistry::mark(const core::BranchId& branch_id,
                                                                CommitBranchState state) {
  CommitBranchDescriptor* d = find_mut(branch_id);
  if (!d) return std::unexpected(E::branch_not_found(branch_id));
  // The previous state is not looked at, so marking twice succeeds. The generation stays as it
  // was, for recreate_active to compare with.
  d->state = state;
  return *d;
}

CommitResult<CommitBranchDescriptor> CommitBranchRegistry::mark_deleting(const core::BranchId& branch_id) {
  return mark(branch_id, CommitBranchState::Deleting);
}

CommitResult<CommitBranchDescriptor> CommitBranchRegistry::mark_deleted(const core::BranchId& branch_id) {
  return mark(branch_id, CommitBranchState::Deleted);
}

CommitResult<CommitBranchDescriptor> CommitBranchRegistry::recreate_active(const core::BranchId& branch_id,
                                                                           uint64_t generation) {
  CommitBranchDescriptor* d = find_mut(branch_id);
  if (!d) return std::unexpected(E::branch_not_found(branch_id));
  // A branch still in Deleting is refused here just like an active one.
  if (d->state != CommitBranchState::Deleted) return std::unexpected(E::branch_already_exists(branch_id));
  const uint64_t last = d->generation;
  // With a last generation of 3, both 4 and 9 are accepted, while 3 fails with 4 reported as the
  // expected one.
  if (generation > last) {
    d->generation = generation;
    d->state = CommitBranchState::Active;
    return *d;
  }
  // Tested before last + 1 is formed below, which would wrap to 0 at the maximum.
  if (last == std::numeric_limits<uint64_t>::max())
    return std::unexpected(E::branch_generation_exhausted(branch_id, last));
  return std::unexpected(E::branch_generation_mismatch(branch_id, last + 1, generation));
}

std::vector<core::BranchId> CommitBranchRegistry::active_branch_ids() const {
  std::vector<core::BranchId> ids;
  for (const auto& d : descriptors_)
    if (d.state == CommitBranchState::Active) ids.push_back(d.branch_id);
  std::ranges::sort(ids);
  return ids;
}

CommitResult<CommitBranchAdmissionGuard> admit_mutating_commit(const CommitBranchRegistry& registry,
                                                               const std::shared_ptr<CommitBranchGuardSet>& guards,
                                                               const ValidatedCommitBatch& batch,
                                                               uint64_t expected_generation) {
  if (batch.read_only_diagnostic())
    return std::unexpected(E::invalid_batch("mutating branch admission requires mutating batch"));
  const core::BranchId& branch_id = batch.branch_id();
  const CommitBranchDescriptor* d = registry.find(branch_id);
  if (!d) return std::unexpected(E::branch_not_found(branch_id));
  if (d->state == CommitBranchState::Deleting) return std::unexpected(E::branch_not_writable(branch_id, "branch is deleting"));
  if (d->state == CommitBranchState::Deleted) return std::unexpected(E::branch_not_writable(branch_id, "branch is deleted"));
  // A caller that pinned generation 4 is refused once the branch has been recreated as 5.
  if (expected_generation != 0 && expected_generation != d->generation)
    return std::unexpected(E::branch_generation_mismatch(branch_id, expected_generation, d->generation));
  // Taken last, so a refusal above returns without having held the branch's guard.
  MORVEX_ASSIGN_OR_RETURN(CommitBranchGuard guard, guards->try_acquire_branch(branch_id));
  return CommitBranchAdmissionGuard{std::move(guard), branch_id, d->generation};
}

}  // namespace morvex::storage::commit
