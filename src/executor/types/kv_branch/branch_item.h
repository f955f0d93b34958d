// BranchItem: one branch as the executor's results report it (the answer of
// "branch_get", "branch_create" and the forks, each element of "branches",
// the deleted branch of "branch_delete_result"), with its status, the branch
// it was forked from (BranchParentItem) and the source of the last merge
// into it (BranchMergeItem). Plain data copied from the engine's summary.
//
// API:
//   read_branch_items(value, source)   the `items` list of "branches"
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::kv_branch {

enum class BranchStatus : uint8_t { active, deleted };

std::string_view branch_status_name(BranchStatus status);

struct BranchParentItem {
  std::string name;
  std::string branch_id;  // lower-case UUID text
  uint64_t generation = 0;
  uint64_t fork_version = 0;
  std::optional<uint64_t> fork_timestamp;

  MORVEX_RECORD_MEMBERS(BranchParentItem);
};

struct BranchMergeItem {
  std::string source_name;
  std::string source_branch_id;
  uint64_t source_generation = 0;
  uint64_t merged_at = 0;
  std::optional<uint64_t> merged_timestamp;

  MORVEX_RECORD_MEMBERS(BranchMergeItem);
};

struct BranchItem {
  std::string name;
  std::string branch_id;
  uint64_t generation = 0;
  BranchStatus status = BranchStatus::active;
  std::optional<BranchParentItem> parent;
  std::optional<BranchMergeItem> merge_parent;
  std::optional<uint64_t> created_at;
  std::optional<uint64_t> deleted_at;
  uint64_t state_revision = 0;

  MORVEX_RECORD_MEMBERS(BranchItem);
};

Result<std::vector<BranchItem>, core::json::JsonReadError> read_branch_items(const core::json::JsonContent& value,
                                                                              core::json::ContentSource source);

}  // namespace morvex::executor::types::kv_branch
