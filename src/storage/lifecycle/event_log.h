// The lifecycle layer's event log: leveled events with one `message` field,
// such as a maintenance task that ended abnormally. By default events go to
// standard error; tests and embedders install their own sink.
//
// Callable from any thread; one mutex guards the installed sink, and the sink
// runs under it, so a sink sees one event at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvex::storage::lifecycle {

enum class EventLevel { Error, Warn, Info, Debug };

// "error", "warn", "info", "debug".
std::string_view name(EventLevel level);

struct LoggedEvent {
  EventLevel level = EventLevel::Info;
  std::string message;
  bool operator==(const LoggedEvent&) const = default;
};

using EventSink = std::function<void(const LoggedEvent&)>;

void log_event(EventLevel level, std::string_view message);

// Installs `sink` (an empty one restores the standard-error sink) and returns
// the one it replaces.
EventSink set_event_sink(EventSink sink);

}  // namespace morvex::storage::lifecycle
