#include "executor/types/event/event_records.h"

#include "core/json/record_codec.h"
#include "executor/types/event/event_payload_kind.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

template <class D>
constexpr auto stored(D description) {
  return description.repeats(json::RepeatedFields::refused);
}

constexpr auto kEventData = stored(json::describe<EventData>(
    "EventData", json::field("sequence", &EventData::sequence), json::field("event_type", &EventData::event_type),
    json::field<PayloadKind>("payload", &EventData::payload), json::field("timestamp", &EventData::timestamp),
    json::field("previous_hash", &EventData::previous_hash), json::field("hash", &EventData::hash)));

constexpr auto kEventVersionedData = stored(json::describe<EventVersionedData>(
    "EventVersionedData", json::field("event", &EventVersionedData::event),
    json::field("version", &EventVersionedData::version), json::field("timestamp", &EventVersionedData::timestamp)));

constexpr auto kEventBatchAppendItemResult = stored(json::describe<EventBatchAppendItemResult>(
    "EventBatchAppendItemResult", json::field("sequence", &EventBatchAppendItemResult::sequence),
    json::field("event_type", &EventBatchAppendItemResult::event_type)));

constexpr auto kEventChainVerification = stored(json::describe<EventChainVerification>(
    "EventChainVerification", json::field("valid", &EventChainVerification::valid, json::no_rule, "is_valid"),
    json::field("length", &EventChainVerification::length),
    json::field("first_invalid", &EventChainVerification::first_invalid),
    json::field("error", &EventChainVerification::error)));

}  // namespace

MORVEX_RECORD_CODECS_WITH_TREE(EventData, kEventData)
MORVEX_RECORD_CODECS_WITH_TREE(EventVersionedData, kEventVersionedData)
MORVEX_RECORD_CODECS_WITH_TREE(EventBatchAppendItemResult, kEventBatchAppendItemResult)
MORVEX_RECORD_CODECS_WITH_TREE(EventChainVerification, kEventChainVerification)

}  // namespace morvex::executor::types::event
