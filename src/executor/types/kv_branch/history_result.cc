#include "executor/types/kv_branch/history_result.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/json/json_messages.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// "value" may be left out of an object; in an array it holds the first place
// (null for a deletion), so only "committed_at" can be left off the end.
constexpr std::array<json::FieldSpec, 5> kHistoryItemFields{{
    {"value", false}, {"tombstone", true}, {"version", true}, {"timestamp", true}, {"committed_at", false}}};
constexpr std::array<json::FieldSpec, 1> kResultFields{{{"items", true}}};

}  // namespace

Result<HistoryItem, json::JsonReadError> HistoryItem::deserialize(const json::JsonContent& value,
                                                                  json::ContentSource source) {
  // The binder lets an optional field go unfilled at the end of an array;
  // "value" is optional only by key, so an empty array lacks it.
  if (value.kind == json::JsonContent::Kind::sequence && value.items.empty())
    return std::unexpected(json::JsonReadError(json::invalid_length_message(0, "struct HistoryItem with 5 elements")));
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields, json::bind_record_fields(value, kHistoryItemFields, "HistoryItem", source));
  HistoryItem item;
  MORVEX_ASSIGN_OR_RETURN(item.value, common::read_optional_bytes(fields[0]));
  MORVEX_ASSIGN_OR_RETURN(item.tombstone, json::read_bool(*fields[1]));
  MORVEX_ASSIGN_OR_RETURN(item.version, json::read_u64(*fields[2]));
  MORVEX_ASSIGN_OR_RETURN(item.timestamp, json::read_u64(*fields[3]));
  if (fields[4] != nullptr) {
    MORVEX_ASSIGN_OR_RETURN(uint64_t committed_at, json::read_u64(*fields[4]));
    item.committed_at = committed_at;
  }
  return item;
}

Result<HistoryResult, json::JsonReadError> HistoryResult::deserialize(const json::JsonContent& value,
                                                                      json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(json::BoundFields fields,
                          json::bind_record_fields(value, kResultFields, "HistoryResult", source));
  const json::JsonContent& items = *fields[0];
  if (items.kind != json::JsonContent::Kind::sequence) {
    return std::unexpected(json::JsonReadError(json::invalid_type_message(json::describe(items), "a sequence")));
  }
  HistoryResult result;
  result.items.reserve(items.items.size());
  for (const auto& element : items.items) {
    MORVEX_ASSIGN_OR_RETURN(HistoryItem item, HistoryItem::deserialize(element, source));
    result.items.push_back(std::move(item));
  }
  return result;
}

Result<HistoryResult, json::JsonReadError> HistoryResult::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

void HistoryItem::serialize(core::json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("value");
  common::write_optional_bytes(writer, value);
  writer.key("tombstone");
  writer.boolean(tombstone);
  writer.key("version");
  writer.unsigned_integer(version);
  writer.key("timestamp");
  writer.unsigned_integer(timestamp);
  if (committed_at) {
    writer.key("committed_at");
    writer.unsigned_integer(*committed_at);
  }
  writer.end_object();
}

nlohmann::json HistoryItem::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["value"] = common::optional_bytes_to_value_tree(value);
  object["tombstone"] = tombstone;
  object["version"] = version;
  object["timestamp"] = timestamp;
  if (committed_at) object["committed_at"] = *committed_at;
  return object;
}

void HistoryResult::serialize(core::json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("items");
  writer.begin_array();
  for (const auto& item : items) item.serialize(writer);
  writer.end_array();
  writer.end_object();
}

nlohmann::json HistoryResult::to_value_tree() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : items) list.push_back(item.to_value_tree());
  nlohmann::json object = nlohmann::json::object();
  object["items"] = std::move(list);
  return object;
}

}  // namespace morvex::executor::types::kv_branch
