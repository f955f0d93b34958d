/*
 * Unwraps the engine's event values into the plain strings and integers that commands answer with.
 * The list converter runs the single-record one on each element, so gets, lists and ranges show an
 * event alike.
 */
#include "executor/event/event_convert.h"

#include "core/hex.h"
#include "executor/handler/kv_json_convert.h"

namespace morvex::executor::executor {

namespace event = engine::data::event;

std::string hash_hex(const event::EventHash& hash) { return core::hex_bytes(hash); }

types::event::EventVersionedData event_versioned_data(const event::EventVersionedRecord& record) {
  types::event::EventVersionedData out;
  out.event.sequence = record.event.sequence;
  out.event.event_type = record.event.event_type.as_str();
  out.event.payload = record.event.payload.shared_value();
  out.event.timestamp = record.event.timestamp;
  out.event.previous_hash = hash_hex(record.event.previous_hash);
  out.event.hash = hash_hex(record.event.hash);
  // Version and timestamp here come from the record around the event; out.timestamp is a separate
  // value from out.event.timestamp.
  out.version = record.version.get();
  out.timestamp = record.timestamp.get();
  return out;
}

std::vector<types::event::EventVersionedData> event_records(const std::vector<event::EventVersionedRecord>& records) {
  std::vector<types::event::EventVersionedData> out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(event_versioned_data(record));
  return out;
}

output::EventAppendResult event_append_result(const event::EventAppendOutcome& outcome) {
  using types::common::MutationEffect;
  using types::common::MutationEffectKind;
  // The effect is fixed because an outcome exists only once the append succeeded, and it added one
  // event. Applied batch items carry the same four values, so change both together.
  return output::EventAppendResult{outcome.sequence, outcome.event_type.as_str(),
                                   MutationEffect{true, MutationEffectKind::created, false, 1},
                                   commit_receipt(outcome.commit)};
}

types::event::EventChainVerification event_chain_verification(const event::EventChainVerificationOutcome& outcome) {
  // A chain found invalid is still an ordinary answer, told by these fields.
  return types::event::EventChainVerification{outcome.valid, outcome.length, outcome.first_invalid, outcome.error};
}

}  // namespace morvex::executor::executor
