/*
 * Reads and writes the effect of a write as JSON, with one field description behind the text, tree
 * and reading forms. The kind names are shared by the standalone reader and the described field.
 * The optional helpers add only the handling of an absent effect around that record codec.
 */
#include "executor/types/common/mutation_effect.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

// Indexed by the enumerator's value, so "not_found" at index 4 is MutationEffectKind::not_found; a
// new kind needs its name at the same position.
constexpr std::array<std::string_view, 5> kKindNames = {"created", "updated", "deleted", "unchanged", "not_found"};

}  // namespace

std::string_view name(MutationEffectKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

Result<MutationEffectKind, json::JsonReadError> read_mutation_effect_kind(const json::JsonContent& value,
                                                                          json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kKindNames, source));
  return static_cast<MutationEffectKind>(index);
}

// Field order is part of the format: it sets the key order of the compact text and the places of
// the array form, where [true, "deleted", true, 1] gives applied, kind, matched and
// affected_count.
MORVEX_DESCRIBED_RECORD_AS(
    MutationEffect,
    json::describe<R>(kName, MORVEX_FIELD(applied),
                      json::field<json::UnitVariantKind<MutationEffectKind, kKindNames>>("kind", &R::kind),
                      MORVEX_FIELD(matched), MORVEX_FIELD(affected_count))
        .read(json::ReadOrder::as_met))
// An effect written null when absent, read as none from null or a left-out key.
using OptionalEffectKind = json::OptionalKind<json::NestedKind<MutationEffect>>;

void write_optional_effect(json::JsonWriter& writer, const std::optional<MutationEffect>& value) {
  OptionalEffectKind::write(writer, value);
}

nlohmann::json optional_effect_to_value_tree(const std::optional<MutationEffect>& value) {
  return OptionalEffectKind::tree(value);
}

Result<std::optional<MutationEffect>, json::JsonReadError> read_optional_effect(const json::JsonContent* value,
                                                                                json::ContentSource source) {
  if (value == nullptr) return std::optional<MutationEffect>();
  return OptionalEffectKind::read(*value, source);
}

}  // namespace morvex::executor::types::common
