#include "executor/types/kv_branch/branch_comparison_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr auto kComparedEntityItem =
    json::describe<ComparedEntityItem>("ComparedEntityItem", json::field("identity", &ComparedEntityItem::identity),
                                       json::field("version", &ComparedEntityItem::version))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused);

constexpr auto kSpaceComparisonItem =
    json::describe<SpaceComparisonItem>(
        "SpaceComparisonItem", json::field("space", &SpaceComparisonItem::space),
        json::field<CapabilityKind>("capability", &SpaceComparisonItem::capability),
        json::field("added", &SpaceComparisonItem::added), json::field("removed", &SpaceComparisonItem::removed),
        json::field("modified", &SpaceComparisonItem::modified))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused);

constexpr auto kBranchComparisonItem =
    json::describe<BranchComparisonItem>("BranchComparisonItem",
                                         json::field("branch_a", &BranchComparisonItem::branch_a),
                                         json::field("branch_b", &BranchComparisonItem::branch_b),
                                         json::field("spaces", &BranchComparisonItem::spaces))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(ComparedEntityItem, kComparedEntityItem)
MORVEX_RECORD_CODECS_WITH_TREE(SpaceComparisonItem, kSpaceComparisonItem)
MORVEX_RECORD_CODECS_WITH_TREE(BranchComparisonItem, kBranchComparisonItem)

}  // namespace morvex::executor::types::kv_branch
