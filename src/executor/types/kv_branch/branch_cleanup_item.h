// BranchCleanupItem: what a branch deletion did to the deleted branch's table
// storage, as three counts taken from the storage's release plan: table
// references removed, tables no other branch reaches (releasable), and tables
// still protected because another branch reaches them. The `cleanup` member
// of "branch_delete_result", null when the deletion reported no plan.
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::kv_branch {

struct BranchCleanupItem {
  uint64_t removed_refs = 0;
  uint64_t releasable_tables = 0;
  uint64_t protected_tables = 0;

  MORVEX_RECORD_MEMBERS(BranchCleanupItem);
};

}  // namespace morvex::executor::types::kv_branch
