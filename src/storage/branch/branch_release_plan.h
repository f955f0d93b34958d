// Who still needs a table once a branch gives its references up: the
// aggregate of the remaining branches' reachability snapshots grouped by table
// identity, and the release plan that splits the given-up tables into those no
// one references any more (releasable) and those still referenced (protected).
//
// Plain values computed from snapshots; any thread may read them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_reachability.h"

namespace morvex::storage::branch {

// One table identity and every reference to it across the aggregated
// branches, sorted by stable_cmp.
struct BranchTableProtection {
  std::string table_identity;
  std::vector<BranchTableRef> references;

  bool operator==(const BranchTableProtection&) const = default;
};

class BranchReachabilityAggregate {
 public:
  // InvalidReachability "aggregate snapshots must contain each branch at most
  // once" when two snapshots share a branch id.
  static Result<BranchReachabilityAggregate, BranchRuntimeError> from_snapshots(
      std::span<const BranchReachabilitySnapshot> snapshots);

  // Sorted by identity, bytewise.
  const std::vector<BranchTableProtection>& protections() const { return protections_; }
  uint64_t snapshot_count() const { return snapshot_count_; }
  uint64_t reference_count() const { return reference_count_; }
  // Number of references to the identity; 0 when no branch references it.
  uint64_t references_to(std::string_view table_identity) const;

 private:
  std::vector<BranchTableProtection> protections_;
  uint64_t snapshot_count_ = 0;
  uint64_t reference_count_ = 0;
};

// Why a table of a release plan is kept.
enum class BranchProtectionReason : uint8_t {
  StillReferenced = 0,  // a remaining branch still references the table
};

struct BranchProtectedTable {
  std::string table_identity;
  BranchProtectionReason reason = BranchProtectionReason::StillReferenced;

  bool operator==(const BranchProtectedTable&) const = default;
};

class BranchReleasePlan {
 public:
  // The plan for `branch_id` giving up `removed` while the branches in
  // `remaining` keep theirs. InvalidReachability "release plan removed refs
  // must match released branch" for a reference of another owner.
  static Result<BranchReleasePlan, BranchRuntimeError> from_removed_refs(core::BranchId branch_id,
                                                                        std::vector<BranchTableRef> removed,
                                                                        const BranchReachabilityAggregate& remaining);
  // A plan that releases exactly the given tables (pending releases read back).
  static BranchReleasePlan from_releasable_tables(core::BranchId branch_id, std::vector<std::string> identities);

  // Sorted by stable_cmp.
  const std::vector<BranchTableRef>& removed_references() const { return removed_references_; }
  // Sorted bytewise.
  const std::vector<std::string>& releasable_tables() const { return releasable_tables_; }
  // Sorted by identity, then reason.
  const std::vector<BranchProtectedTable>& protected_tables() const { return protected_tables_; }
  const core::BranchId& branch_id() const { return branch_id_; }

  bool operator==(const BranchReleasePlan&) const = default;

 private:
  std::vector<BranchTableRef> removed_references_;
  std::vector<std::string> releasable_tables_;
  std::vector<BranchProtectedTable> protected_tables_;
  core::BranchId branch_id_{};
};

std::string debug_string(const BranchReleasePlan& plan);

}  // namespace morvex::storage::branch
