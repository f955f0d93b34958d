// A hand-written scanner over the fixed layout: no locale, no allocation
// before the text is known to be well formed.
#include "core/date_time.h"

#include <cstdio>

namespace morvex::core {
namespace {

constexpr std::string_view kDateTimeEndOfInput = "premature end of input";
constexpr std::string_view kDateTimeInvalid = "input contains invalid characters";
constexpr std::string_view kDateTimeOutOfRange = "input is out of range";
constexpr std::string_view kDateTimeTrailing = "trailing input";

std::unexpected<DateTimeError> date_time_failure(std::string_view message) {
  return std::unexpected(DateTimeError(std::string(message)));
}

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool date_time_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` indexes the table, so it must already be 1 to 12; callers test it earlier in the same ||
// chain, whose short circuit keeps a bad month out.
int date_time_days_in_month(int32_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && date_time_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads the text left to right; each step fails with the facility's message.
class DateTimeScanner {
 public:
  explicit DateTimeScanner(std::string_view text) : text_(text) {}

  // Takes exactly `count` digits, so a sign, a space or a shorter number fails. Callers ask for at
  // most four, which cannot overflow an int.
  Result<int, DateTimeError> digits(size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (at_ >= text_.size()) return date_time_failure(kDateTimeEndOfInput);
      const char c = text_[at_];
      if (c < '0' || c > '9') return date_time_failure(kDateTimeInvalid);
      value = value * 10 + (c - '0');
      ++at_;
    }
    return value;
  }
  Result<void, DateTimeError> expect(char wanted) {
    if (at_ >= text_.size()) return date_time_failure(kDateTimeEndOfInput);
    if (text_[at_] != wanted) return date_time_failure(kDateTimeInvalid);
    ++at_;
    return {};
  }
  Result<char, DateTimeError> any() {
    if (at_ >= text_.size()) return date_time_failure(kDateTimeEndOfInput);
    return text_[at_++];
  }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool next_is_digit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

// The layout is read to its end before the date and time are range-checked, so a malformed text is
// reported as such first: "2023-13-01T00:00:00" fails for its missing zone, not for month 13. The
// offset is the exception, checked as soon as it is read.
Result<DateTime, DateTimeError> parse_rfc3339(std::string_view text) {
  DateTimeScanner in(text);
  DateTime value;
  MORVEX_ASSIGN_OR_RETURN(value.year, in.digits(4));
  MORVEX_TRY(in.expect('-'));
  MORVEX_ASSIGN_OR_RETURN(const int month, in.digits(2));
  MORVEX_TRY(in.expect('-'));
  MORVEX_ASSIGN_OR_RETURN(const int day, in.digits(2));
  MORVEX_TRY(in.any());  // the separator: any one byte
  MORVEX_ASSIGN_OR_RETURN(const int hour, in.digits(2));
  MORVEX_TRY(in.expect(':'));
  MORVEX_ASSIGN_OR_RETURN(const int minute, in.digits(2));
  MORVEX_TRY(in.expect(':'));
  MORVEX_ASSIGN_OR_RETURN(const int second, in.digits(2));
  if (in.next_is('.')) {
    MORVEX_TRY(in.expect('.'));
    // A point needs a digit after it: "12:00:00." ends too early, while "12:00:00.Z" holds an
    // invalid character.
    if (!in.next_is_digit()) return in.done() ? date_time_failure(kDateTimeEndOfInput) : date_time_failure(kDateTimeInvalid);
    uint32_t nanos = 0;
    int taken = 0;
    while (in.next_is_digit()) {
      MORVEX_ASSIGN_OR_RETURN(const int digit, in.digits(1));
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded,
      // and `nanos` stays below 1000000000 however long the text is.
      if (taken < 9) {
        nanos = nanos * 10 + static_cast<uint32_t>(digit);
        ++taken;
      }
    }
    // Scales a short fraction up to nanoseconds: ".5" leaves 5 with one digit taken, and eight
    // multiplications make it 500000000.
    for (; taken < 9; ++taken) nanos *= 10;
    value.nanosecond = nanos;
  }
  // The zone is required; a text that stops after the seconds fails here as ended too early.
  MORVEX_ASSIGN_OR_RETURN(const char zone, in.any());
  if (zone == 'Z' || zone == 'z') {
    value.offset_seconds = 0;
  } else if (zone == '+' || zone == '-') {
    MORVEX_ASSIGN_OR_RETURN(const int offset_hours, in.digits(2));
    MORVEX_TRY(in.expect(':'));
    MORVEX_ASSIGN_OR_RETURN(const int offset_minutes, in.digits(2));
    if (offset_hours >= 24 || offset_minutes >= 60) return date_time_failure(kDateTimeOutOfRange);
    // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
    // "-00:00" gives 0, the same as "Z".
    value.offset_seconds = (zone == '-' ? -1 : 1) * (offset_hours * 3600 + offset_minutes * 60);
  } else {
    return date_time_failure(kDateTimeInvalid);
  }
  if (!in.done()) return date_time_failure(kDateTimeTrailing);
  if (month < 1 || month > 12 || day < 1 || day > date_time_days_in_month(value.year, month)) return date_time_failure(kDateTimeOutOfRange);
  if (hour >= 24 || minute >= 60 || second > 60) return date_time_failure(kDateTimeOutOfRange);
  if (second == 60) {
    // Only the leap second that closes a UTC day: local 23:59 once the offset is taken off.
    const int utc_minute_of_day = ((hour * 60 + minute - value.offset_seconds / 60) % 1440 + 1440) % 1440;
    // For 05:29:60+05:30 the sum is 329 - 330 = -1, which wraps to 1439 and passes. C++ remainders
    // keep the sign of the dividend, hence the 1440 added before the second remainder.
    if (utc_minute_of_day != 23 * 60 + 59) return date_time_failure(kDateTimeOutOfRange);
  }
  // The range checks above make these narrowing casts lossless.
  value.month = static_cast<uint8_t>(month);
  value.day = static_cast<uint8_t>(day);
  value.hour = static_cast<uint8_t>(hour);
  value.minute = static_cast<uint8_t>(minute);
  value.second = static_cast<uint8_t>(second);
  return value;
}

Result<std::string, DateTimeError> format_rfc3339(const DateTime& value) {
  constexpr std::string_view kPrefix = "date-time cannot be written as RFC 3339: ";
  // Keeps the year to the four digits that `parse_rfc3339` reads; a negative or longer one would
  // shift the layout.
  if (value.year < 0 || value.year > 9999)
    return date_time_failure(std::string(kPrefix) + "year " + std::to_string(value.year) + " is outside 0 to 9999");
  const int32_t offset = value.offset_seconds;
  // The text has room only for hours and minutes, so an offset with odd seconds is refused rather
  // than rounded.
  if (offset <= -86400 || offset >= 86400 || offset % 60 != 0)
    return date_time_failure(std::string(kPrefix) + "offset of " + std::to_string(offset) +
                "s is not whole minutes below 24 hours");
  if (value.month < 1 || value.month > 12 || value.day < 1 || value.day > date_time_days_in_month(value.year, value.month) ||
      value.hour >= 24 || value.minute >= 60 || value.second > 60 || value.nanosecond >= 1000000000)
    return date_time_failure(std::string(kPrefix) + "no such date or time");
  char buffer[48];
  int length = std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02uT%02u:%02u:%02u", value.year, value.month,
                             value.day, value.hour, value.minute, value.second);
  std::string text(buffer, static_cast<size_t>(length));
  if (value.nanosecond != 0) {
    // Padding to nine digits keeps the leading zeros: 5000000 becomes ".005000000", then ".005"
    // once the trailing zeros go. The value is not zero here, so the trimming stops at a digit
    // before it reaches the point.
    length = std::snprintf(buffer, sizeof(buffer), ".%09u", value.nanosecond);
    std::string fraction(buffer, static_cast<size_t>(length));
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  if (offset == 0) {
    text += 'Z';
  } else {
    // The sign is printed on its own, so the divisions work on a positive number: -19800 gives 5
    // hours and 330 % 60 = 30 minutes, written "-05:30".
    const int32_t magnitude = offset < 0 ? -offset : offset;
    length = std::snprintf(buffer, sizeof(buffer), "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                           magnitude / 60 % 60);
    text.append(buffer, static_cast<size_t>(length));
  }
  return text;
}

}  // namespace morvex::core
