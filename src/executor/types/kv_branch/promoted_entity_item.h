// PromotedEntityItem: one entity a promotion wrote to (`applied`) or removed
// from (`deleted`) its target: capability, space, identity and, when the
// promotion carries one, the value written (left out when absent, never
// null). Copied from the engine's promoted entity. Written in compact text
// (declaration order) and as a value tree (keys sorted); read from buffered
// content or a value tree, in object form (unknown keys refused) or array
// form (the value may be left off).
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"
#include "executor/types/kv_branch/compared_capability.h"

namespace morvex::executor::types::kv_branch {

struct PromotedEntityItem {
  ComparedCapability capability = ComparedCapability::kv;
  std::string space;
  common::Bytes identity;
  std::optional<common::Bytes> value;

  MORVEX_RECORD_MEMBERS(PromotedEntityItem);
};

void write_promoted_entities(core::json::JsonWriter& writer, const std::vector<PromotedEntityItem>& list);
nlohmann::json promoted_entities_to_value_tree(const std::vector<PromotedEntityItem>& list);
Result<std::vector<PromotedEntityItem>, core::json::JsonReadError> read_promoted_entities(
    const core::json::JsonContent& value, core::json::ContentSource source);

}  // namespace morvex::executor::types::kv_branch
