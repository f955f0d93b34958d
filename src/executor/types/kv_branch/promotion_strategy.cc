/*
 * Converts a PromotionStrategy to and from its name, with one table serving the plain lookup, the
 * writer and the reader, so a written name reads back as the same strategy.
 */
#include "executor/types/kv_branch/promotion_strategy.h"

#include "core/json/field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace {

// Indexed by enumerator value: source_wins is 1, the second entry. A new strategy needs its name
// at the matching position.
constexpr std::array<std::string_view, 2> kPromotionStrategyNames{"strict", "source_wins"};
using StrategyNameKind = core::json::UnitVariantKind<PromotionStrategy, kPromotionStrategyNames>;

}  // namespace

std::string_view promotion_strategy_name(PromotionStrategy strategy) {
  return kPromotionStrategyNames[static_cast<size_t>(strategy)];
}

void write_promotion_strategy(core::json::JsonWriter& writer, PromotionStrategy strategy) {
  StrategyNameKind::write(writer, strategy);
}

Result<PromotionStrategy, core::json::JsonReadError> read_promotion_strategy(const core::json::JsonContent& value,
                                                                             core::json::ContentSource source) {
  return StrategyNameKind::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
