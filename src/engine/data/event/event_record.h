// The two stored row values of an event log, each one format byte then one
// compact JSON object (members in this order; hashes as arrays of 32 byte
// values, not hex):
//
//   event row     0x01 {"sequence":u64,"event_type":str,"payload":{...},
//                       "timestamp":u64,"previous_hash":[32],"hash":[32]}
//   metadata row  0x01 {"next_sequence":u64,"head_hash":[32],"hash_version":u8,
//                       "summaries":{"<type>":{"count":u64,"first_sequence":u64,
//                       "last_sequence":u64,"first_timestamp":u64,"last_timestamp":u64},...}}
//
// Readers require every member, refuse a repeated one, skip unknown ones,
// also take the members as an array in this order, and allow only white space
// after the value; a repeated type key in `summaries` keeps the later value.
// A stored event is checked against its row key's sequence and its own hash,
// so a changed row is refused as data loss, never served. Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/data/event/event_types.h"

namespace morvex::engine::data::event {

inline constexpr uint8_t kEventRowFormatVersion = 0x01;

EngineResult<std::vector<uint8_t>> encode_event_record(const EventRecordEnvelope& event);
// `expected_sequence` is the one the row key holds.
EngineResult<EventRecordEnvelope> decode_event_record(uint64_t expected_sequence, std::span<const uint8_t> bytes);

EngineResult<std::vector<uint8_t>> encode_event_metadata(const EventLogMetadata& metadata);
EngineResult<EventLogMetadata> decode_event_metadata(std::span<const uint8_t> bytes);
// Whether the metadata decoder would accept this metadata (its hash version
// and per-type bounds), so that it may stand in for reading its row.
bool event_metadata_is_sound(const EventLogMetadata& metadata);

}  // namespace morvex::engine::data::event
