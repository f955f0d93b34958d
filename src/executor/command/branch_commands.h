// The records of the branch commands other than "branch_list" (which has no
// fields): lookup and create ("branch_get", "branch_create"), comparison
// ("branch_diff"), the three forks, and delete, merge and preview, with their
// body readers and writers. The readers check shape only; names are
// validated when the command runs, and no branch command falls back to a
// default branch. Kinds with the same field list share one base record.
//
// Writing (the command as the IPC client sends it): compact, `type` first,
// then every field in declaration order; `at_timestamp` is left out when
// empty and `strategy` is always written.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/kv_branch/promotion_strategy.h"

namespace morvex::executor::command {

struct BranchNameFields {
  std::string branch;
  friend bool operator==(const BranchNameFields&, const BranchNameFields&) = default;
};

struct BranchGet : BranchNameFields {
  MORVEX_COMMAND_MEMBERS(BranchGet);
};
struct BranchCreate : BranchNameFields {
  MORVEX_COMMAND_MEMBERS(BranchCreate);
};
struct BranchDelete : BranchNameFields {
  MORVEX_COMMAND_MEMBERS(BranchDelete);
};

struct BranchDiff {
  std::string branch_a;
  std::string branch_b;
  std::optional<uint64_t> at_timestamp;
  MORVEX_COMMAND_MEMBERS(BranchDiff);
};

struct BranchForkCurrent {
  std::string source;
  std::string branch;
  MORVEX_COMMAND_MEMBERS(BranchForkCurrent);
};

struct BranchForkAtVersion {
  std::string source;
  std::string branch;
  uint64_t version = 0;
  MORVEX_COMMAND_MEMBERS(BranchForkAtVersion);
};

struct BranchForkAtTimestamp {
  std::string source;
  std::string branch;
  uint64_t timestamp = 0;
  MORVEX_COMMAND_MEMBERS(BranchForkAtTimestamp);
};

struct BranchPromotionFields {
  std::string source;
  std::string target;
  types::kv_branch::PromotionStrategy strategy = types::kv_branch::PromotionStrategy::strict;
  friend bool operator==(const BranchPromotionFields&, const BranchPromotionFields&) = default;
};

struct BranchMerge : BranchPromotionFields {
  MORVEX_COMMAND_MEMBERS(BranchMerge);
};
struct BranchPreview : BranchPromotionFields {
  MORVEX_COMMAND_MEMBERS(BranchPreview);
};

}  // namespace morvex::executor::command
