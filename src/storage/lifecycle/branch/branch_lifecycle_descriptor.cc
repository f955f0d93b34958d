// Names and debug renderings of the branch descriptor.
#include "storage/lifecycle/branch/branch_lifecycle_descriptor.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {

// Renders a branch descriptor as one line of text, taking the status word from this table through
// name and passing both optional versions through optional_version. A status value without a row
// here comes out as "unknown", so a new status needs its own row to be told apart in the output.
constexpr core::EnumName<LifecycleBranchStatus> kLifecycleBranchStatusNames[] = {
    {LifecycleBranchStatus::Active, "active"},
    {LifecycleBranchStatus::Deleted, "deleted"},
};
std::string_view name(LifecycleBranchStatus status) {
  return core::enum_name(kLifecycleBranchStatusNames, status, "unknown");
}

namespace {

// An absent version prints as None and a present version 0 as Some(0), so the text keeps the two
// cases apart.
std::string optional_version(const std::optional<core::CommitVersion>& version) {
  return version ? "Some(" + std::to_string(version->get()) + ")" : "None";
}

}  // namespace

std::string debug_string(const LifecycleBranchDescriptor& d) {
  std::string origin = "None";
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
