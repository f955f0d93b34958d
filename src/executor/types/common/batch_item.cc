#include "executor/types/common/batch_item.h"

#include <nlohmann/json.hpp>

#include "core/json/record_codec.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

constexpr std::array<std::string_view, 3> kBatchItemStatusNames = {"ok", "miss", "error"};

constexpr auto kBatchExistsPresence =
    json::describe<BatchExistsPresence>("BatchExistsPresence", json::field("exists", &BatchExistsPresence::exists))
        .long_array(json::LongArrays::values_first);

}  // namespace

std::string_view name(BatchItemStatus status) { return kBatchItemStatusNames[static_cast<size_t>(status)]; }

Result<BatchItemStatus, json::JsonReadError> read_batch_item_status(const json::JsonContent& value,
                                                                    json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kBatchItemStatusNames, source));
  return static_cast<BatchItemStatus>(index);
}

// The compact text comes from the header's write_json, in the same order.
MORVEX_RECORD_TREE_AND_READERS(BatchExistsPresence, kBatchExistsPresence)

}  // namespace morvex::executor::types::common
