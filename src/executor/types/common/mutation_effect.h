// `MutationEffect`: what a write did to its target, embedded by write results
// under "effect" (never standing alone), with its kind enumeration. Written
// with every key in declaration order in compact text, or as a value-tree
// object whose keys sort by byte order; read back from either order, from an
// object (other keys skipped, a repeated key keeps its later value) or an
// array [applied, kind, matched, affected_count].
//
// API:
//   MutationEffectKind, name(kind), read_mutation_effect_kind(value, source)
//   write_optional_effect / optional_effect_to_value_tree / read_optional_effect   null = absent
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::common {

enum class MutationEffectKind : uint8_t { created, updated, deleted, unchanged, not_found };

std::string_view name(MutationEffectKind kind);
Result<MutationEffectKind, core::json::JsonReadError> read_mutation_effect_kind(const core::json::JsonContent& value,
                                                                                core::json::ContentSource source);

struct MutationEffect {
  bool applied = false;
  MutationEffectKind kind = MutationEffectKind::unchanged;
  bool matched = false;
  uint64_t affected_count = 0;

  MORVEX_RECORD_MEMBERS(MutationEffect);
};

void write_optional_effect(core::json::JsonWriter& writer, const std::optional<MutationEffect>& value);
nlohmann::json optional_effect_to_value_tree(const std::optional<MutationEffect>& value);
// `value` may be nullptr (a missing optional field) or null.
Result<std::optional<MutationEffect>, core::json::JsonReadError> read_optional_effect(
    const core::json::JsonContent* value, core::json::ContentSource source = core::json::ContentSource::buffered);

}  // namespace morvex::executor::types::common
