// The records of the five point and whole-log reads of the event family,
// "event_get", "event_exists", "event_count", "event_list_types" and
// "event_verify_chain", with their body readers and writers. `as_of` is a
// commit timestamp and `as_of_time` a wall-clock instant (microseconds since
// the Unix epoch); the readers take both together, the handler refuses the
// pair. "event_count" and "event_list_types" share one field list.
#pragma once

#include "core/json/record_members.h"

namespace morvex::executor::types::event {

struct EventGet {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  uint64_t sequence = 0;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;

  MORVEX_COMMAND_MEMBERS(EventGet);
};

struct EventExists {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  uint64_t sequence = 0;

  MORVEX_COMMAND_MEMBERS(EventExists);
};

// `branch`, `space`, `as_of`, `as_of_time`: a read of the whole log.
struct EventLogReadFields {
  std::optional<std::string> branch;
  std::optional<std::string> space;
  std::optional<uint64_t> as_of;
  std::optional<uint64_t> as_of_time;
  friend bool operator==(const EventLogReadFields&, const EventLogReadFields&) = default;
};

struct EventCount : EventLogReadFields {
  MORVEX_COMMAND_MEMBERS(EventCount);
};
struct EventListTypes : EventLogReadFields {
  MORVEX_COMMAND_MEMBERS(EventListTypes);
};

struct EventVerifyChain {
  std::optional<std::string> branch;
  std::optional<std::string> space;

  MORVEX_COMMAND_MEMBERS(EventVerifyChain);
};

}  // namespace morvex::executor::types::event
