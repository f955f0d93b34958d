#include "executor/types/event/event_records.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "core/json/record_codec.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

// The payload is held as the value tree it was appended as; null when none.
struct PayloadKind {
  static Result<JsonValue, json::JsonReadError> read(const json::JsonContent& value, json::ContentSource) {
    return JsonValue(std::make_shared<const nlohmann::json>(json::to_value_tree(value)));
  }
  template <class W>
  static void write(W& writer, const JsonValue& payload) {
    if (payload) {
      writer.value_tree(*payload);
    } else {
      writer.null();
    }
  }
  static nlohmann::json tree(const JsonValue& payload) { return payload ? *payload : nlohmann::json(); }
  static bool absent(const JsonValue&) { return false; }
  static JsonValue sample(uint64_t seed) {
    return std::make_shared<const nlohmann::json>(nlohmann::json{{"n", seed}});
  }
};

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
