/*
 * Maps the batch mode and batch status to their JSON names and back, with the same name arrays
 * used in both directions.
 */
#include "executor/types/common/batch_result.h"

namespace morvex::executor::types::common {

namespace json = core::json;

namespace {

// Order follows the enumerators, because a position is cast straight to BatchMode: "itemwise" is
// found at 1, which is BatchMode::itemwise.
constexpr std::array<std::string_view, 2> kModeNames = {"atomic", "itemwise"};
constexpr std::array<std::string_view, 3> kBatchResultStatusNames = {"ok", "partial", "error"};

}  // namespace

std::string_view name(BatchMode mode) { return kModeNames[static_cast<size_t>(mode)]; }
std::string_view name(BatchStatus status) { return kBatchResultStatusNames[static_cast<size_t>(status)]; }

Result<BatchMode, json::JsonReadError> read_batch_mode(const json::JsonContent& value, json::ContentSource source) {
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kModeNames, source));
  return static_cast<BatchMode>(index);
}

Result<BatchStatus, json::JsonReadError> read_batch_status(const json::JsonContent& value,
                                                           json::ContentSource source) {
  // A text outside the names leaves here with the reader's error, so the cast below sees a
  // position in the array.
  MORVEX_ASSIGN_OR_RETURN(size_t index, json::read_unit_variant(value, kBatchResultStatusNames, source));
  return static_cast<BatchStatus>(index);
}

}  // namespace morvex::executor::types::common
