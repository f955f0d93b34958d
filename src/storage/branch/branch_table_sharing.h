// SharedTableRegistry: which tables more than one branch references, rebuilt
// from every branch's reachability snapshot. A table is shared when the
// snapshots of two or more branches reference its identity; the durable
// runtime asks it whether a branch's tables are its alone before it lets a
// step that assumes sole ownership (dropping rows, releasing tables) go on.
//
// A plain value: rebuilt from scratch under the runtime lock, then readable
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/branch.h"
#include "core/result.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_reachability.h"

namespace morvex::storage::branch {

class SharedTableRegistry {
 public:
  // Per table identity: how many snapshots reference it at least once.
  using TableBranchCounts = std::map<std::string, uint64_t, std::less<>>;
  // Per table identity: how many references one snapshot holds to it.
  using BranchReferenceCounts = std::map<std::string, uint64_t, std::less<>>;

  // InvalidReachability "runtime table reference snapshot is already
  // registered" when two snapshots share a branch id. Counts saturate.
  static Result<SharedTableRegistry, BranchRuntimeError> rebuild_from_snapshots(
      std::span<const BranchReachabilitySnapshot> snapshots);

  const TableBranchCounts& tables() const { return tables_; }
  const std::map<core::BranchId, BranchReferenceCounts>& branches() const { return branches_; }

  // Snapshots referencing the identity; 0 when none does.
  uint64_t branch_count(std::string_view table_identity) const;
  // Referenced by the snapshots of more than one branch.
  bool is_shared(std::string_view table_identity) const { return branch_count(table_identity) > 1; }
  // Whether every table the branch references is referenced by it alone. A
  // branch without a snapshot here, or with no references, answers true.
  bool branch_tables_unshared(const core::BranchId& branch_id) const;

 private:
  TableBranchCounts tables_;
  std::map<core::BranchId, BranchReferenceCounts> branches_;
};

std::string debug_string(const SharedTableRegistry& registry);

}  // namespace morvex::storage::branch
