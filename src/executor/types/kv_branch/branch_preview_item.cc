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

// Both records are read as met and refuse a key that is not one of theirs.
template <class D>
constexpr auto promotion_record(D description) {
  return description.read(json::ReadOrder::as_met).unknown(json::UnknownFields::refused);
}

}  // namespace

// `conflicts`, then the coverage lists, which end both records.
#define MORVEX_PROMOTION_COVERAGE                                                                           \
  MORVEX_FIELD(conflicts), MORVEX_FIELD(spaces_covered, kCoverage),                                         \
      json::field<CapabilityListKind>("capabilities_covered", &R::capabilities_covered, kCoverage),         \
      json::field<CapabilityListKind>("capabilities_unsupported", &R::capabilities_unsupported, kCoverage), \
      MORVEX_FIELD(derived_state, kCoverage)

MORVEX_DESCRIBED_RECORD_AS(
    BranchPreviewItem,
    promotion_record(json::describe<R>(kName, MORVEX_FIELD(source), MORVEX_FIELD(target), MORVEX_FIELD(branch_point),
                                       json::field<PromotionStrategyKind>("strategy", &R::strategy),
                                       MORVEX_PROMOTION_COVERAGE)))
MORVEX_DESCRIBED_RECORD_AS(
    PromotionOutcomeItem,
    promotion_record(json::describe<R>(kName, MORVEX_FIELD(source), MORVEX_FIELD(target), MORVEX_FIELD(branch_point),
                                       json::field<PromotionStrategyKind>("strategy", &R::strategy),
                                       MORVEX_FIELD(target_version, kAbsentLeftOut),
                                       MORVEX_FIELD(target_timestamp, kAbsentLeftOut), MORVEX_FIELD(applied),
                                       MORVEX_FIELD(deleted), MORVEX_PROMOTION_COVERAGE)))

#undef MORVEX_PROMOTION_COVERAGE

}  // namespace morvex::executor::types::kv_branch
