// The sink cell of the structured log and its standard-error default.
#include "core/structured_log.h"

#include <cstdio>
#include <mutex>

#include "core/enum_names.h"
#include "core/utf8_escape.h"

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

namespace {

void make_well_formed(std::string& text) {
  if (!is_well_formed_utf8(text)) text = utf8_escaped(text);
}

}  // namespace

void log_event(LogEvent event) {
  // A field may quote input bytes (a path, a column name, a provider's
  // body): every sink sees the event already in UTF-8, escaped as answers are.
  make_well_formed(event.target);
  make_well_formed(event.message);
  for (LogField& field : event.fields) {
    make_well_formed(field.name);
    make_well_formed(field.value);
  }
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
