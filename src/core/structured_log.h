// The structured log: leveled events with a target, a fixed message and named
// text fields, so a value that varies (a reference id, a code, an
// error chain) travels beside the message, never inside it. By default events
// go to standard error (warnings and errors only); tests and embedders install
// their own sink to see every level.
//
// Every layer logs through it (the executor, the hub client), so it lives in
// core.
//
// Whatever bytes an event's texts hold, a sink receives them as UTF-8: bytes
// that are not part of it are escaped as utf8_escape.h spells them.
//
// Callable from any thread; one mutex guards the installed sink and the sink
// runs under it, so a sink sees one event at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::core {

enum class LogLevel { Error, Warn, Info, Debug };

// "ERROR", "WARN", "INFO", "DEBUG".
std::string_view name(LogLevel level);

struct LogField {
  std::string name;
  std::string value;
  bool operator==(const LogField&) const = default;
};

struct LogEvent {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::vector<LogField> fields;
  bool operator==(const LogEvent&) const = default;
};

using LogSink = std::function<void(const LogEvent&)>;

void log_event(LogEvent event);

// Installs `sink` (an empty one restores the standard-error sink) and returns
// the one it replaces.
LogSink set_log_sink(LogSink sink);

}  // namespace morvex::core
