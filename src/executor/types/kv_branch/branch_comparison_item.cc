#include "executor/types/kv_branch/branch_comparison_item.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/kv_branch/branch_record_reader.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 2> kEntityFields{{{"identity", true}, {"version", true}}};
constexpr std::array<json::FieldSpec, 5> kSpaceFields{
    {{"space", true}, {"capability", true}, {"added", true}, {"removed", true}, {"modified", true}}};
constexpr std::array<json::FieldSpec, 3> kComparisonFields{{{"branch_a", true}, {"branch_b", true}, {"spaces", true}}};

template <class T>
void write_list(json::JsonWriter& writer, const std::vector<T>& items) {
  writer.begin_array();
  for (const auto& item : items) item.serialize(writer);
  writer.end_array();
}

template <class T>
nlohmann::json list_tree(const std::vector<T>& items) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item : items) array.push_back(item.to_value_tree());
  return array;
}

template <class T>
Result<std::vector<T>, json::JsonReadError> read_list(const json::JsonContent& value, json::ContentSource source) {
  return read_record_list<T>(value, [&](const json::JsonContent& item) { return T::deserialize(item, source); });
}

}  // namespace

// --- ComparedEntityItem ---

void ComparedEntityItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("identity");
  identity.serialize(writer);
  writer.key("version");
  writer.unsigned_integer(version);
  writer.end_object();
}

nlohmann::json ComparedEntityItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["identity"] = identity.to_value_tree();
  object["version"] = version;
  return object;
}

Result<ComparedEntityItem, json::JsonReadError> ComparedEntityItem::deserialize(const json::JsonContent& value,
                                                                                json::ContentSource source) {
  ComparedEntityItem item;
  MORVEX_TRY(read_branch_record(value, kEntityFields, "ComparedEntityItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  if (field == 0) {
                                    MORVEX_ASSIGN_OR_RETURN(item.identity, common::Bytes::deserialize(member));
                                  } else {
                                    MORVEX_ASSIGN_OR_RETURN(item.version, json::read_u64(member));
                                  }
                                  return {};
                                }));
  return item;
}

Result<ComparedEntityItem, json::JsonReadError> ComparedEntityItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

// --- SpaceComparisonItem ---

void SpaceComparisonItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("space");
  writer.string(space);
  writer.key("capability");
  write_capability(writer, capability);
  writer.key("added");
  write_list(writer, added);
  writer.key("removed");
  write_list(writer, removed);
  writer.key("modified");
  write_list(writer, modified);
  writer.end_object();
}

nlohmann::json SpaceComparisonItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["space"] = space;
  object["capability"] = std::string(name(capability));
  object["added"] = list_tree(added);
  object["removed"] = list_tree(removed);
  object["modified"] = list_tree(modified);
  return object;
}

Result<SpaceComparisonItem, json::JsonReadError> SpaceComparisonItem::deserialize(const json::JsonContent& value,
                                                                                  json::ContentSource source) {
  SpaceComparisonItem item;
  MORVEX_TRY(read_branch_record(value, kSpaceFields, "SpaceComparisonItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  switch (field) {
                                    case 0: {
                                      MORVEX_ASSIGN_OR_RETURN(item.space, json::read_string(member));
                                      break;
                                    }
                                    case 1: {
                                      MORVEX_ASSIGN_OR_RETURN(item.capability, read_capability(member, source));
                                      break;
                                    }
                                    case 2: {
                                      MORVEX_ASSIGN_OR_RETURN(item.added, read_list<ComparedEntityItem>(member, source));
                                      break;
                                    }
                                    case 3: {
                                      MORVEX_ASSIGN_OR_RETURN(item.removed, read_list<ComparedEntityItem>(member, source));
                                      break;
                                    }
                                    default: {
                                      MORVEX_ASSIGN_OR_RETURN(item.modified,
                                                              read_list<ComparedEntityItem>(member, source));
                                      break;
                                    }
                                  }
                                  return {};
                                }));
  return item;
}

Result<SpaceComparisonItem, json::JsonReadError> SpaceComparisonItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

// --- BranchComparisonItem ---

void BranchComparisonItem::serialize(json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("branch_a");
  writer.string(branch_a);
  writer.key("branch_b");
  writer.string(branch_b);
  writer.key("spaces");
  write_list(writer, spaces);
  writer.end_object();
}

nlohmann::json BranchComparisonItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["branch_a"] = branch_a;
  object["branch_b"] = branch_b;
  object["spaces"] = list_tree(spaces);
  return object;
}

Result<BranchComparisonItem, json::JsonReadError> BranchComparisonItem::deserialize(const json::JsonContent& value,
                                                                                    json::ContentSource source) {
  BranchComparisonItem item;
  MORVEX_TRY(read_branch_record(value, kComparisonFields, "BranchComparisonItem", source,
                                [&](size_t field, const json::JsonContent& member) -> ReadResult {
                                  if (field == 0) {
                                    MORVEX_ASSIGN_OR_RETURN(item.branch_a, json::read_string(member));
                                  } else if (field == 1) {
                                    MORVEX_ASSIGN_OR_RETURN(item.branch_b, json::read_string(member));
                                  } else {
                                    MORVEX_ASSIGN_OR_RETURN(item.spaces, read_list<SpaceComparisonItem>(member, source));
                                  }
                                  return {};
                                }));
  return item;
}

Result<BranchComparisonItem, json::JsonReadError> BranchComparisonItem::deserialize(const nlohmann::json& tree) {
  return deserialize(json::from_value_tree(tree), json::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::kv_branch
