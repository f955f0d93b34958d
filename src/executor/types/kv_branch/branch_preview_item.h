// BranchPreviewItem: the answer of `branch_preview` (output `branch_preview`):
// source, target, branch point, strategy, the conflicts a promotion would
// meet, and what it would cover (spaces, capabilities covered and not, the
// derived-state report). PromotionOutcomeItem: the answer of `branch_merge`
// (output `branch_merge`): the same members plus the promotion commit's
// version and timestamp (left out when nothing was committed) and the
// entities applied and deleted. Both copied from the engine's results; both
// written in compact text (declaration order) and as a value tree (keys
// sorted); read from buffered content or a value tree, in object form
// (unknown keys refused; the coverage lists default to empty, null refused)
// or array form.
#pragma once

#include "core/json/record_members.h"
#include "executor/types/kv_branch/compared_capability.h"
#include "executor/types/kv_branch/derived_state_report_item.h"
#include "executor/types/kv_branch/preview_conflict_item.h"
#include "executor/types/kv_branch/promoted_entity_item.h"
#include "executor/types/kv_branch/promotion_strategy.h"

namespace morvex::executor::types::kv_branch {

struct BranchPreviewItem {
  std::string source;
  std::string target;
  uint64_t branch_point = 0;
  PromotionStrategy strategy = PromotionStrategy::strict;
  std::vector<PreviewConflictItem> conflicts;
  std::vector<std::string> spaces_covered;
  std::vector<ComparedCapability> capabilities_covered;
  std::vector<ComparedCapability> capabilities_unsupported;
  std::vector<DerivedStateReportItem> derived_state;

  MORVEX_RECORD_MEMBERS(BranchPreviewItem);
};

struct PromotionOutcomeItem {
  std::string source;
  std::string target;
  uint64_t branch_point = 0;
  PromotionStrategy strategy = PromotionStrategy::strict;
  std::optional<uint64_t> target_version;
  std::optional<uint64_t> target_timestamp;
  std::vector<PromotedEntityItem> applied;
  std::vector<PromotedEntityItem> deleted;
  std::vector<PreviewConflictItem> conflicts;
  std::vector<std::string> spaces_covered;
  std::vector<ComparedCapability> capabilities_covered;
  std::vector<ComparedCapability> capabilities_unsupported;
  std::vector<DerivedStateReportItem> derived_state;

  MORVEX_RECORD_MEMBERS(PromotionOutcomeItem);
};

}  // namespace morvex::executor::types::kv_branch
