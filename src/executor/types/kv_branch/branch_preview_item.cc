#include "executor/types/kv_branch/branch_preview_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// The coverage lists both records end with: left out they are empty, and an
// array may end before them; null is a wrong value.
constexpr auto kCoverage = json::defaulted | json::null_is_value | json::may_end_array;
constexpr auto kAbsentLeftOut = json::left_out | json::may_end_array;
using CapabilityListKind = json::ListKind<CapabilityKind>;

constexpr auto kBranchPreviewItem =
    json::describe<BranchPreviewItem>(
        "BranchPreviewItem", json::field("source", &BranchPreviewItem::source),
        json::field("target", &BranchPreviewItem::target),
        json::field("branch_point", &BranchPreviewItem::branch_point),
        json::field<PromotionStrategyKind>("strategy", &BranchPreviewItem::strategy),
        json::field("conflicts", &BranchPreviewItem::conflicts),
        json::field("spaces_covered", &BranchPreviewItem::spaces_covered, kCoverage),
        json::field<CapabilityListKind>("capabilities_covered", &BranchPreviewItem::capabilities_covered, kCoverage),
        json::field<CapabilityListKind>("capabilities_unsupported", &BranchPreviewItem::capabilities_unsupported,
                                        kCoverage),
        json::field("derived_state", &BranchPreviewItem::derived_state, kCoverage))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused);

constexpr auto kPromotionOutcomeItem =
    json::describe<PromotionOutcomeItem>(
        "PromotionOutcomeItem", json::field("source", &PromotionOutcomeItem::source),
        json::field("target", &PromotionOutcomeItem::target),
        json::field("branch_point", &PromotionOutcomeItem::branch_point),
        json::field<PromotionStrategyKind>("strategy", &PromotionOutcomeItem::strategy),
        json::field("target_version", &PromotionOutcomeItem::target_version, kAbsentLeftOut),
        json::field("target_timestamp", &PromotionOutcomeItem::target_timestamp, kAbsentLeftOut),
        json::field("applied", &PromotionOutcomeItem::applied), json::field("deleted", &PromotionOutcomeItem::deleted),
        json::field("conflicts", &PromotionOutcomeItem::conflicts),
        json::field("spaces_covered", &PromotionOutcomeItem::spaces_covered, kCoverage),
        json::field<CapabilityListKind>("capabilities_covered", &PromotionOutcomeItem::capabilities_covered,
                                        kCoverage),
        json::field<CapabilityListKind>("capabilities_unsupported", &PromotionOutcomeItem::capabilities_unsupported,
                                        kCoverage),
        json::field("derived_state", &PromotionOutcomeItem::derived_state, kCoverage))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused);

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(BranchPreviewItem, kBranchPreviewItem)
MORVEX_RECORD_CODECS_WITH_TREE(PromotionOutcomeItem, kPromotionOutcomeItem)

}  // namespace morvex::executor::types::kv_branch
