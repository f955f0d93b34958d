// The records of the two commands that add events to a space's log,
// "event_append" and "event_batch_append", with the batch's entry record
// `BatchEventEntry`, their body readers and their writers. A payload is any
// JSON value here, held as a value tree (one value per key, keys in byte
// order); whether it is an object is the running command's rule, not the
// reader's. Unknown keys are refused in a body and skipped in an entry.
//
// API:
//   EventAppend, EventBatchAppend, BatchEventEntry      the records
//   read_event_append(body) / read_event_batch_append(body)   body: a command's
//                                                       map or sequence, without the tag
//   BatchEventEntry::deserialize(content)               object or [event_type, payload]
//   record.serialize(writer)                            the command (or entry) as compact
//                                                       text, object form; absent branch
//                                                       and space left out
#pragma once

#include <memory>

#include "core/json/record_members.h"

namespace morvex::executor::types::event {

// A JSON value shared immutably (commands are moved, the value never copied).
using JsonValue = std::shared_ptr<const nlohmann::json>;

bool same_json(const JsonValue& a, const JsonValue& b);

struct BatchEventEntry {
  std::string event_type;
  JsonValue payload;

  void serialize(core::json::JsonWriter& writer) const;
  static Result<BatchEventEntry, core::json::JsonReadError> deserialize(const core::json::JsonContent& value);

  friend bool operator==(const BatchEventEntry& a, const BatchEventEntry& b) {
    return a.event_type == b.event_type && same_json(a.payload, b.payload);
  }
};

struct EventAppend {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::string event_type;
  JsonValue payload;

  void serialize(core::json::JsonWriter& writer) const;
  friend bool operator==(const EventAppend& a, const EventAppend& b) {
    return a.branch == b.branch && a.space == b.space && a.event_type == b.event_type &&
           same_json(a.payload, b.payload);
  }
};

struct EventBatchAppend {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::vector<BatchEventEntry> entries;

  MORVEX_COMMAND_MEMBERS(EventBatchAppend);
};

Result<EventAppend, core::json::JsonReadError> read_event_append(const core::json::JsonContent& body);
Result<EventBatchAppend, core::json::JsonReadError> read_event_batch_append(const core::json::JsonContent& body);

}  // namespace morvex::executor::types::event
