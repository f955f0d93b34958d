#include "executor/types/kv_branch/batch_item_results.h"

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

MORVEX_RECORD_CODECS_WITH_TREE(BatchItemResult, kBatchItemResult)
MORVEX_RECORD_CODECS_WITH_TREE(BatchGetItemResult, kBatchGetItemResult)
MORVEX_RECORD_CODECS_WITH_TREE(BatchExistsItemResult, kBatchExistsItemResult)

}  // namespace morvex::executor::types::kv_branch
