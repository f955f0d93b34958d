/*
 * Describes how the event answers map to JSON. Each description passes through one helper that
 * sets the rule for repeated fields, and the versioned record nests a whole EventData under
 * `event`.
 */
#include "executor/types/event/event_records.h"

#include "core/json/record_codec.h"
#include "executor/types/event/event_payload_kind.h"

namespace morvex::executor::types::event {

namespace json = core::json;

namespace {

// Every record below must go through this, otherwise it would miss the refusal of a repeated
// field.
template <class D>
constexpr auto stored(D description) {
  return description.repeats(json::RepeatedFields::refused);
}

}  // namespace

// The payload names its kind explicitly because PayloadKind keeps it as a value tree and never
// reports it absent: an event holding no payload is written with `"payload":null` rather than
// without the key. Inserting or moving a field shifts the positions of the array form.
MORVEX_DESCRIBED_RECORD_AS(EventData, stored(json::describe<R>(kName, MORVEX_FIELD(sequence), MORVEX_FIELD(event_type),
                                                               json::field<PayloadKind>("payload", &R::payload),
                                                               MORVEX_FIELD(timestamp), MORVEX_FIELD(previous_hash),
                                                               MORVEX_FIELD(hash))))
MORVEX_DESCRIBED_RECORD_AS(EventVersionedData,
                           stored(json::describe<R>(kName, MORVEX_FIELD(event), MORVEX_FIELD(version),
                                                    MORVEX_FIELD(timestamp))))
MORVEX_DESCRIBED_RECORD_AS(EventBatchAppendItemResult,
                           stored(json::describe<R>(kName, MORVEX_FIELD(sequence), MORVEX_FIELD(event_type))))
MORVEX_DESCRIBED_RECORD_AS(EventChainVerification,
                           stored(json::describe<R>(kName, MORVEX_FIELD(valid, json::no_rule, "is_valid"),
                                                    MORVEX_FIELD(length), MORVEX_FIELD(first_invalid),
                                                    MORVEX_FIELD(error))))

}  // namespace morvex::executor::types::event
