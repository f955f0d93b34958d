// Per-branch commit guards and the commit quiesce. At most one commit per
// branch runs at a time; commits on different branches run side by side; a
// quiesce (taken by branch operations that rewrite state: clear, delete, fork,
// checkpoint, close) is granted only while no branch guard is held and keeps
// every new commit out until it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/branch.h"
#include "storage/commit/commit_error.h"

namespace morvex::storage::commit {

class CommitBranchGuardSet;

// Holds one branch's commit guard; releasing (destroying) it frees the branch.
// Move-only; owned by the committing thread.
class CommitBranchGuard {
 public:
  CommitBranchGuard(CommitBranchGuard&& other) noexcept;
  CommitBranchGuard& operator=(CommitBranchGuard&& other) noexcept;
  CommitBranchGuard(const CommitBranchGuard&) = delete;
  CommitBranchGuard& operator=(const CommitBranchGuard&) = delete;
  ~CommitBranchGuard() { release(); }

  const core::BranchId& branch_id() const { return branch_id_; }
  // Frees the branch now; later calls do nothing.
  void release();

 private:
  friend class CommitBranchGuardSet;
  CommitBranchGuard(std::shared_ptr<CommitBranchGuardSet> set, core::BranchId branch_id)
      : set_(std::move(set)), branch_id_(branch_id) {}

  std::shared_ptr<CommitBranchGuardSet> set_;
  core::BranchId branch_id_;
};

// Holds the quiesce; releasing (destroying) it lets commits in again.
class CommitQuiesceGuard {
 public:
  CommitQuiesceGuard(CommitQuiesceGuard&& other) noexcept = default;
  CommitQuiesceGuard& operator=(CommitQuiesceGuard&& other) noexcept;
  CommitQuiesceGuard(const CommitQuiesceGuard&) = delete;
  CommitQuiesceGuard& operator=(const CommitQuiesceGuard&) = delete;
  ~CommitQuiesceGuard() { release(); }

  void release();

 private:
  friend class CommitBranchGuardSet;
  explicit CommitQuiesceGuard(std::shared_ptr<CommitBranchGuardSet> set) : set_(std::move(set)) {}
  std::shared_ptr<CommitBranchGuardSet> set_;
};

// Shared by the runtime and every outstanding guard; any thread may call any
// method. `mutex_` guards `active_branches_` and `quiescing_` and is held
// only for the short list operations below; `idle_` mirrors "no guard held,
// no quiesce" so a check finding the set idle passes without the lock.
class CommitBranchGuardSet : public std::enable_shared_from_this<CommitBranchGuardSet> {
 public:
  static std::shared_ptr<CommitBranchGuardSet> create();

  // Takes the branch's guard: refused while quiescing or while the branch's
  // guard is held.
  CommitResult<CommitBranchGuard> try_acquire_branch(const core::BranchId& branch_id);
  CommitResult<CommitQuiesceGuard> try_begin_quiesce();
  // Checks without taking anything.
  CommitResult<void> require_branch_guard_available(const core::BranchId& branch_id) const;
  CommitResult<bool> is_quiescing() const;
  CommitResult<uint64_t> active_guard_count() const;

 private:
  friend class CommitBranchGuard;
  friend class CommitQuiesceGuard;
  CommitBranchGuardSet() = default;
  void release_branch(const core::BranchId& branch_id);
  void end_quiesce();
  // Called with mutex_ held after either field below changed.
  void note_idle_locked() { idle_.store(active_branches_.empty() && !quiescing_, std::memory_order_release); }

  mutable std::mutex mutex_;
  std::vector<core::BranchId> active_branches_;  // acquisition order, swap-removal
  bool quiescing_ = false;
  std::atomic<bool> idle_{true};
};

}  // namespace morvex::storage::commit
