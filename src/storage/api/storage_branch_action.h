// The storage API's branch actions as the engine sends them (create,
// describe, list, three kinds of fork, clear, delete) and what each answers:
// the affected branches' descriptors, the generations before and after, the
// fork version used and the sizes of a clear's or delete's release plan.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"

// Defined in storage/lifecycle/branch/branch_lifecycle_descriptor.h.
namespace morvex::storage::lifecycle {
struct LifecycleBranchDescriptor;
}

namespace morvex::storage::api {

// The tag byte is stable.
struct StorageBranchAction {
  enum class Tag : uint8_t {
    Create = 0,
    Describe = 1,
    List = 2,
    Fork = 3,
    ForkAtVersion = 4,
    ForkAtTimestamp = 5,
    Clear = 6,
    Delete = 7,
  };
  Tag tag = Tag::Describe;
  // Fork, ForkAtVersion, ForkAtTimestamp.
  core::BranchId source_branch_id;
  // ForkAtVersion: the commit version; ForkAtTimestamp: the commit timestamp.
  uint64_t at = 0;

  static StorageBranchAction create() { return {Tag::Create, {}, 0}; }
  static StorageBranchAction describe() { return {Tag::Describe, {}, 0}; }
  static StorageBranchAction list() { return {Tag::List, {}, 0}; }
  static StorageBranchAction fork(core::BranchId source) { return {Tag::Fork, source, 0}; }
  static StorageBranchAction fork_at_version(uint64_t version, core::BranchId source) {
    return {Tag::ForkAtVersion, source, version};
  }
  static StorageBranchAction fork_at_timestamp(uint64_t timestamp, core::BranchId source) {
    return {Tag::ForkAtTimestamp, source, timestamp};
  }
  static StorageBranchAction clear() { return {Tag::Clear, {}, 0}; }
  static StorageBranchAction remove() { return {Tag::Delete, {}, 0}; }

  bool operator==(const StorageBranchAction&) const = default;
};
// The variant name ("ForkAtVersion").
std::string_view name(StorageBranchAction::Tag tag);

struct StorageBranchRequest {
  // Create and forks: the new branch's generation (absent: 1). Clear and
  // delete: the expected current generation (absent: the generation found).
  std::optional<uint64_t> generation;
  StorageBranchAction action;
  // The branch acted on (for forks the new child); List ignores it.
  core::BranchId branch_id;
};

struct StorageBranchForkOrigin {
  core::BranchId source_branch_id;
  uint64_t fork_version = 0;
  bool operator==(const StorageBranchForkOrigin&) const = default;
};

struct StorageBranchDescriptor {
  core::BranchId branch_id;
  uint64_t generation = 0;
  bool deleted = false;
  std::optional<StorageBranchForkOrigin> fork_origin;
  std::optional<uint64_t> created_at;
  std::optional<uint64_t> deleted_at;
  uint64_t revision = 0;

  static StorageBranchDescriptor from_lifecycle(const lifecycle::LifecycleBranchDescriptor& descriptor);
  bool operator==(const StorageBranchDescriptor&) const = default;
};

std::string debug_string(const StorageBranchDescriptor& descriptor);

// The byte values are stable.
enum class StorageBranchResultKind : uint8_t {
  Created = 0,
  Listed = 1,
  Described = 2,
  Forked = 3,
  Cleared = 4,
  Deleted = 5,
};
std::string_view name(StorageBranchResultKind kind);

// The lengths of a release plan's three lists.
struct StorageBranchRelease {
  uint64_t removed_references = 0;
  uint64_t releasable_tables = 0;
  uint64_t protected_tables = 0;
  bool operator==(const StorageBranchRelease&) const = default;
};

struct StorageBranchActionResult {
  StorageBranchResultKind kind = StorageBranchResultKind::Described;
  std::optional<uint64_t> generation_before;
  std::optional<uint64_t> generation_after;
  std::optional<uint64_t> fork_version;
  std::optional<uint64_t> fork_timestamp;
  std::optional<StorageBranchRelease> release;
  // List: every active branch by ascending id; otherwise exactly the branch
  // acted on, as it is after the action (for forks the child).
  std::vector<StorageBranchDescriptor> branches;
  bool forked = false;

  bool operator==(const StorageBranchActionResult&) const = default;
};

}  // namespace morvex::storage::api
