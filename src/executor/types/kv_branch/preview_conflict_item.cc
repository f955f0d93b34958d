/*
 * Converts PreviewConflictItem and lists of it to and from JSON through one field description. The
 * description ties each key to a member and to the kind that converts it, and the list functions
 * run that same record codec over their elements. Both enums travel as strings from the tables
 * below, which name() reads too, so the JSON and name() cannot drift apart.
 */
#include "executor/types/kv_branch/preview_conflict_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// Position is the enumerator's value: modify_delete_divergence is 1 and takes kKinds[1]. Reorder
// or extend the enum and this table together.
constexpr std::array<std::string_view, 3> kKinds = {"value_divergence", "modify_delete_divergence",
                                                    "incompatible_collection"};
constexpr std::array<std::string_view, 2> kResults = {"refused", "source_wins"};

using ConflictListKind = json::ListKind<json::NestedKind<PreviewConflictItem>>;

}  // namespace

// Indexes without a range check, so the kind must be a declared enumerator, 0 to 2.
std::string_view name(ConflictKind kind) { return kKinds[static_cast<size_t>(kind)]; }
std::string_view name(ConflictStrategyResult result) { return kResults[static_cast<size_t>(result)]; }

// Line order here sets the order of the compact text and of the array elements. Two required
// fields follow the optional values, so an array must hold null in their places.
MORVEX_DESCRIBED_RECORD_AS(
    PreviewConflictItem,
    json::describe<R>(kName, json::field<CapabilityKind>("capability", &R::capability), MORVEX_FIELD(space),
                      MORVEX_FIELD(identity), MORVEX_FIELD(source_value, json::left_out | json::may_end_array),
                      MORVEX_FIELD(target_value, json::left_out | json::may_end_array),
                      json::field<json::UnitVariantKind<ConflictKind, kKinds>>("kind", &R::kind),
                      json::field<json::UnitVariantKind<ConflictStrategyResult, kResults>>("strategy_result",
                                                                                           &R::strategy_result))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused))
void write_conflicts(json::JsonWriter& writer, const std::vector<PreviewConflictItem>& list) {
  ConflictListKind::write(writer, list);
}

nlohmann::json conflicts_to_value_tree(const std::vector<PreviewConflictItem>& list) {
  return json::kind_tree<ConflictListKind>(list);
}

Result<std::vector<PreviewConflictItem>, json::JsonReadError> read_conflicts(const json::JsonContent& value,
                                                                             json::ContentSource source) {
  return ConflictListKind::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
