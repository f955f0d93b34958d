// Aggregation of reachability snapshots by table and the release plan built on it.
#include "storage/branch/branch_release_plan.h"

#include <algorithm>
#include <map>
#include <set>

namespace morvex::storage::branch {

namespace {

// Groups the table references of branch snapshots by table identity and uses the groups to decide
// which tables a branch frees by giving up its references. The aggregate of the remaining branches
// is built first; the plan then looks up each distinct identity in it and files the table as
// releasable at zero references, or as protected otherwise. Sorted order runs through both steps:
// it makes results independent of snapshot order across identities, and the binary search in
// references_to() relies on it.
bool ref_less(const BranchTableRef& a, const BranchTableRef& b) { return stable_cmp(a, b) < 0; }

}  // namespace

Result<BranchReachabilityAggregate, BranchRuntimeError> BranchReachabilityAggregate::from_snapshots(
    std::span<const BranchReachabilitySnapshot> snapshots) {
  std::set<core::BranchId> seen;
  // std::string compares as unsigned bytes through char_traits<char>::compare.
  std::map<std::string, std::vector<BranchTableRef>> groups;
  BranchReachabilityAggregate aggregate;
  for (const auto& snapshot : snapshots) {
    // A branch counted twice would inflate reference_count_ and the per-table counts, so a repeat
    // fails the whole aggregation.
    if (!seen.insert(snapshot.branch_id()).second) {
      return std::unexpected(
          branch_error::InvalidReachability{"aggregate snapshots must contain each branch at most once"});
    }
    for (const auto& ref : snapshot.references()) groups[ref.table_identity].push_back(ref);
    aggregate.reference_count_ += snapshot.references().size();
  }
  aggregate.snapshot_count_ = snapshots.size();
  aggregate.protections_.reserve(groups.size());
  // Map iteration yields identities in ascending order, which is the order references_to()
  // searches by. The key is const and gets copied, while the references are moved out.
  for (auto& [identity, refs] : groups) {
    std::stable_sort(refs.begin(), refs.end(), ref_less);
    aggregate.protections_.push_back(BranchTableProtection{identity, std::move(refs)});
  }
  return aggregate;
}

uint64_t BranchReachabilityAggregate::references_to(std::string_view table_identity) const {
  auto it = std::lower_bound(
      protections_.begin(), protections_.end(), table_identity,
      [](const BranchTableProtection& p, std::string_view identity) { return std::string_view(p.table_identity) < identity; });
  // lower_bound stops at the first identity not less than the one sought, which may be another:
  // looking for "b" among "a" and "c" lands on "c", hence the equality test.
  if (it == protections_.end() || it->table_identity != table_identity) return 0;
  return it->references.size();
}

// Nothing is subtracted from the aggregate here, so it must already exclude the removed
// references; otherwise they would keep their own tables protected.
Result<BranchReleasePlan, BranchRuntimeError> BranchReleasePlan::from_removed_refs(
    core::BranchId branch_id, std::vector<BranchTableRef> removed, const BranchReachabilityAggregate& remaining) {
  std::stable_sort(removed.begin(), removed.end(), ref_less);
  for (const auto& ref : removed) {
    if (ref.owner_branch_id != branch_id) {
      return std::unexpected(
          branch_error::InvalidReachability{"release plan removed refs must match released branch"});
    }
  }
  BranchReleasePlan plan;
  // The set merges repeated references into one decision per table, so references to t1, t1 and t2
  // give two lookups, and it hands identities over in sorted order.
  std::set<std::string> identities;
  for (const auto& ref : removed) identities.insert(ref.table_identity);
  for (const auto& identity : identities) {
    if (remaining.references_to(identity) == 0) {
      plan.releasable_tables_.push_back(identity);
    } else {
      plan.protected_tables_.push_back(BranchProtectedTable{identity, BranchProtectionReason::StillReferenced});
    }
  }
  // Moved only now, since the loops above still read the references.
  plan.removed_references_ = std::move(removed);
  plan.branch_id_ = branch_id;
  return plan;
}

// Consults no aggregate and keeps duplicates: "b", "a", "a" becomes "a", "a", "b". The removed and
// protected lists stay empty.
BranchReleasePlan BranchReleasePlan::from_releasable_tables(core::BranchId branch_id,
                                                            std::vector<std::string> identities) {
  std::stable_sort(identities.begin(), identities.end());
  BranchReleasePlan plan;
  plan.releasable_tables_ = std::move(identities);
  plan.branch_id_ = branch_id;
  return plan;
}

std::string debug_string(const BranchReleasePlan& plan) {
  std::string out = "BranchReleasePlan { branch_id: " + core::to_string(plan.branch_id()) + ", removed: [";
  for (size_t i = 0; i < plan.removed_references().size(); ++i) {
    if (i) out += ", ";
    out += debug_string(plan.removed_references()[i]);
  }
  out += "], releasable: [";
  for (size_t i = 0; i < plan.releasable_tables().size(); ++i) {
    if (i) out += ", ";
    out += "\"" + plan.releasable_tables()[i] + "\"";
  }
  out += "], protected: [";
  for (size_t i = 0; i < plan.protected_tables().size(); ++i) {
    if (i) out += ", ";
    // The reason is printed as its number, so a still referenced t1 appears as "t1"/0.
    out += "\"" + plan.protected_tables()[i].table_identity + "\"/" +
           std::to_string(static_cast<int>(plan.protected_tables()[i].reason));
  }
  return out + "] }";
}

}  // namespace morvex::storage::branch
