// The executor's names for the structured log, which lives in core so that
// the layers beside the executor (the hub client) log through the same sink.
#pragma once

#include "core/structured_log.h"

namespace morvex::executor::error {

using core::log_event;
using core::LogEvent;
using core::LogField;
using core::LogLevel;
using core::LogSink;
using core::name;
using core::set_log_sink;

}  // namespace morvex::executor::error
