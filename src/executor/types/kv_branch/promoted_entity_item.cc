#include "executor/types/kv_branch/promoted_entity_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/kv_branch/branch_record_reader.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 4> kPromotedEntityItemFields{
    {{"capability", true}, {"space", true}, {"identity", true}, {"value", false}}};

}  // namespace

void PromotedEntityItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("capability");
  write_capability(writer, capability);
  writer.key("space");
  writer.string(space);
  writer.key("identity");
  identity.serialize(writer);
  if (value) {
    writer.key("value");
    value->serialize(writer);
  }
  writer.end_object();
}

nlohmann::json PromotedEntityItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["capability"] = std::string(name(capability));
  object["space"] = space;
  object["identity"] = identity.to_value_tree();
  if (value) object["value"] = value->to_value_tree();
  return object;
}

Result<PromotedEntityItem, json::JsonReadError> PromotedEntityItem::deserialize(const json::JsonContent& content,
                                                                                json::ContentSource source) {
  PromotedEntityItem item;
  MORVEX_TRY(read_branch_record(content, kPromotedEntityItemFields, "PromotedEntityItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  switch (field) {
                                    case 0: {
                                      MORVEX_ASSIGN_OR_RETURN(item.capability, read_capability(member, source));
                                      break;
                                    }
                                    case 1: {
                                      MORVEX_ASSIGN_OR_RETURN(item.space, json::read_string(member));
                                      break;
                                    }
                                    case 2: {
                                      MORVEX_ASSIGN_OR_RETURN(item.identity, common::Bytes::deserialize(member));
                                      break;
                                    }
                                    default: {
                                      MORVEX_ASSIGN_OR_RETURN(item.value, common::read_optional_bytes(&member));
                                      break;
                                    }
                                  }
                                  return {};
                                }));
  return item;
}

Result<PromotedEntityItem, json::JsonReadError> PromotedEntityItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

void write_promoted_entities(json::JsonWriter& writer, const std::vector<PromotedEntityItem>& list) {
  writer.begin_array();
  for (const auto& item : list) item.serialize(writer);
  writer.end_array();
}

nlohmann::json promoted_entities_to_value_tree(const std::vector<PromotedEntityItem>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : list) array.push_back(item.to_value_tree());
  return array;
}

Result<std::vector<PromotedEntityItem>, json::JsonReadError> read_promoted_entities(const json::JsonContent& value,
                                                                                    json::ContentSource source) {
  return read_record_list<PromotedEntityItem>(
      value, [&](const json::JsonContent& item) { return PromotedEntityItem::deserialize(item, source); });
}

}  // namespace morvex::executor::types::kv_branch
