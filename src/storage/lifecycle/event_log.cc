// Routing of lifecycle events to the installed sink.
#include "storage/lifecycle/event_log.h"

#include <unistd.h>

#include <mutex>

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

EventSink& installed_sink() {
  static EventSink sink;
  return sink;
}

void write_to_stderr(const LoggedEvent& event) {
  std::string line = "morvex ";
  line += name(event.level);
  line += " message=\"";
  line += event.message;
  line += "\"";
  for (const EventField& field : event.fields) {
    line += " ";
    line += field.name;
    line += "=";
    line += std::to_string(field.value);
  }
  line += "\n";
  // One write per line so concurrent events do not interleave.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

constexpr core::EnumName<EventLevel> kEventLevelNames[] = {
    {EventLevel::Error, "error"},
    {EventLevel::Warn, "warn"},
    {EventLevel::Info, "info"},
    {EventLevel::Debug, "debug"},
};
std::string_view name(EventLevel level) { return core::enum_name(kEventLevelNames, level, "info"); }

void log_event(EventLevel level, std::string_view message) { log_event(level, message, {}); }

void log_event(EventLevel level, std::string_view message, std::vector<EventField> fields) {
  LoggedEvent event{level, std::string(message), std::move(fields)};
  std::lock_guard lock(sink_mutex());
  if (installed_sink()) {
    installed_sink()(event);
  } else if (level == EventLevel::Error || level == EventLevel::Warn) {
    // An embedded store keeps its host's standard error for what needs a
    // look; routine facts reach a host only through a sink it installs.
    write_to_stderr(event);
  }
}

EventSink set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex());
  EventSink previous = std::move(installed_sink());
  installed_sink() = std::move(sink);
  return previous;
}

}  // namespace morvex::storage::lifecycle
