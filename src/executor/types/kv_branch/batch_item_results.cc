#include "executor/types/kv_branch/batch_item_results.h"

#include <nlohmann/json.hpp>

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// Result records: bound, every place of the array form present (null for
// none); a too-long array has its places read before the surplus is refused.
template <class D>
constexpr auto kv_batch_item_result(D description) {
  return description.long_array(json::LongArrays::values_first);
}

constexpr auto kBatchItemResult =
    kv_batch_item_result(json::describe<BatchItemResult>("BatchItemResult", json::field("key", &BatchItemResult::key)));

constexpr auto kBatchGetItemResult = kv_batch_item_result(json::describe<BatchGetItemResult>(
    "BatchGetItemResult", json::field("key", &BatchGetItemResult::key),
    json::field("found", &BatchGetItemResult::found), json::field("value", &BatchGetItemResult::value),
    json::field("version", &BatchGetItemResult::version), json::field("timestamp", &BatchGetItemResult::timestamp)));

constexpr auto kBatchExistsItemResult = kv_batch_item_result(
    json::describe<BatchExistsItemResult>("BatchExistsItemResult", json::field("key", &BatchExistsItemResult::key),
                                          json::field("exists", &BatchExistsItemResult::exists)));

}  // namespace

// The compact text comes from the header's write_json, in the same order.
MORVEX_RECORD_TREE_AND_READERS(BatchItemResult, kBatchItemResult)
MORVEX_RECORD_TREE_AND_READERS(BatchGetItemResult, kBatchGetItemResult)
MORVEX_RECORD_TREE_AND_READERS(BatchExistsItemResult, kBatchExistsItemResult)

}  // namespace morvex::executor::types::kv_branch
