#include "executor/types/kv_branch/history_result.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::kv_branch {

namespace json = core::json;

namespace {

// "value" may be left out of an object; in an array it holds the first place
// (null for a deletion), so only "committed_at" can be left off the end.
constexpr auto kHistoryItem = json::describe<HistoryItem>(
    "HistoryItem", json::field("value", &HistoryItem::value), json::field("tombstone", &HistoryItem::tombstone),
    json::field("version", &HistoryItem::version), json::field("timestamp", &HistoryItem::timestamp),
    json::field("committed_at", &HistoryItem::committed_at, json::left_out | json::may_end_array));

constexpr auto kHistoryResult =
    json::describe<HistoryResult>("HistoryResult", json::field("items", &HistoryResult::items));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(HistoryItem, kHistoryItem)
MORVEX_RECORD_CODECS_WITH_TREE(HistoryResult, kHistoryResult)

}  // namespace morvex::executor::types::kv_branch
