/*
 * Describes the three nested levels of a branch comparison: the comparison holds spaces, and a
 * space holds its lists of changed entities. The levels share the same strict rules, so an unknown
 * key deep inside one entity fails the read of the whole comparison.
 */
#include "executor/types/kv_branch/branch_comparison_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

// Unlike the JSON result records, which skip unknown keys, these refuse them, so adding a member
// to the written form breaks readers that still use the older description.
MORVEX_DESCRIBED_RECORD_AS(ComparedEntityItem, json::describe<R>(kName, MORVEX_FIELD(identity), MORVEX_FIELD(version))
                                                   .read(json::ReadOrder::as_met)
                                                   .unknown(json::UnknownFields::refused))
MORVEX_DESCRIBED_RECORD_AS(SpaceComparisonItem,
                           json::describe<R>(kName, MORVEX_FIELD(space),
                                             json::field<CapabilityKind>("capability", &R::capability),
                                             MORVEX_FIELD(added), MORVEX_FIELD(removed), MORVEX_FIELD(modified))
                               .read(json::ReadOrder::as_met)
                               .unknown(json::UnknownFields::refused))
MORVEX_DESCRIBED_RECORD_AS(BranchComparisonItem, json::describe<R>(kName, MORVEX_FIELD(branch_a),
                                                                   MORVEX_FIELD(branch_b), MORVEX_FIELD(spaces))
                                                     .read(json::ReadOrder::as_met)
                                                     .unknown(json::UnknownFields::refused))

}  // namespace morvex::executor::types::kv_branch
