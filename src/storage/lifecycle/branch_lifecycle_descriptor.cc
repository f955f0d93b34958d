// Names and debug renderings of the branch descriptor.
#include "storage/lifecycle/branch_lifecycle_descriptor.h"

namespace morvex::storage::lifecycle {

// Renders a descriptor as one line of text, with absent optional values written as None and
// present ones wrapped in Some. The status goes through name(), which falls back to "unknown" for
// a value outside the enumerators.
std::string_view name(LifecycleBranchStatus status) {
  switch (status) {
    case LifecycleBranchStatus::Active: return "active";
    case LifecycleBranchStatus::Deleted: return "deleted";
  }
  return "unknown";
}

namespace {

// Keeps an absent version apart from version zero: nullopt gives "None", while 0 gives "Some(0)".
std::string optional_version(const std::optional<core::CommitVersion>& version) {
  return version ? "Some(" + std::to_string(version->get()) + ")" : "None";
}

}  // namespace

std::string debug_string(const LifecycleBranchDescriptor& d) {
  std::string origin = "None";
  // The origin is read only when present; a branch that was not forked keeps the "None" set above.
  if (d.fork_origin) {
    origin = "Some(LifecycleForkOrigin { source_branch_id: " + core::to_string(d.fork_origin->source_branch_id) +
             ", fork_version: " + std::to_string(d.fork_origin->fork_version.get()) + " })";
  }
  return "LifecycleBranchDescriptor { branch_id: " + core::to_string(d.branch_id) +
         ", generation: " + std::to_string(d.generation) + ", status: " + std::string(name(d.status)) +
         ", fork_origin: " + origin + ", created_at: " + optional_version(d.created_at) +
         ", deleted_at: " + optional_version(d.deleted_at) + ", revision: " + std::to_string(d.revision) + " }";
}

}  // namespace morvex::storage::lifecycle
