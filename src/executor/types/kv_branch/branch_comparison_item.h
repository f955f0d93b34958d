// The result of `branch_diff` (output `branch_comparison`): BranchComparisonItem
// holds the two branch names and one SpaceComparisonItem per space and
// capability with a difference, each with its added, removed and modified
// ComparedEntityItem lists (identity as base64, commit version). Copied from
// the engine's comparison entry for entry; nothing here sorts or checks.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"
#include "executor/types/kv_branch/compared_capability.h"

namespace morvex::executor::types::kv_branch {

struct ComparedEntityItem {
  common::Bytes identity;
  uint64_t version = 0;

  MORVEX_RECORD_MEMBERS(ComparedEntityItem);
};

struct SpaceComparisonItem {
  std::string space;
  ComparedCapability capability = ComparedCapability::kv;
  std::vector<ComparedEntityItem> added;
  std::vector<ComparedEntityItem> removed;
  std::vector<ComparedEntityItem> modified;

  MORVEX_RECORD_MEMBERS(SpaceComparisonItem);
};

struct BranchComparisonItem {
  std::string branch_a;
  std::string branch_b;
  std::vector<SpaceComparisonItem> spaces;

  MORVEX_RECORD_MEMBERS(BranchComparisonItem);
};

}  // namespace morvex::executor::types::kv_branch
