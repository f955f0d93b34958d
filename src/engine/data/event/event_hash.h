// The event hash that chains a log: SHA-256 over one event framed as
//
//   sequence:u64le  type_len:u32le  type  timestamp:u64le
//   payload_len:u32le  payload (compact JSON, keys in byte order)  previous_hash[32]
//
// with nothing between the parts and no version byte (this framing is hash
// version 1). The integers are little-endian, unlike the big-endian sequence
// in row keys. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/data/event/event_types.h"

namespace morvex::engine::data::event {

inline constexpr uint8_t kEventHashVersion = 1;

// The exact bytes the hash is taken over (for tests and tools; the hash
// itself feeds the parts without building this).
EngineResult<std::string> event_hash_input(uint64_t sequence, const EventType& type, const EventPayload& payload,
                                           uint64_t timestamp, const EventHash& previous_hash);

EngineResult<EventHash> compute_event_hash(uint64_t sequence, const EventType& type, const EventPayload& payload,
                                           uint64_t timestamp, const EventHash& previous_hash);

}  // namespace morvex::engine::data::event
