// The values of the event log: a validated event type and payload, one batch
// entry as received, one event as stored (`EventRecordEnvelope`), and the
// log's metadata with one summary per event type. The metadata is what makes
// an append cheap: the next sequence, the head of the hash chain and the
// per-type counts and bounds live in one row, so an append reads one row.
//
// Immutable values except `EventLogMetadata`, which its owner updates with
// `push`; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/diagnostics/engine_error.h"

namespace morvex::engine::data::event {

using diagnostics::EngineError;
using diagnostics::EngineResult;

// A SHA-256 digest, in the digest's own byte order.
using EventHash = std::array<uint8_t, 32>;

class EventType {
 public:
  static constexpr size_t kMaxBytes = 256;

  // The caller's text unchanged (never trimmed). Refuses, in this order, a
  // blank text, more than 256 bytes, a zero byte, and text that is not UTF-8
  // (which could be stored but never read back).
  static EngineResult<EventType> create(std::string text);
  static EngineResult<EventType> create(std::string_view text) { return create(std::string(text)); }
  static EngineResult<EventType> create(const char* text) { return create(std::string(text)); }

  const std::string& as_str() const { return text_; }
  auto operator<=>(const EventType&) const = default;

 private:
  explicit EventType(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A JSON object whose compact text is at most 16 MiB. Shared immutably, so
// copies are cheap. Validation has to write the compact text anyway, and the
// hash and the stored record each need exactly that text, so it is kept
// beside the value instead of being written again for each.
class EventPayload {
 public:
  static constexpr size_t kMaxEncodedBytes = 16'777'216;

  static EngineResult<EventPayload> create(nlohmann::json value);
  // A value already shared (a command's) is held as it is instead of copied;
  // none is refused as no object. `read_text`, when given, is the text the
  // value was read from (reading it gives exactly `value`): it is taken as
  // the compact text when `compact_text_depth` finds it is that text.
  static EngineResult<EventPayload> create(std::shared_ptr<const nlohmann::json> value,
                                           std::shared_ptr<const std::string> read_text = nullptr);
  // A value known by its text alone (JSON text; reading it gives the value):
  // the same checks and refusals as for the value read from it, the text
  // taken as it is when it is the compact text, and the value built only
  // when something asks for it.
  static EngineResult<EventPayload> create_from_text(std::shared_ptr<const std::string> text);
  // A text the caller wrote as the JSON writer writes a value's compact text
  // (so JSON text of valid UTF-8, keys in byte order, each once, the writer's
  // escapes and number forms) of a value nested no deeper than the payload
  // limit: `create_from_text` would take it as it is after scanning it
  // twice, once for its form and once for its UTF-8, and both scans can only
  // pass. Whether it is an object and its size are still checked, with the
  // same refusals.
  static EngineResult<EventPayload> create_from_written_text(std::shared_ptr<const std::string> text);

  const nlohmann::json& value() const;
  // The value's compact text, keys in byte order.
  const std::string& compact_text() const;
  // The value, sharing this payload's ownership.
  std::shared_ptr<const nlohmann::json> shared_value() const;
  friend bool operator==(const EventPayload& a, const EventPayload& b);

 private:
  struct Held;
  explicit EventPayload(std::shared_ptr<const Held> held) : held_(std::move(held)) {}
  std::shared_ptr<const Held> held_;
};

// One entry of a batch append as the caller sent it, not yet validated.
struct EventBatchAppendEntry {
  std::string event_type;
  std::shared_ptr<const nlohmann::json> payload;

  static EventBatchAppendEntry make(std::string event_type, nlohmann::json payload);

  // The type is checked first, and alone decides the error when both are bad.
  // The entry is left as it was.
  EngineResult<std::pair<EventType, EventPayload>> validate() const;
};

struct EventRecordEnvelope {
  uint64_t sequence = 0;
  EventType event_type;
  EventPayload payload;
  // The event's own time, microseconds since the Unix epoch.
  uint64_t timestamp = 0;
  EventHash previous_hash{};
  EventHash hash{};
  bool operator==(const EventRecordEnvelope&) const = default;
};

struct EventTypeSummary {
  uint64_t count = 0;
  uint64_t first_sequence = 0;
  uint64_t last_sequence = 0;
  uint64_t first_timestamp = 0;
  uint64_t last_timestamp = 0;
  bool operator==(const EventTypeSummary&) const = default;
};

struct EventLogMetadata {
  uint64_t next_sequence = 0;
  EventHash head_hash{};
  uint8_t hash_version = 1;
  // Ordered by the bytes of the type text.
  std::map<std::string, EventTypeSummary> summaries;

  // Moves the log past one appended event.
  void push(const EventRecordEnvelope& event);
  // The largest last timestamp over every type; none for an empty log.
  std::optional<uint64_t> last_timestamp_micros() const;

  bool operator==(const EventLogMetadata&) const = default;
};

}  // namespace morvex::engine::data::event
