// A calendar date-time with its UTC offset at nanosecond precision, read from
// and written as RFC 3339 text. Hub records carry their timestamps this way:
// the offset written in the text is kept (a manifest's creation time must be
// UTC, so the offset has to survive the read), the text itself is not.
//
// Reading: YYYY-MM-DD, one separator byte of any value (`T`, `t` or a space
// in practice), hh:mm:ss, optionally `.` and one or more digits (the first
// nine are the nanoseconds, further ones dropped), then `Z`, `z` or
// `+hh:mm` / `-hh:mm` (hours below 24, minutes below 60); nothing after. The
// date must exist. A second of 60 is accepted only as the leap second at
// 23:59:60 UTC, and is held and written as 60.
// Writing: YYYY-MM-DDThh:mm:ss, `.` and the nanoseconds without trailing
// zeros when not zero, then `Z` for a zero offset, else `+hh:mm` / `-hh:mm`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/text_error.h"

namespace morvex::core {

struct DateTime {
  int32_t year = 1970;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;  // east of UTC

  bool operator==(const DateTime&) const = default;
};

// Why a text is no RFC 3339 date-time, or a value cannot be written as one.
using DateTimeError = TextError<struct DateTimeErrorTag>;

Result<DateTime, DateTimeError> parse_rfc3339(std::string_view text);
// Refuses a year outside 0 to 9999, an offset of 24 hours or more or with a
// seconds part, and fields that name no existing date or time.
Result<std::string, DateTimeError> format_rfc3339(const DateTime& value);

}  // namespace morvex::core
