#include "engine/data/event/event_hash.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/sha256.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::event {

namespace {

// OpenSSL cannot fail on our input, only when it cannot set up its digest;
// that is an internal failure, reported rather than aborting.
EngineError hash_failure(const core::Sha256Error& error) {
  return EngineError::build(engine_codes::kInternalEventHash, "event hash cannot be computed: " + error.to_string());
}

// Writes `value` as sizeof(Int) little-endian bytes at `at`; returns their end.
template <class Int>
uint8_t* put_le(uint8_t* at, Int value) {
  for (size_t i = 0; i < sizeof(Int); ++i) *at++ = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
  return at;
}

// Sink that either collects the framed bytes or hashes them; it returns
// EngineResult<void>.
template <class Sink>
EngineResult<void> frame_event(Sink& sink, uint64_t sequence, const EventType& type, const EventPayload& payload,
                               uint64_t timestamp, const EventHash& previous_hash) {
  const std::string& type_text = type.as_str();
  if (type_text.size() > UINT32_MAX)
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentEventType, "event type is too long to hash"));
  const std::string& payload_text = payload.compact_text();
  if (payload_text.size() > UINT32_MAX) {
    return std::unexpected(
        EngineError::build(engine_codes::kInvalidArgumentEventPayload, "event payload is too large to hash"));
  }
  // A number and a length before each text, written in place.
  std::array<uint8_t, 12> head;
  put_le<uint32_t>(put_le<uint64_t>(head.data(), sequence), static_cast<uint32_t>(type_text.size()));
  MORVEX_TRY(sink(std::span<const uint8_t>(head)));
  MORVEX_TRY(sink(type_text));
  put_le<uint32_t>(put_le<uint64_t>(head.data(), timestamp), static_cast<uint32_t>(payload_text.size()));
  MORVEX_TRY(sink(std::span<const uint8_t>(head)));
  MORVEX_TRY(sink(payload_text));
  MORVEX_TRY(sink(std::span<const uint8_t>(previous_hash)));
  return {};
}

}  // namespace

EngineResult<std::string> event_hash_input(uint64_t sequence, const EventType& type, const EventPayload& payload,
                                           uint64_t timestamp, const EventHash& previous_hash) {
  std::string out;
  auto sink = [&out](const auto& part) -> EngineResult<void> {
    out.append(reinterpret_cast<const char*>(part.data()), part.size());
    return {};
  };
  MORVEX_TRY(frame_event(sink, sequence, type, payload, timestamp, previous_hash));
  return out;
}

EngineResult<EventHash> compute_event_hash(uint64_t sequence, const EventType& type, const EventPayload& payload,
                                           uint64_t timestamp, const EventHash& previous_hash) {
  auto hasher = core::Sha256Hasher::create();
  if (!hasher) return std::unexpected(hash_failure(hasher.error()));
  auto update = [&hasher](const auto& part) -> EngineResult<void> {
    auto updated = hasher->update(part);
    if (!updated) return std::unexpected(hash_failure(updated.error()));
    return {};
  };
  // The framing has five parts, and each update that leaves a partial block
  // is copied into the digest's own block buffer and handled there: a usual
  // event is gathered into this thread's buffer and hashed in one update,
  // which costs less. A large payload is hashed part by part rather than
  // copied.
  constexpr size_t kGatheredPayloadBytes = 4096;
  if (payload.compact_text().size() > kGatheredPayloadBytes) {
    MORVEX_TRY(frame_event(update, sequence, type, payload, timestamp, previous_hash));
  } else {
    thread_local std::string framed;
    framed.clear();
    auto gather = [](const auto& part) -> EngineResult<void> {
      framed.append(reinterpret_cast<const char*>(part.data()), part.size());
      return {};
    };
    MORVEX_TRY(frame_event(gather, sequence, type, payload, timestamp, previous_hash));
    MORVEX_TRY(update(std::string_view(framed)));
  }
  auto digest = hasher->finish();
  if (!digest) return std::unexpected(hash_failure(digest.error()));
  return *digest;
}

}  // namespace morvex::engine::data::event
