#include "columnar/temporal_text.h"

#include <charconv>

namespace morvex::columnar {

namespace {

int64_t per_second(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::second: return 1;
    case TimeUnit::millisecond: return 1000;
    case TimeUnit::microsecond: return 1000000;
    case TimeUnit::nanosecond: return 1000000000;
  }
  return 1000000;
}

int fraction_digits(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::second: return 0;
    case TimeUnit::millisecond: return 3;
    case TimeUnit::microsecond: return 6;
    case TimeUnit::nanosecond: return 9;
  }
  return 6;
}

// Written into a small local run and appended once: no formatting calls and
// one capacity check per text.
char* put_two_digits(char* at, uint64_t value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

// At least `width` digits, zeros in front.
char* put_padded(char* at, uint64_t value, int width) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) *at++ = '0';
  for (const char* d = digits; d != end; ++d) *at++ = *d;
  return at;
}

// "HH:MM:SS" and the fraction without trailing zeros; hours may pass 23.
void append_clock(std::string& out, uint64_t seconds, uint64_t fraction, TimeUnit unit) {
  char text[64];
  char* at = text;
  const uint64_t hours = seconds / 3600;
  at = hours < 100 ? put_two_digits(at, hours) : put_padded(at, hours, 2);
  *at++ = ':';
  at = put_two_digits(at, seconds / 60 % 60);
  *at++ = ':';
  at = put_two_digits(at, seconds % 60);
  if (fraction != 0) {
    *at++ = '.';
    char* digits = at;
    at = put_padded(at, fraction, fraction_digits(unit));
    while (at > digits && at[-1] == '0') --at;
  }
  out.append(text, static_cast<size_t>(at - text));
}

// Floor division, so times before the epoch land on the day before.
std::pair<int64_t, int64_t> floor_divide(int64_t value, int64_t by) {
  int64_t quotient = value / by, remainder = value % by;
  if (remainder < 0) {
    remainder += by;
    quotient -= 1;
  }
  return {quotient, remainder};
}

// The civil date of `days` since 1970-01-01; true when the year is BC.
bool append_civil_date(std::string& out, int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const bool before_christ = year <= 0;
  if (before_christ) year = 1 - year;  // no year 0: 1 BC comes before AD 1
  char text[64];
  char* at = put_padded(text, static_cast<uint64_t>(year), 4);
  *at++ = '-';
  at = put_two_digits(at, static_cast<uint64_t>(month));
  *at++ = '-';
  at = put_two_digits(at, static_cast<uint64_t>(day));
  out.append(text, static_cast<size_t>(at - text));
  return before_christ;
}

void append_count(std::string& out, int64_t count, std::string_view unit) {
  if (!out.empty() && out.back() != ' ') out += ' ';
  out += std::to_string(count);
  out += ' ';
  out += unit;
  if (count != 1 && count != -1) out += 's';
}

}  // namespace

void append_date_text(std::string& out, int64_t days) {
  if (append_civil_date(out, days)) out += " (BC)";
}

void append_time_text(std::string& out, int64_t value, TimeUnit unit, bool utc) {
  // A time of day is never negative in a sound file; a damaged one still
  // gets a readable text.
  if (value < 0) out += '-';
  const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  const uint64_t scale = static_cast<uint64_t>(per_second(unit));
  append_clock(out, magnitude / scale, magnitude % scale, unit);
  if (utc) out += "+00";
}

void append_timestamp_text(std::string& out, int64_t value, TimeUnit unit, bool utc) {
  auto [seconds, fraction] = floor_divide(value, per_second(unit));
  auto [days, of_day] = floor_divide(seconds, 86400);
  if (append_civil_date(out, days)) out += " (BC)";
  out += ' ';
  append_clock(out, static_cast<uint64_t>(of_day), static_cast<uint64_t>(fraction), unit);
  if (utc) out += "+00";
}

void append_duration_text(std::string& out, int64_t value, TimeUnit unit) {
  append_time_text(out, value, unit, false);
}

void append_interval_text(std::string& out, std::string_view bytes) {
  auto field = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
      value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    }
    return value;
  };
  // Months and days are signed, as DuckDB reads them; milliseconds not.
  const auto months = static_cast<int32_t>(field(0));
  const auto days = static_cast<int32_t>(field(4));
  const uint32_t millis = field(8);
  std::string text;
  if (months / 12 != 0) append_count(text, months / 12, "year");
  if (months % 12 != 0) append_count(text, months % 12, "month");
  if (days != 0) append_count(text, days, "day");
  if (millis != 0 || text.empty()) {
    if (!text.empty()) text += ' ';
    append_clock(text, millis / 1000, millis % 1000, TimeUnit::millisecond);
  }
  out += text;
}

}  // namespace morvex::columnar
