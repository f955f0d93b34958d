#include "engine/data/event/event_types.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/saturating.h"
#include "core/json/json_writer.h"
#include "engine/data/event/event_payload_text.h"
#include "engine/data/text_rules.h"
#include "engine/diagnostics/error_codes.h"

namespace morvex::engine::data::event {

namespace {

constexpr std::string_view kTypeCode = engine_codes::kInvalidArgumentEventType;
constexpr std::string_view kPayloadCode = engine_codes::kInvalidArgumentEventPayload;

// Open containers of the deepest value, the value itself counting 1.
size_t nesting_depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, nesting_depth(item));
  return deepest + 1;
}

// A stored event holds its payload one level below the record object, and the
// stored-record reader stops at the parser's depth limit; a deeper payload
// could be appended but never read back.
constexpr size_t kMaxPayloadDepth = core::json::kMaxDepth - 1;

}  // namespace

struct EventPayload::Held {
  std::shared_ptr<const nlohmann::json> value;
  // The text validation wrote, unless the text the value was read from
  // already was its compact text (`known`).
  std::string written;
  std::shared_ptr<const std::string> known;
  // A payload made from its text alone builds `value` from `known` when
  // first asked, once.
  mutable std::once_flag built;
  mutable std::shared_ptr<const nlohmann::json> built_value;
};

EngineResult<EventType> EventType::create(std::string text) {
  // The usual type is a short run of graphic ASCII bytes (no space, no
  // control byte), which every rule below accepts: one pass over its bytes
  // takes it instead of decoding it for each rule in turn.
  const bool graphic_ascii =
      !text.empty() && text.size() <= kMaxBytes && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
      });
  if (graphic_ascii) return EventType(std::move(text));
  if (is_blank_text(text)) return std::unexpected(EngineError::build(kTypeCode, "event type must not be empty"));
  if (text.size() > kMaxBytes)
    return std::unexpected(EngineError::build(kTypeCode, "event type exceeds the maximum length"));
  if (text.find('\0') != std::string::npos)
    return std::unexpected(EngineError::build(kTypeCode, "event type contains an unsupported control byte"));
  if (!is_valid_utf8(text)) return std::unexpected(EngineError::build(kTypeCode, "event type is not valid UTF-8"));
  return EventType(std::move(text));
}

EngineResult<EventPayload> EventPayload::create(nlohmann::json value) {
  return create(std::make_shared<const nlohmann::json>(std::move(value)));
}

EngineResult<EventPayload> EventPayload::create(std::shared_ptr<const nlohmann::json> value,
                                                std::shared_ptr<const std::string> read_text) {
  if (value == nullptr || !value->is_object())
    return std::unexpected(EngineError::build(kPayloadCode, "event payload must be a JSON object"));
  // A value read from its own compact text takes that text (and its depth)
  // as it is; any other value is measured and written.
  const std::optional<size_t> known_depth = read_text != nullptr ? compact_text_depth(*read_text) : std::nullopt;
  if ((known_depth ? *known_depth : nesting_depth(*value)) > kMaxPayloadDepth) {
    return std::unexpected(EngineError::build(
        kPayloadCode, "event payload cannot be encoded: " + std::string(core::json::kRecursionLimitMessage)));
  }
  // A written text is UTF-8 whatever the value holds (a byte that is not
  // becomes the text \xhh), so the value's own strings are what is checked.
  std::string written = known_depth ? std::string() : core::json::to_compact_text(*value);
  const std::string& text = known_depth ? *read_text : written;
  if (known_depth ? !is_valid_utf8(text) : !core::json::strings_are_utf8(*value))
    return std::unexpected(EngineError::build(kPayloadCode, "event payload cannot be encoded: invalid UTF-8 text"));
  if (text.size() > kMaxEncodedBytes) {
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentEventPayloadTooLarge,
                                              "event payload exceeds the maximum encoded size"));
  }
  if (!known_depth) read_text.reset();
  auto held = std::make_shared<Held>();
  held->value = std::move(value);
  held->written = std::move(written);
  held->known = std::move(read_text);
  return EventPayload(std::move(held));
}

