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

}  // namespace

MORVEX_DESCRIBED_RECORD_AS(BatchItemResult, kv_batch_item_result(json::describe<R>(kName, MORVEX_FIELD(key))))
MORVEX_DESCRIBED_RECORD_AS(BatchGetItemResult,
                           kv_batch_item_result(json::describe<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(found),
                                                                  MORVEX_FIELD(value), MORVEX_FIELD(version),
                                                                  MORVEX_FIELD(timestamp))))
MORVEX_DESCRIBED_RECORD_AS(BatchExistsItemResult,
                           kv_batch_item_result(json::describe<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(exists))))

}  // namespace morvex::executor::types::kv_branch
