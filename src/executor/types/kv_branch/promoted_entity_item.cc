#include "executor/types/kv_branch/promoted_entity_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr auto kPromotedEntityItem =
    json::describe<PromotedEntityItem>(
        "PromotedEntityItem", json::field<CapabilityKind>("capability", &PromotedEntityItem::capability),
        json::field("space", &PromotedEntityItem::space), json::field("identity", &PromotedEntityItem::identity),
        json::field("value", &PromotedEntityItem::value, json::left_out | json::may_end_array))
        .read(json::ReadOrder::as_met)
        .unknown(json::UnknownFields::refused);

using PromotedListKind = json::ListKind<json::NestedKind<PromotedEntityItem>>;

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(PromotedEntityItem, kPromotedEntityItem)

void write_promoted_entities(json::JsonWriter& writer, const std::vector<PromotedEntityItem>& list) {
  PromotedListKind::write(writer, list);
}

nlohmann::json promoted_entities_to_value_tree(const std::vector<PromotedEntityItem>& list) {
  return json::kind_tree<PromotedListKind>(list);
}

Result<std::vector<PromotedEntityItem>, json::JsonReadError> read_promoted_entities(const json::JsonContent& value,
                                                                                    json::ContentSource source) {
  return PromotedListKind::read(value, source);
}

}  // namespace morvex::executor::types::kv_branch
