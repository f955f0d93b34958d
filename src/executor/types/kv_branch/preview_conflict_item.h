// PreviewConflictItem: one entity conflict of a branch preview, also the
// element of a promotion outcome's `conflicts`: capability, space, identity,
// the two sides' values (each left out when absent, never null), its
// ConflictKind and what the strategy does with it (ConflictStrategyResult).
// Copied from the engine's conflict field for field. Written in compact text
// (declaration order) and as a value tree (keys sorted); read from buffered
// content or a value tree, in object form (unknown keys refused) or array
// form (7 elements, absent values as null).
#pragma once

#include "core/json/record_members.h"
#include "executor/types/common/bytes.h"
#include "executor/types/kv_branch/compared_capability.h"

namespace morvex::executor::types::kv_branch {

enum class ConflictKind : uint8_t { value_divergence, modify_delete_divergence, incompatible_collection };
enum class ConflictStrategyResult : uint8_t { refused, source_wins };

std::string_view name(ConflictKind kind);
std::string_view name(ConflictStrategyResult result);

struct PreviewConflictItem {
  ComparedCapability capability = ComparedCapability::kv;
  std::string space;
  common::Bytes identity;
  std::optional<common::Bytes> source_value;
  std::optional<common::Bytes> target_value;
  ConflictKind kind = ConflictKind::value_divergence;
  ConflictStrategyResult strategy_result = ConflictStrategyResult::refused;

  MORVEX_RECORD_MEMBERS(PreviewConflictItem);
};

void write_conflicts(core::json::JsonWriter& writer, const std::vector<PreviewConflictItem>& list);
nlohmann::json conflicts_to_value_tree(const std::vector<PreviewConflictItem>& list);
Result<std::vector<PreviewConflictItem>, core::json::JsonReadError> read_conflicts(
    const core::json::JsonContent& value, core::json::ContentSource source);

}  // namespace morvex::executor::types::kv_branch
