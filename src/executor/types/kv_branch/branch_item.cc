#include "executor/types/kv_branch/branch_item.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 2> kBranchItemStatusNames{"active", "deleted"};

using StatusKind = json::UnitVariantKind<BranchStatus, kBranchItemStatusNames>;

constexpr auto kBranchParentItem = json::describe<BranchParentItem>(
    "BranchParentItem", json::field("name", &BranchParentItem::name),
    json::field("branch_id", &BranchParentItem::branch_id), json::field("generation", &BranchParentItem::generation),
    json::field("fork_version", &BranchParentItem::fork_version),
    json::field("fork_timestamp", &BranchParentItem::fork_timestamp));

constexpr auto kBranchMergeItem = json::describe<BranchMergeItem>(
    "BranchMergeItem", json::field("source_name", &BranchMergeItem::source_name),
    json::field("source_branch_id", &BranchMergeItem::source_branch_id),
    json::field("source_generation", &BranchMergeItem::source_generation),
    json::field("merged_at", &BranchMergeItem::merged_at),
    json::field("merged_timestamp", &BranchMergeItem::merged_timestamp));

// An array may end at `merge_parent` and go on with `created_at`, which is
// then the missing position.
constexpr auto kBranchItem = json::describe<BranchItem>(
    "BranchItem", json::field("name", &BranchItem::name), json::field("branch_id", &BranchItem::branch_id),
    json::field("generation", &BranchItem::generation), json::field<StatusKind>("status", &BranchItem::status),
    json::field("parent", &BranchItem::parent),
    json::field("merge_parent", &BranchItem::merge_parent, json::left_out | json::may_end_array),
    json::field("created_at", &BranchItem::created_at), json::field("deleted_at", &BranchItem::deleted_at),
    json::field("state_revision", &BranchItem::state_revision));

}  // namespace

std::string_view branch_status_name(BranchStatus status) { return kBranchItemStatusNames[static_cast<size_t>(status)]; }

MORVEX_RECORD_CODECS_WITH_TREE(BranchParentItem, kBranchParentItem)

MORVEX_RECORD_CODECS_WITH_TREE(BranchMergeItem, kBranchMergeItem)

MORVEX_RECORD_CODECS_WITH_TREE(BranchItem, kBranchItem)

Result<std::vector<BranchItem>, json::JsonReadError> read_branch_items(const json::JsonContent& value,
                                                                      json::ContentSource source) {
  return json::ListKind<json::NestedKind<BranchItem>>::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
