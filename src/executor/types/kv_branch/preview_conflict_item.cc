#include "executor/types/kv_branch/preview_conflict_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/kv_branch/branch_record_reader.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 3> kKinds = {"value_divergence", "modify_delete_divergence",
                                                    "incompatible_collection"};
constexpr std::array<std::string_view, 2> kResults = {"refused", "source_wins"};
constexpr std::array<json::FieldSpec, 7> kPreviewConflictFields{{{"capability", true},
                                                  {"space", true},
                                                  {"identity", true},
                                                  {"source_value", false},
                                                  {"target_value", false},
                                                  {"kind", true},
                                                  {"strategy_result", true}}};

}  // namespace

std::string_view name(ConflictKind kind) { return kKinds[static_cast<size_t>(kind)]; }
std::string_view name(ConflictStrategyResult result) { return kResults[static_cast<size_t>(result)]; }

void PreviewConflictItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("capability");
  write_capability(writer, capability);
  writer.key("space");
  writer.string(space);
  writer.key("identity");
  identity.serialize(writer);
  if (source_value) {
    writer.key("source_value");
    source_value->serialize(writer);
  }
  if (target_value) {
    writer.key("target_value");
    target_value->serialize(writer);
  }
  writer.key("kind");
  writer.string(name(kind));
  writer.key("strategy_result");
  writer.string(name(strategy_result));
  writer.end_object();
}

nlohmann::json PreviewConflictItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["capability"] = std::string(name(capability));
  object["space"] = space;
  object["identity"] = identity.to_value_tree();
  if (source_value) object["source_value"] = source_value->to_value_tree();
  if (target_value) object["target_value"] = target_value->to_value_tree();
  object["kind"] = std::string(name(kind));
  object["strategy_result"] = std::string(name(strategy_result));
  return object;
}

Result<PreviewConflictItem, json::JsonReadError> PreviewConflictItem::deserialize(const json::JsonContent& value,
                                                                                  json::ContentSource source) {
  PreviewConflictItem item;
  MORVEX_TRY(read_branch_record(value, kPreviewConflictFields, "PreviewConflictItem", source,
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
                                    case 3: {
                                      MORVEX_ASSIGN_OR_RETURN(item.source_value, common::read_optional_bytes(&member));
                                      break;
                                    }
                                    case 4: {
                                      MORVEX_ASSIGN_OR_RETURN(item.target_value, common::read_optional_bytes(&member));
                                      break;
                                    }
                                    case 5: {
                                      MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(member, kKinds, source));
                                      item.kind = static_cast<ConflictKind>(index);
                                      break;
                                    }
                                    default: {
                                      MORVEX_ASSIGN_OR_RETURN(size_t index,
                                                              json::read_unit_variant(member, kResults, source));
                                      item.strategy_result = static_cast<ConflictStrategyResult>(index);
                                      break;
                                    }
                                  }
                                  return {};
                                }));
  return item;
}

Result<PreviewConflictItem, json::JsonReadError> PreviewConflictItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

void write_conflicts(json::JsonWriter& writer, const std::vector<PreviewConflictItem>& list) {
  writer.begin_array();
  for (const auto& item : list) item.serialize(writer);
  writer.end_array();
}

nlohmann::json conflicts_to_value_tree(const std::vector<PreviewConflictItem>& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : list) array.push_back(item.to_value_tree());
  return array;
}

Result<std::vector<PreviewConflictItem>, json::JsonReadError> read_conflicts(const json::JsonContent& value,
                                                                             json::ContentSource source) {
  return read_record_list<PreviewConflictItem>(
      value, [&](const json::JsonContent& item) { return PreviewConflictItem::deserialize(item, source); });
}

}  // namespace morvex::executor::types::kv_branch
