/*
 * Tracks which branches have a commit under way, and whether a quiesce runs, behind one mutex, and
 * hands out guards that undo their entry when released. A refused request returns an error at once
 * instead of waiting for the holder to finish. Each guard shares ownership of the set, so the set
 * lives as long as any guard that may still call back into it. A guard whose pointer is null has
 * nothing left to release.
 */
#include "storage/commit/commit_guard.h"

#include <algorithm>

namespace morvex::storage::commit {

namespace {
using E = CommitRuntimeError;
constexpr std::string_view kGuardActive = "branch commit guard is already active";
constexpr std::string_view kQuiesceActive = "commit quiesce is active";
}  // namespace

// The moved-from guard is left with a null set, so its destructor does not free the branch a
// second time.
CommitBranchGuard::CommitBranchGuard(CommitBranchGuard&& other) noexcept
    : set_(std::move(other.set_)), branch_id_(other.branch_id_) {}

CommitBranchGuard& CommitBranchGuard::operator=(CommitBranchGuard&& other) noexcept {
  if (this != &other) {
    // The branch held so far goes first; overwriting set_ alone would leave it listed and refuse
    // its later commits.
    release();
    set_ = std::move(other.set_);
    branch_id_ = other.branch_id_;
  }
  return *this;
}

void CommitBranchGuard::release() {
  if (!set_) return;
  // The call precedes the reset because this pointer may be the last owner of the set.
  set_->release_branch(branch_id_);
  set_.reset();
}

CommitQuiesceGuard& CommitQuiesceGuard::operator=(CommitQuiesceGuard&& other) noexcept {
  if (this != &other) {
    release();
    set_ = std::move(other.set_);
  }
  return *this;
}

void CommitQuiesceGuard::release() {
  if (!set_) return;
  set_->end_quiesce();
  set_.reset();
}

std::shared_ptr<CommitBranchGuardSet> CommitBranchGuardSet::create() {
  // The constructor is private, which rules out make_shared; shared_from_this needs a shared
  // owner.
  return std::shared_ptr<CommitBranchGuardSet>(new CommitBranchGuardSet());
}

CommitResult<CommitBranchGuard> CommitBranchGuardSet::try_acquire_branch(const core::BranchId& branch_id) {
  std::lock_guard lock(mutex_);
  if (quiescing_) return std::unexpected(E::commit_quiesce_unavailable(kQuiesceActive));
  if (std::ranges::find(active_branches_, branch_id) != active_branches_.end())
    return std::unexpected(E::branch_guard_unavailable(branch_id, kGuardActive));
  active_branches_.push_back(branch_id);
  note_idle_locked();
  return CommitBranchGuard(shared_from_this(), branch_id);
}

CommitResult<CommitQuiesceGuard> CommitBranchGuardSet::try_begin_quiesce() {
  std::lock_guard lock(mutex_);
  if (quiescing_) return std::unexpected(E::commit_quiesce_unavailable("commit quiesce is already active"));
  if (!active_branches_.empty())
    return std::unexpected(E::commit_quiesce_unavailable("commit quiesce cannot start while branch guards are active"));
  quiescing_ = true;
  note_idle_locked();
  return CommitQuiesceGuard(shared_from_this());
}

CommitResult<void> CommitBranchGuardSet::require_branch_guard_available(const core::BranchId& branch_id) const {
  // Idle: what a locked look would find at this instant.
  if (idle_.load(std::memory_order_acquire)) return {};
  // Not idle may just mean that another branch is busy, so this branch is looked up under the
  // lock.
  std::lock_guard lock(mutex_);
  if (quiescing_) return std::unexpected(E::commit_quiesce_unavailable(kQuiesceActive));
  if (std::ranges::find(active_branches_, branch_id) != active_branches_.end())
    return std::unexpected(E::branch_guard_unavailable(branch_id, kGuardActive));
  return {};
}

CommitResult<bool> CommitBranchGuardSet::is_quiescing() const {
  std::lock_guard lock(mutex_);
  return quiescing_;
}

CommitResult<uint64_t> CommitBranchGuardSet::active_guard_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint64_t>(active_branches_.size());
}

void CommitBranchGuardSet::release_branch(const core::BranchId& branch_id) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find(active_branches_, branch_id);
  if (it == active_branches_.end()) return;
  *it = active_branches_.back();
  // With A, B, C listed, releasing A leaves C, B; lookups scan the whole list, so order does not
  // matter.
  active_branches_.pop_back();
  note_idle_locked();
}

void CommitBranchGuardSet::end_quiesce() {
  std::lock_guard lock(mutex_);
  quiescing_ = false;
  note_idle_locked();
}

}  // namespace morvex::storage::commit
