#include "executor/types/kv_branch/history_result.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::types::kv_branch {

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
