#include "executor/types/kv_branch/batch_item_results.h"

#include <array>
#include <nlohmann/json.hpp>

#include "executor/types/common/record_elements.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

using Error = json::JsonReadError;
using common::tree_of;

constexpr std::array<json::FieldSpec, 1> kBatchItemResultsItemFields{{{"key", true}}};
constexpr std::array<json::FieldSpec, 5> kBatchItemResultsGetFields{
    {{"key", true}, {"found", true}, {"value", false}, {"version", false}, {"timestamp", false}}};
constexpr std::array<json::FieldSpec, 2> kBatchItemResultsExistsFields{{{"key", true}, {"exists", true}}};


Result<std::optional<uint64_t>, Error> optional_u64(const json::JsonContent* value) {
  if (value == nullptr) return std::optional<uint64_t>();
  MORVEX_ASSIGN_OR_RETURN(uint64_t number, json::read_u64(*value));
  return std::optional<uint64_t>(number);
}

}  // namespace

nlohmann::json BatchItemResult::to_value_tree() const { return tree_of(*this); }
nlohmann::json BatchGetItemResult::to_value_tree() const { return tree_of(*this); }
nlohmann::json BatchExistsItemResult::to_value_tree() const { return tree_of(*this); }

Result<BatchItemResult, Error> BatchItemResult::deserialize(const json::JsonContent& value,
                                                            json::ContentSource source) {
  return common::read_result_record<BatchItemResult>(
      value, kBatchItemResultsItemFields, "BatchItemResult", source, [](const json::BoundFields& fields) -> Result<BatchItemResult, Error> {
        BatchItemResult record;
        MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[0]));
        return record;
      });
}

Result<BatchGetItemResult, Error> BatchGetItemResult::deserialize(const json::JsonContent& value,
                                                                  json::ContentSource source) {
  return common::read_result_record<BatchGetItemResult>(
      value, kBatchItemResultsGetFields, "BatchGetItemResult", source,
      [](const json::BoundFields& fields) -> Result<BatchGetItemResult, Error> {
        BatchGetItemResult record;
        MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[0]));
        MORVEX_ASSIGN_OR_RETURN(record.found, json::read_bool(*fields[1]));
        MORVEX_ASSIGN_OR_RETURN(record.value, common::read_optional_bytes(fields[2]));
        MORVEX_ASSIGN_OR_RETURN(record.version, optional_u64(fields[3]));
        MORVEX_ASSIGN_OR_RETURN(record.timestamp, optional_u64(fields[4]));
        return record;
      });
}

Result<BatchExistsItemResult, Error> BatchExistsItemResult::deserialize(const json::JsonContent& value,
                                                                        json::ContentSource source) {
  return common::read_result_record<BatchExistsItemResult>(
      value, kBatchItemResultsExistsFields, "BatchExistsItemResult", source,
      [](const json::BoundFields& fields) -> Result<BatchExistsItemResult, Error> {
        BatchExistsItemResult record;
        MORVEX_ASSIGN_OR_RETURN(record.key, common::Bytes::deserialize(*fields[0]));
        MORVEX_ASSIGN_OR_RETURN(record.exists, json::read_bool(*fields[1]));
        return record;
      });
}

Result<BatchItemResult, Error> BatchItemResult::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}
Result<BatchGetItemResult, Error> BatchGetItemResult::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}
Result<BatchExistsItemResult, Error> BatchExistsItemResult::deserialize(const nlohmann::json& value) {
  return deserialize(json::from_value_tree(value), json::ContentSource::value_tree);
}

}  // namespace morvex::executor::types::kv_branch
