#include "executor/types/kv_branch/versioned_value.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::types::kv_branch {

void VersionedValue::serialize(core::json::JsonWriter& writer) const {
  writer.begin_object();
  writer.key("value");
  value.serialize(writer);
  writer.key("version");
  writer.unsigned_integer(version);
  writer.key("timestamp");
  writer.unsigned_integer(timestamp);
  writer.end_object();
}

nlohmann::json VersionedValue::to_value_tree() const {
  nlohmann::json object = nlohmann::json::object();
  object["value"] = value.to_value_tree();
  object["version"] = version;
  object["timestamp"] = timestamp;
  return object;
}

}  // namespace morvex::executor::types::kv_branch
