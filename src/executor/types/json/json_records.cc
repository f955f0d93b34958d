/*
 * Describes the result records of the JSON-document commands for both writing and reading. The
 * records pass through as_stored, which gives them common reading rules, while flags on single
 * fields decide what may be missing. The two list readers at the end build on the same record
 * descriptions.
 */
#include "executor/types/json/json_records.h"

#include "core/json/record_codec.h"

namespace morvex::executor::types::json {

namespace cj = core::json;

namespace {

// Stored-row results: read as met, a repeated key refused.
template <class D>
constexpr auto as_stored(D description) {
  // A repeated key such as {"found":true,"found":false} fails the read; the later value does not
  // win.
  return description.read(cj::ReadOrder::as_met).repeats(cj::RepeatedFields::refused);
}

}  // namespace

// may_end_array sits on last fields only, so leaving one off shifts no other place: [false] reads
// as a miss with no value. For JsonHistoryItem, left_out also drops the `committed_at` key on
// writing, whereas an absent `value` or `document_version` is still written as null.
MORVEX_DESCRIBED_RECORD_AS(JsonVersionedValue,
                           as_stored(cj::describe<R>(kName, MORVEX_FIELD(value), MORVEX_FIELD(version),
                                                     MORVEX_FIELD(timestamp), MORVEX_FIELD(document_version))))
MORVEX_DESCRIBED_RECORD_AS(MaybeJsonVersionedValue, as_stored(cj::describe<R>(kName, MORVEX_FIELD(found),
                                                                              MORVEX_FIELD(value, cj::may_end_array))))
MORVEX_DESCRIBED_RECORD_AS(JsonHistoryItem,
                           as_stored(cj::describe<R>(kName, MORVEX_FIELD(value), MORVEX_FIELD(version),
                                                     MORVEX_FIELD(timestamp), MORVEX_FIELD(document_version),
                                                     MORVEX_FIELD(tombstone),
                                                     MORVEX_FIELD(committed_at, cj::left_out | cj::may_end_array))))
MORVEX_DESCRIBED_RECORD_AS(JsonBatchItemResult, as_stored(cj::describe<R>(kName, MORVEX_FIELD(document_version))))
MORVEX_DESCRIBED_RECORD_AS(JsonBatchGetItemResult,
                           as_stored(cj::describe<R>(kName, MORVEX_FIELD(found), MORVEX_FIELD(value),
                                                     MORVEX_FIELD(version), MORVEX_FIELD(timestamp),
                                                     MORVEX_FIELD(document_version))))
MORVEX_DESCRIBED_RECORD_AS(JsonSampleItem, as_stored(cj::describe<R>(kName, MORVEX_FIELD(key), MORVEX_FIELD(value),
                                                                     MORVEX_FIELD(version), MORVEX_FIELD(timestamp),
                                                                     MORVEX_FIELD(document_version))))
Result<std::optional<std::vector<JsonHistoryItem>>, cj::JsonReadError> read_json_history_items(
    const cj::JsonContent& content, cj::ContentSource source) {
  // Null gives an empty optional, while [] gives a present, empty list; callers can tell the two
  // apart.
  return cj::OptionalKind<cj::ListKind<cj::NestedKind<JsonHistoryItem>>>::read(content, source);
}

// The result type has no "none" state, so unlike the history reader this one wraps no optional
// around the list.
Result<std::vector<JsonSampleItem>, cj::JsonReadError> read_json_sample_items(const cj::JsonContent& content,
                                                                              cj::ContentSource source) {
  return cj::ListKind<cj::NestedKind<JsonSampleItem>>::read(content, source);
}

}  // namespace morvex::executor::types::json
