// Rebuilding the shared-table registry from reachability snapshots.
#include "storage/branch/branch_table_sharing.h"

namespace morvex::storage::branch {

namespace {

// A counter that wrapped to 0 and climbed back to 1 would make a shared table look like one
// branch's own.
void add_saturating(uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

}  // namespace

Result<SharedTableRegistry, BranchRuntimeError> SharedTableRegistry::rebuild_from_snapshots(
    std::span<const BranchReachabilitySnapshot> snapshots) {
  SharedTableRegistry registry;
  for (const auto& snapshot : snapshots) {
    if (registry.branches_.contains(snapshot.branch_id())) {
      return std::unexpected(
          branch_error::InvalidReachability{"runtime table reference snapshot is already registered"});
    }
    BranchReferenceCounts references;
    // Two steps keep repeats inside one snapshot out of the sharing count: references to A, A and
    // B give {A: 2, B: 1} here, and the next loop raises `tables_` by one for A and one for B.
    for (const auto& ref : snapshot.references()) add_saturating(references[ref.table_identity]);
    for (const auto& [identity, count] : references) add_saturating(registry.tables_[identity]);
    // Moved only after the loop above has read it.
    registry.branches_.emplace(snapshot.branch_id(), std::move(references));
  }
  return registry;
}

uint64_t SharedTableRegistry::branch_count(std::string_view table_identity) const {
  auto it = tables_.find(table_identity);
  return it == tables_.end() ? 0 : it->second;
}

bool SharedTableRegistry::branch_tables_unshared(const core::BranchId& branch_id) const {
  auto it = branches_.find(branch_id);
  if (it == branches_.end()) return true;
  for (const auto& [identity, count] : it->second) {
    // The branch's own snapshot contributes exactly one to each identity it lists, so 1 means no
    // other snapshot holds the table, however many references this branch has to it.
    if (branch_count(identity) != 1) return false;
  }
  return true;
}

std::string debug_string(const SharedTableRegistry& registry) {
  std::string out = "SharedTableRegistry { tables: [";
  bool first = true;
  for (const auto& [identity, count] : registry.tables()) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + identity + "\": " + std::to_string(count);
  }
  out += "], branches: [";
  first = true;
  for (const auto& [branch_id, references] : registry.branches()) {
    if (!first) out += ", ";
    first = false;
    // Prints the number of distinct identities, not the sum of their reference counts.
    out += core::to_string(branch_id) + ": " + std::to_string(references.size());
  }
  return out + "] }";
}

}  // namespace morvex::storage::branch
