// LifecycleBranchDescriptor: what the lifecycle layer records of one branch
// (generation, status, fork origin, creation and deletion versions, revision),
// and LifecyclePinnedBranchReachabilityRecord, the table references a pinned
// read view of a branch still holds. Both are plain copyable values.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/version.h"
#include "storage/branch/branch_reachability.h"

namespace morvex::storage::lifecycle {

// Stored in the branch catalog manifest as one byte: 0 active, 1 deleted.
enum class LifecycleBranchStatus : uint8_t {
  Active = 0,
  Deleted = 1,
};
// "active", "deleted".
std::string_view name(LifecycleBranchStatus status);

// Where a forked branch came from; fork version 0 for a fork of an empty source.
struct LifecycleForkOrigin {
  core::BranchId source_branch_id;
  core::CommitVersion fork_version;

  bool operator==(const LifecycleForkOrigin&) const = default;
};

struct LifecycleBranchDescriptor {
  core::BranchId branch_id;
  // Incarnation of the id: nonzero, strictly larger for a re-created branch.
  uint64_t generation = 1;
  LifecycleBranchStatus status = LifecycleBranchStatus::Active;
  std::optional<LifecycleForkOrigin> fork_origin;
  // The visible commit version when the branch was created, forked or
  // re-created (none before the first commit); nonzero when present.
  std::optional<core::CommitVersion> created_at;
  // The visible commit version given to delete; none while active.
  std::optional<core::CommitVersion> deleted_at;
  // Change counter: 0 when created, 1 when re-created over a deleted entry,
  // raised (saturating) by every mutable access, take, clear, delete and
  // state replacement.
  uint64_t revision = 0;

  bool operator==(const LifecycleBranchDescriptor&) const = default;
};

// The largest generation a branch id can reach; re-creating it past that fails.
inline constexpr uint64_t kMaxBranchGeneration = std::numeric_limits<uint64_t>::max();

// One more change to the descriptor, the revision held at its maximum.
inline void raise_revision(LifecycleBranchDescriptor& descriptor) {
  if (descriptor.revision != std::numeric_limits<uint64_t>::max()) ++descriptor.revision;
}

std::string debug_string(const LifecycleBranchDescriptor& descriptor);

// Table references that a pinned read view of `branch_id` still holds;
// release planning counts them as live.
struct LifecyclePinnedBranchReachabilityRecord {
  core::BranchId branch_id;
  std::vector<branch::BranchTableRef> references;

  bool operator==(const LifecyclePinnedBranchReachabilityRecord&) const = default;
};

}  // namespace morvex::storage::lifecycle
