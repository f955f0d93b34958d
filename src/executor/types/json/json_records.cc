#include "executor/types/json/json_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

// Stored-row results: read as met, a repeated key refused.
template <class D>
constexpr auto as_stored(D description) {
  return description.read(cj::ReadOrder::as_met).repeats(cj::RepeatedFields::refused);
}

constexpr auto kJsonVersionedValue = as_stored(cj::describe<JsonVersionedValue>(
    "JsonVersionedValue", cj::field("value", &JsonVersionedValue::value),
    cj::field("version", &JsonVersionedValue::version), cj::field("timestamp", &JsonVersionedValue::timestamp),
    cj::field("document_version", &JsonVersionedValue::document_version)));

constexpr auto kMaybeJsonVersionedValue = as_stored(cj::describe<MaybeJsonVersionedValue>(
    "MaybeJsonVersionedValue", cj::field("found", &MaybeJsonVersionedValue::found),
    cj::field("value", &MaybeJsonVersionedValue::value, cj::may_end_array)));

constexpr auto kJsonHistoryItem = as_stored(cj::describe<JsonHistoryItem>(
    "JsonHistoryItem", cj::field("value", &JsonHistoryItem::value), cj::field("version", &JsonHistoryItem::version),
    cj::field("timestamp", &JsonHistoryItem::timestamp),
    cj::field("document_version", &JsonHistoryItem::document_version),
    cj::field("tombstone", &JsonHistoryItem::tombstone),
    cj::field("committed_at", &JsonHistoryItem::committed_at, cj::left_out | cj::may_end_array)));

constexpr auto kJsonBatchItemResult = as_stored(cj::describe<JsonBatchItemResult>(
    "JsonBatchItemResult", cj::field("document_version", &JsonBatchItemResult::document_version)));

constexpr auto kJsonBatchGetItemResult = as_stored(cj::describe<JsonBatchGetItemResult>(
    "JsonBatchGetItemResult", cj::field("found", &JsonBatchGetItemResult::found),
    cj::field("value", &JsonBatchGetItemResult::value), cj::field("version", &JsonBatchGetItemResult::version),
    cj::field("timestamp", &JsonBatchGetItemResult::timestamp),
    cj::field("document_version", &JsonBatchGetItemResult::document_version)));

constexpr auto kJsonSampleItem = as_stored(cj::describe<JsonSampleItem>(
    "JsonSampleItem", cj::field("key", &JsonSampleItem::key), cj::field("value", &JsonSampleItem::value),
    cj::field("version", &JsonSampleItem::version), cj::field("timestamp", &JsonSampleItem::timestamp),
    cj::field("document_version", &JsonSampleItem::document_version)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(JsonVersionedValue, kJsonVersionedValue)
MORVEX_RECORD_CODECS_WITH_TREE(MaybeJsonVersionedValue, kMaybeJsonVersionedValue)
MORVEX_RECORD_CODECS_WITH_TREE(JsonHistoryItem, kJsonHistoryItem)
MORVEX_RECORD_CODECS_WITH_TREE(JsonBatchItemResult, kJsonBatchItemResult)
MORVEX_RECORD_CODECS_WITH_TREE(JsonBatchGetItemResult, kJsonBatchGetItemResult)
MORVEX_RECORD_CODECS_WITH_TREE(JsonSampleItem, kJsonSampleItem)

Result<std::optional<std::vector<JsonHistoryItem>>, cj::JsonReadError> read_json_history_items(
    const cj::JsonContent& content, cj::ContentSource source) {
  return cj::OptionalKind<cj::ListKind<cj::NestedKind<JsonHistoryItem>>>::read(content, source);
}

Result<std::vector<JsonSampleItem>, cj::JsonReadError> read_json_sample_items(const cj::JsonContent& content,
                                                                              cj::ContentSource source) {
  return cj::ListKind<cj::NestedKind<JsonSampleItem>>::read(content, source);
}

}  // namespace morvex::executor::types::json
