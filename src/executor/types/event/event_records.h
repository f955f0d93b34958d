// The records in which the event commands answer: `EventData` (one stored
// event), `EventVersionedData` (an event with the version and timestamp of
// the commit that stored it), `EventBatchAppendItemResult` (the result part of
// one item of a batch append) and `EventChainVerification` (the check of a
// whole log). Written in compact text with the keys in declaration order, or
// into a value tree (keys in byte order); read back from buffered content or
// a value tree, as an object (unknown keys skipped, a repeated field refused)
// or as an array in declaration order. Hashes are 64 lowercase hex digits
// when written; the readers take any text for them.
#pragma once

#include <memory>

#include "executor/types/event/event_append_commands.h"

namespace morvex::executor::types::event {

struct EventData {
  uint64_t sequence = 0;
  std::string event_type;
  JsonValue payload;        // the payload as appended (an object when stored)
  uint64_t timestamp = 0;   // the event's own time, microseconds since the Unix epoch
  std::string previous_hash;
  std::string hash;

  MORVEX_RECORD_MEMBERS(EventData);
};

struct EventVersionedData {
  EventData event;
  uint64_t version = 0;    // commit version of the stored event row
  uint64_t timestamp = 0;  // commit timestamp of that row

  MORVEX_RECORD_MEMBERS(EventVersionedData);
};

// Both none for an entry that was not appended.
struct EventBatchAppendItemResult {
  std::optional<uint64_t> sequence;
  std::optional<std::string> event_type;

  MORVEX_RECORD_MEMBERS(EventBatchAppendItemResult);
};

struct EventChainVerification {
  bool valid = false;
  uint64_t length = 0;  // the number of events the log's metadata records
  std::optional<uint64_t> first_invalid;
  std::optional<std::string> error;

  MORVEX_RECORD_MEMBERS(EventChainVerification);
};

}  // namespace morvex::executor::types::event
