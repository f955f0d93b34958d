// The lifecycle layer's event log: leveled events with a `message` and
// optional named counts, such as a maintenance task that ended abnormally. By
// default warnings and errors go to standard error; tests and embedders
// install their own sink to see every level.
//
// Callable from any thread; one mutex guards the installed sink, and the sink
// runs under it, so a sink sees one event at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::storage::lifecycle {

enum class EventLevel { Error, Warn, Info, Debug };

// "error", "warn", "info", "debug".
std::string_view name(EventLevel level);

// A value that varies travels beside the fixed message, never inside it.
struct EventField {
  std::string name;
  uint64_t value = 0;
  bool operator==(const EventField&) const = default;
};

struct LoggedEvent {
  EventLevel level = EventLevel::Info;
  std::string message;
  std::vector<EventField> fields = {};
  bool operator==(const LoggedEvent&) const = default;
};

using EventSink = std::function<void(const LoggedEvent&)>;

void log_event(EventLevel level, std::string_view message);
void log_event(EventLevel level, std::string_view message, std::vector<EventField> fields);

// Installs `sink` (an empty one restores the standard-error sink) and returns
// the one it replaces.
EventSink set_event_sink(EventSink sink);

}  // namespace morvex::storage::lifecycle
