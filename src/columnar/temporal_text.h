// The text of dates, times of day, timestamps, durations and intervals, as
// an import stores them (a JSON document holds no temporal type). The forms
// are DuckDB's, the most common writer of such files, so a value reads the
// same here as where it came from: 2024-02-29, 23:59:59.999999,
// 2024-02-29 23:59:59.5, the same with +00 when adjusted to UTC, 25:00:00.5
// for a duration, 1 year 2 months 1 day 25:00:00.5 for an interval. A
// fraction of a second loses its trailing zeros and is left out when zero;
// years before 1 are written as their BC year with " (BC)" after the date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "columnar/data_type.h"

namespace morvex::columnar {

// Days since 1970-01-01.
void append_date_text(std::string& out, int64_t days);
// `value` counted in `unit` since midnight; `utc` adds "+00".
void append_time_text(std::string& out, int64_t value, TimeUnit unit, bool utc);
// `value` counted in `unit` since 1970-01-01 00:00:00; `utc` adds "+00".
void append_timestamp_text(std::string& out, int64_t value, TimeUnit unit, bool utc);
// A signed span of `value` in `unit`, as hours, minutes and seconds.
void append_duration_text(std::string& out, int64_t value, TimeUnit unit);
// Parquet's 12-byte INTERVAL: months, days and milliseconds (u32 LE each).
void append_interval_text(std::string& out, std::string_view bytes);

}  // namespace morvex::columnar
