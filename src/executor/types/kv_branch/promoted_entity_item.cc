/*
 * Gives PromotedEntityItem its JSON form from one field description and builds the list functions
 * on it. An entity therefore has the same form alone and inside a list, and a change to the
 * description reaches the text, the value tree and the reader together.
 */
#include "executor/types/kv_branch/promoted_entity_item.h"

#include "core/json/record_codec.h"
#include "executor/types/kv_branch/branch_field_kinds.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

using PromotedListKind = json::ListKind<json::NestedKind<PromotedEntityItem>>;

}  // namespace

// The optional value has to stay last: an array of three elements, capability, space and identity,
// then still reads, with value as none. In object form a missing value is left out.
MORVEX_DESCRIBED_RECORD_AS(PromotedEntityItem,
                           json::describe<R>(kName, json::field<CapabilityKind>("capability", &R::capability),
                                             MORVEX_FIELD(space), MORVEX_FIELD(identity),
                                             MORVEX_FIELD(value, json::left_out | json::may_end_array))
                               .read(json::ReadOrder::as_met)
                               .unknown(json::UnknownFields::refused))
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
