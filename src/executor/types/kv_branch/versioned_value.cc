#include "executor/types/kv_branch/versioned_value.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

constexpr std::array<json::FieldSpec, 3> kVersionedValueFields{{{"value", true}, {"version", true}, {"timestamp", true}}};

}  // namespace

Result<VersionedValue, json::JsonReadError> VersionedValue::deserialize(const json::JsonContent& value,
                                                                        json::ContentSource source) {
  VersionedValue record;
  MORVEX_TRY(common::read_result_values(
      value, kVersionedValueFields, "VersionedValue", source,
      [&](size_t field, const json::JsonContent* member) -> Result<void, json::JsonReadError> {
        switch (field) {
          case 0: {
            MORVEX_ASSIGN_OR_RETURN(record.value, common::Bytes::deserialize(*member));
            return {};
          }
          case 1: {
            MORVEX_ASSIGN_OR_RETURN(record.version, json::read_u64(*member));
            return {};
          }
          default: {
            MORVEX_ASSIGN_OR_RETURN(record.timestamp, json::read_u64(*member));
            return {};
          }
        }
      }));
  return record;
}

Result<VersionedValue, json::JsonReadError> VersionedValue::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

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
