// The sink cell of the structured log and its standard-error default.
#include "core/structured_log.h"

#include <cstdio>
#include <mutex>

#include "core/enum_names.h"

namespace morvex::core {

namespace {

void write_to_stderr(const LogEvent& event) {
  std::string line(name(event.level));
  line += ' ';
  line += event.target;
  line += ": ";
  line += event.message;
  for (const LogField& field : event.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

struct SinkCell {
  std::mutex mutex;
  LogSink sink;
};

SinkCell& sink_cell() {
  static SinkCell* const cell = new SinkCell();  // outlives every thread that logs
  return *cell;
}

}  // namespace

constexpr EnumName<LogLevel> kLogLevelNames[] = {
    {LogLevel::Error, "ERROR"},
    {LogLevel::Warn, "WARN"},
    {LogLevel::Info, "INFO"},
    {LogLevel::Debug, "DEBUG"},
};
std::string_view name(LogLevel level) { return enum_name(kLogLevelNames, level, "UNKNOWN"); }

void log_event(LogEvent event) {
  SinkCell& cell = sink_cell();
  std::lock_guard lock(cell.mutex);
  if (cell.sink) {
    cell.sink(event);
  } else if (event.level == LogLevel::Error || event.level == LogLevel::Warn) {
    // Info and debug events reach a host only through a sink it installs.
    write_to_stderr(event);
  }
}

LogSink set_log_sink(LogSink sink) {
  SinkCell& cell = sink_cell();
  std::lock_guard lock(cell.mutex);
  LogSink previous = std::move(cell.sink);
  cell.sink = std::move(sink);
  return previous;
}

}  // namespace morvex::core
