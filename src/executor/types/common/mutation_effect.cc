#include "executor/types/common/mutation_effect.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 5> kKindNames = {"created", "updated", "deleted", "unchanged", "not_found"};

constexpr json::FieldSpec kMutationEffectFields[] = {
    {"applied", true},
    {"kind", true},
    {"matched", true},
    {"affected_count", true},
};

}  // namespace

std::string_view name(MutationEffectKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

Result<MutationEffectKind, json::JsonReadError> read_mutation_effect_kind(const json::JsonContent& value,
                                                                         json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kKindNames, source));
  return static_cast<MutationEffectKind>(index);
}

void MutationEffect::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("applied");
  writer.boolean(applied);
  writer.key("kind");
  writer.string(name(kind));
  writer.key("matched");
  writer.boolean(matched);
  writer.key("affected_count");
  writer.unsigned_integer(affected_count);
  writer.end_object();
}

nlohmann::json MutationEffect::to_value_tree() const {
  nlohmann::json tree = nlohmann::json::object();
  tree["applied"] = applied;
  tree["kind"] = std::string(name(kind));
  tree["matched"] = matched;
  tree["affected_count"] = affected_count;
  return tree;
}

Result<MutationEffect, json::JsonReadError> MutationEffect::deserialize(const json::JsonContent& value,
                                                                        json::ContentSource source) {
  MutationEffect effect;
  MORVEX_TRY(read_result_values(
      value, kMutationEffectFields, "MutationEffect", source,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(effect.applied, json::read_bool(*member));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(effect.kind, read_mutation_effect_kind(*member, source));
            return {};
          }
          case 2: {
            MORVEX_ASSIGN_OR_RETURN(effect.matched, json::read_bool(*member));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(effect.affected_count, json::read_u64(*member));
            return {};
          }
        }
      }));
  return effect;
}

Result<MutationEffect, json::JsonReadError> MutationEffect::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

void write_optional_effect(json::JsonWriter& writer, const std::optional<MutationEffect>& value) {
  if (value.has_value()) {
    value->serialize(writer);
  } else {
    writer.null();
  }
}

nlohmann::json optional_effect_to_value_tree(const std::optional<MutationEffect>& value) {
  return value.has_value() ? value->to_value_tree() : nlohmann::json(nullptr);
}

Result<std::optional<MutationEffect>, json::JsonReadError> read_optional_effect(const json::JsonContent* value,
                                                                                json::ContentSource source) {
  if (value == nullptr || value->is_null()) return std::optional<MutationEffect>();
  MORVEX_ASSIGN_OR_RETURN(MutationEffect effect, MutationEffect::deserialize(*value, source));
  return std::optional<MutationEffect>(effect);
}

}  // namespace morvex::executor::types::common
