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

}  // namespace

bool operator==(const JsonValue& a, const JsonValue& b) {
  static const nlohmann::json null_value;
  return (a ? *a : null_value) == (b ? *b : null_value);
}

MORVEX_INPUT_RECORD_CODECS(BatchEventEntry, kBatchEventEntry)

MORVEX_DESCRIBED_COMMAND_AS(EventAppend, "event_append",
                            json::as_met_body(json::describe<R>(kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                                                MORVEX_FIELD(event_type),
                                                                json::field<PayloadKind>("payload", &R::payload))))
MORVEX_DESCRIBED_COMMAND_AS(EventBatchAppend, "event_batch_append",
                            json::as_met_body(json::describe<R>(
                                kName, MORVEX_OPTIONAL(branch), MORVEX_OPTIONAL(space),
                                json::field<json::ListKind<json::DescribedKind<kBatchEventEntry>>>("entries",
                                                                                                   &R::entries))))

}  // namespace morvex::executor::types::event
