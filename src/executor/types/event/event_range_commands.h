// The records of the three paged reads of the event family, "event_range"
// (a window of sequences), "event_range_by_time" (a window of event
// timestamps) and "event_list" (a listing continued after a sequence), with
// the unit enum `EventRangeDirection`, their body readers and writers.
// "event_list" takes its continuation under `after_sequence` or `cursor`
// (one field) and writes it as `after_sequence`.
//
// API:
//   EventRangeDirection, name(direction), read_event_range_direction(value, source)
//   EventRange, EventRangeByTime, EventList
//   R::deserialize(body)             body: the command's map or sequence, without the tag
//   record.serialize(writer)      compact text, object form, absent fields left out
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::event {

enum class EventRangeDirection : uint8_t { forward, reverse };

std::string_view name(EventRangeDirection direction);
Result<EventRangeDirection, core::json::JsonReadError> read_event_range_direction(
    const core::json::JsonContent& value, core::json::ContentSource source = core::json::ContentSource::buffered);

// `start`/`end` are sequences in "event_range" and event timestamps in
// "event_range_by_time"; the two differ only in those keys' names.
struct EventRangeFields {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  uint64_t start = 0;
  std::optional<uint64_t> end;
  std::optional<uint64_t> limit;
  EventRangeDirection direction = EventRangeDirection::forward;
  std::optional<std::string> event_type;
  friend bool operator==(const EventRangeFields&, const EventRangeFields&) = default;
};

struct EventRange : EventRangeFields {
  MORVEX_COMMAND_MEMBERS(EventRange);
};
struct EventRangeByTime : EventRangeFields {
  MORVEX_COMMAND_MEMBERS(EventRangeByTime);
};

struct EventList {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::optional<std::string> event_type;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> after_sequence;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;

  MORVEX_COMMAND_MEMBERS(EventList);
};

}  // namespace morvex::executor::types::event