EngineResult<EventPayload> EventPayload::create_from_text(std::shared_ptr<const std::string> text) {
  const std::optional<size_t> depth = text != nullptr ? compact_text_depth(*text) : std::nullopt;
  if (!depth) {
    // Not the writer's text: judged as the value read from it.
    if (text == nullptr) return std::unexpected(EngineError::build(kPayloadCode, "event payload must be a JSON object"));
    auto content = core::json::parse_content(*text);
    if (!content) return std::unexpected(EngineError::build(kPayloadCode, "event payload must be a JSON object"));
    return create(std::make_shared<const nlohmann::json>(core::json::to_value_tree(std::move(*content))));
  }
  // The same checks as `create`, in its order, on what the text says.
  if (text->empty() || text->front() != '{')
    return std::unexpected(EngineError::build(kPayloadCode, "event payload must be a JSON object"));
  if (*depth > kMaxPayloadDepth) {
    return std::unexpected(EngineError::build(
        kPayloadCode, "event payload cannot be encoded: " + std::string(core::json::kRecursionLimitMessage)));
  }
  if (!is_valid_utf8(*text))
    return std::unexpected(EngineError::build(kPayloadCode, "event payload cannot be encoded: invalid UTF-8 text"));
  // What is left to check is what a written text is checked for.
  return create_from_written_text(std::move(text));
}

EngineResult<EventPayload> EventPayload::create_from_written_text(std::shared_ptr<const std::string> text) {
  if (text == nullptr || text->empty() || text->front() != '{')
    return std::unexpected(EngineError::build(kPayloadCode, "event payload must be a JSON object"));
  if (text->size() > kMaxEncodedBytes) {
    return std::unexpected(EngineError::build(engine_codes::kInvalidArgumentEventPayloadTooLarge,
                                              "event payload exceeds the maximum encoded size"));
  }
  auto held = std::make_shared<Held>();
  held->known = std::move(text);
  return EventPayload(std::move(held));
}

const nlohmann::json& EventPayload::value() const { return *shared_value(); }

const std::string& EventPayload::compact_text() const {
  return held_->known != nullptr ? *held_->known : held_->written;
}

std::shared_ptr<const nlohmann::json> EventPayload::shared_value() const {
  if (held_->value != nullptr) return held_->value;
  std::call_once(held_->built, [held = held_.get()] {
    auto content = core::json::parse_content(*held->known);
    MORVEX_CHECK(content.has_value(), "a payload held by its compact text is JSON text");
    held->built_value = std::make_shared<const nlohmann::json>(core::json::to_value_tree(std::move(*content)));
  });
  return held_->built_value;
}

bool operator==(const EventPayload& a, const EventPayload& b) {
  return a.held_ == b.held_ || a.value() == b.value();
}

EventBatchAppendEntry EventBatchAppendEntry::make(std::string event_type, nlohmann::json payload) {
  return EventBatchAppendEntry{std::move(event_type), std::make_shared<const nlohmann::json>(std::move(payload))};
}

EngineResult<std::pair<EventType, EventPayload>> EventBatchAppendEntry::validate() const {
  MORVEX_ASSIGN_OR_RETURN(EventType type, EventType::create(event_type));
  MORVEX_ASSIGN_OR_RETURN(EventPayload checked, EventPayload::create(payload));
  return std::pair<EventType, EventPayload>(std::move(type), std::move(checked));
}

void EventLogMetadata::push(const EventRecordEnvelope& event) {
  next_sequence = core::saturating_add(event.sequence, 1);
  head_hash = event.hash;
  hash_version = 1;
  auto [it, inserted] = summaries.try_emplace(event.event_type.as_str(),
                                              EventTypeSummary{1, event.sequence, event.sequence, event.timestamp,
                                                               event.timestamp});
  if (inserted) return;
  EventTypeSummary& summary = it->second;
  summary.count = core::saturating_add(summary.count, 1);
  summary.last_sequence = event.sequence;
  summary.last_timestamp = event.timestamp;
}

std::optional<uint64_t> EventLogMetadata::last_timestamp_micros() const {
  std::optional<uint64_t> largest;
  for (const auto& [type, summary] : summaries)
    if (!largest || summary.last_timestamp > *largest) largest = summary.last_timestamp;
  return largest;
}

}  // namespace morvex::engine::data::event
