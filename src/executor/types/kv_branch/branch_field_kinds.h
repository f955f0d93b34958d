// The field kinds the branch workflow records share: a compared capability
// and a promotion strategy, each written as its name and read from the name
// or a one-key map (see read_capability / read_promotion_strategy).
#pragma once

#include <nlohmann/json.hpp>

#include "core/json/field_kinds.h"
#include "executor/types/kv_branch/compared_capability.h"
#include "executor/types/kv_branch/promotion_strategy.h"

namespace morvex::executor::types::kv_branch {

using core::json::NamedEnumKind;

using CapabilityKind = NamedEnumKind<ComparedCapability, read_capability,
                                     static_cast<std::string_view (*)(ComparedCapability)>(name), 9>;
using PromotionStrategyKind =
    NamedEnumKind<PromotionStrategy, read_promotion_strategy, promotion_strategy_name, 2>;

}  // namespace morvex::executor::types::kv_branch
