#include "executor/types/event/event_append_commands.h"

#include "core/json/record_codec.h"
#include "executor/types/event/event_payload_kind.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

// A batch entry never holds the same key twice: a row we would store from
// it has one value per field.
constexpr auto kBatchEventEntry =
    json::describe<BatchEventEntry>("BatchEventEntry", json::field("event_type", &BatchEventEntry::event_type),
                                    json::field<PayloadKind>("payload", &BatchEventEntry::payload))
        .repeats(json::RepeatedFields::refused);

constexpr auto kEventAppend = json::as_met_body(json::describe<EventAppend>(
    "variant Command::EventAppend", json::field("branch", &EventAppend::branch, json::optional_member),
    json::field("space", &EventAppend::space, json::optional_member),
    json::field("event_type", &EventAppend::event_type), json::field<PayloadKind>("payload", &EventAppend::payload)));

constexpr auto kEventBatchAppend = json::as_met_body(json::describe<EventBatchAppend>(
    "variant Command::EventBatchAppend", json::field("branch", &EventBatchAppend::branch, json::optional_member),
    json::field("space", &EventBatchAppend::space, json::optional_member),
    json::field<json::ListKind<json::DescribedKind<kBatchEventEntry>>>("entries", &EventBatchAppend::entries)));

}  // namespace

bool operator==(const JsonValue& a, const JsonValue& b) {
  static const nlohmann::json null_value;
  return (a ? *a : null_value) == (b ? *b : null_value);
}

MORVEX_INPUT_RECORD_CODECS(BatchEventEntry, kBatchEventEntry)

MORVEX_COMMAND_CODECS(EventAppend, kEventAppend, "event_append")
MORVEX_COMMAND_CODECS(EventBatchAppend, kEventBatchAppend, "event_batch_append")

}  // namespace morvex::executor::types::event
