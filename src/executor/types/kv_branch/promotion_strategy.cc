#include "executor/types/kv_branch/promotion_strategy.h"

#include <array>

namespace morvex::executor::types::kv_branch {

namespace {

constexpr std::array<std::string_view, 2> kPromotionStrategyNames{"strict", "source_wins"};

}  // namespace

std::string_view promotion_strategy_name(PromotionStrategy strategy) { return kPromotionStrategyNames[static_cast<size_t>(strategy)]; }

void write_promotion_strategy(core::json::JsonWriter& writer, PromotionStrategy strategy) {
  writer.string(promotion_strategy_name(strategy));
}

Result<PromotionStrategy, core::json::JsonReadError> read_promotion_strategy(const core::json::JsonContent& value,
                                                                             core::json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, core::json::read_unit_variant(value, kPromotionStrategyNames, source));
  return static_cast<PromotionStrategy>(index);
}

}  // namespace morvex::executor::types::kv_branch
