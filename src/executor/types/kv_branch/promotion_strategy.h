// PromotionStrategy: how a merge or its preview treats conflicting changes,
// `strict` (the default of a command) or `source_wins`. Carried unchanged to
// the branch service. Always written as its plain name; read from that name
// or from an object with the name as its one key and a null value (an empty
// object too, when the value comes from buffered content).
#pragma once

#include "core/json/json_writer.h"
#include "core/json/record_reader.h"

namespace morvex::executor::types::kv_branch {

enum class PromotionStrategy : uint8_t { strict, source_wins };

std::string_view promotion_strategy_name(PromotionStrategy strategy);
void write_promotion_strategy(core::json::JsonWriter& writer, PromotionStrategy strategy);
Result<PromotionStrategy, core::json::JsonReadError> read_promotion_strategy(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::kv_branch
