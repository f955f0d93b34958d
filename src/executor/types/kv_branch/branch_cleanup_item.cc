#include "executor/types/kv_branch/branch_cleanup_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr auto kBranchCleanupItem = json::describe<BranchCleanupItem>(
    "BranchCleanupItem", json::field("removed_refs", &BranchCleanupItem::removed_refs),
    json::field("releasable_tables", &BranchCleanupItem::releasable_tables),
    json::field("protected_tables", &BranchCleanupItem::protected_tables));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(BranchCleanupItem, kBranchCleanupItem)

}  // namespace morvex::executor::types::kv_branch
