#include "executor/types/kv_branch/history_result.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

// "value" may be left out of an object; in an array it holds the first place
// (null for a deletion), so only "committed_at" can be left off the end.
MORVEX_DESCRIBED_RECORD(HistoryItem, MORVEX_FIELD(value), MORVEX_FIELD(tombstone), MORVEX_FIELD(version),
                        MORVEX_FIELD(timestamp), MORVEX_FIELD(committed_at, json::left_out | json::may_end_array))
MORVEX_DESCRIBED_RECORD(HistoryResult, MORVEX_FIELD(items))

}  // namespace morvex::executor::types::kv_branch
