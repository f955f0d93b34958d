#include "executor/types/common/batch_item.h"

#include <nlohmann/json.hpp>

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 3> kBatchItemStatusNames = {"ok", "miss", "error"};

constexpr std::array<json::FieldSpec, 1> kPresenceFields{{{"exists", true}}};

}  // namespace

std::string_view name(BatchItemStatus status) { return kBatchItemStatusNames[static_cast<size_t>(status)]; }

Result<BatchItemStatus, json::JsonReadError> read_batch_item_status(const json::JsonContent& value,
                                                                    json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kBatchItemStatusNames, source));
  return static_cast<BatchItemStatus>(index);
}

nlohmann::json BatchExistsPresence::to_value_tree() const {
  json::JsonTreeWriter writer;
  write_json(writer);
  return writer.take();
}

Result<BatchExistsPresence, json::JsonReadError> BatchExistsPresence::deserialize(const json::JsonContent& value,
                                                                                  json::ContentSource source) {
  return read_result_record<BatchExistsPresence>(
      value, kPresenceFields, "BatchExistsPresence", source,
      [](const json::BoundFields& fields) -> Result<BatchExistsPresence, json::JsonReadError> {
        BatchExistsPresence presence;
        MORVEX_ASSIGN_OR_RETURN(presence.exists, json::read_bool(*fields[0]));
        return presence;
      });
}

Result<BatchExistsPresence, json::JsonReadError> BatchExistsPresence::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::common
