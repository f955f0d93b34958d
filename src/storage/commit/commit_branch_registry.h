// The commit layer's registry of the branches it may commit to, each with a
// lifecycle state and a generation, and the admission of a mutating commit
// (active branch, expected generation, the branch's commit guard). Deleted
// branches stay listed so that a re-created branch id gets a higher generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/branch.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_guard.h"

namespace morvex::storage::commit {

enum class CommitBranchState : uint8_t {
  Active = 0,
  Deleting = 1,
  Deleted = 2,
};
std::string_view name(CommitBranchState state);

struct CommitBranchDescriptor {
  uint64_t generation = 0;  // nonzero for a stored branch
  core::BranchId branch_id;
  CommitBranchState state = CommitBranchState::Active;
  bool operator==(const CommitBranchDescriptor&) const = default;
};

// The branch generation a caller pinned; 0 means any.
using CommitBranchGenerationGuard = uint64_t;

// Owned by a runtime and changed only under its lock; no lock of its own.
class CommitBranchRegistry {
 public:
  CommitResult<CommitBranchDescriptor> register_active(const core::BranchId& branch_id, uint64_t generation);
  CommitResult<CommitBranchDescriptor> mark_deleting(const core::BranchId& branch_id);
  CommitResult<CommitBranchDescriptor> mark_deleted(const core::BranchId& branch_id);
  // A deleted branch becomes active again, only with a higher generation.
  CommitResult<CommitBranchDescriptor> recreate_active(const core::BranchId& branch_id, uint64_t generation);
  // Ids of active branches, ascending by their bytes.
  std::vector<core::BranchId> active_branch_ids() const;

  const CommitBranchDescriptor* find(const core::BranchId& branch_id) const;
  const std::vector<CommitBranchDescriptor>& descriptors() const { return descriptors_; }

 private:
  CommitBranchDescriptor* find_mut(const core::BranchId& branch_id);
  CommitResult<CommitBranchDescriptor> mark(const core::BranchId& branch_id, CommitBranchState state);

  std::vector<CommitBranchDescriptor> descriptors_;  // registration order
};

// What a successful admission holds until the commit is published or failed.
struct CommitBranchAdmissionGuard {
  CommitBranchGuard guard;
  core::BranchId branch_id;
  uint64_t generation = 0;
};

// Admits a mutating batch to its branch: the branch must be registered and
// active, of the expected generation (0: any), and its guard free.
CommitResult<CommitBranchAdmissionGuard> admit_mutating_commit(const CommitBranchRegistry& registry,
                                                               const std::shared_ptr<CommitBranchGuardSet>& guards,
                                                               const ValidatedCommitBatch& batch,
                                                               uint64_t expected_generation);

}  // namespace morvex::storage::commit
