// Temporal text: pinned forms, and every form equal, value for value, to the
// formatted-print text these cells had before their digits were written by
// hand (kept here as the reference), across units, signs, the epoch's and a
// day's edges, years of one to many digits and BC years.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "columnar/temporal_text.h"

namespace morvex::columnar_temporal_text_test {

using columnar::TimeUnit;

// The former text, through snprintf and to_string.
namespace reference {

// Must stay ten to the power of fraction_digits for the same unit: clock gets a fraction below
// this value and pads it to that many digits. The return after the switch, for a value outside the
// four units, treats it as microseconds, as fraction_digits does.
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

// Two is the least width, not the most: 5 gives "05", while 100 hours stay "100".
void two_digits(std::string& out, uint64_t value) {
  if (value < 10) out += '0';
  out += std::to_string(value);
}

// Hours are not reduced modulo 24, so 90000 seconds come out as 25:00:00. A caller that wants a
// time of day must pass seconds below 86400, as timestamp does.
void clock(std::string& out, uint64_t seconds, uint64_t fraction, TimeUnit unit) {
  two_digits(out, seconds / 3600);
  out += ':';
  two_digits(out, seconds / 60 % 60);
  out += ':';
  two_digits(out, seconds % 60);
  // Besides leaving out the point, this return guards the loop below: a nonzero fraction has a
  // nonzero digit, so stripping zeros cannot empty the string.
  if (fraction == 0) return;
  std::string digits = std::to_string(fraction);
  // Leading zeros carry the place value: 1 nanosecond becomes "000000001", and 500 milliseconds
  // are stripped to "5". The fraction must be below per_second(unit), or the unsigned subtraction
  // would wrap.
  digits.insert(0, static_cast<size_t>(fraction_digits(unit)) - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

// C++ division truncates toward zero, so a negative remainder is moved up by one divisor. For a
// positive `by` the remainder ends in 0 to by - 1: -1 by 1000 gives {-1, 999}.
std::pair<int64_t, int64_t> floor_divide(int64_t value, int64_t by) {
  int64_t quotient = value / by, remainder = value % by;
  if (remainder < 0) {
    remainder += by;
    quotient -= 1;
  }
  return {quotient, remainder};
}

// Counts days from 1 March of year 0, which puts the leap day at the end of a year. Day 19782
// becomes 739250: era 5, day 8765 of the era, year 23, day 365 of that year, so 2024-02-29. The
// result tells the caller to add the BC mark.
bool civil_date(std::string& out, int64_t days) {
  days += 719468;
  // The adjustment makes the division round down for negative days: -1 falls in era -1, not era 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const bool before_christ = year <= 0;
  // There is no year 0 in the text: 0 becomes 1 BC and -1 becomes 2 BC.
  if (before_christ) year = 1 - year;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  out += text;
  return before_christ;
}

std::string date(int64_t days) {
  std::string out;
  if (civil_date(out, days)) out += " (BC)";
  return out;
}

std::string time(int64_t value, TimeUnit unit, bool utc) {
  std::string out;
  if (value < 0) out += '-';
  // Negating the smallest int64 directly would overflow; adding one first and giving it back in
  // unsigned arithmetic does not. Unlike timestamp, a time keeps sign and magnitude, so -1 second
  // is -00:00:01.
  const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
  const uint64_t scale = static_cast<uint64_t>(per_second(unit));
  clock(out, magnitude / scale, magnitude % scale, unit);
  if (utc) out += "+00";
  return out;
}

std::string timestamp(int64_t value, TimeUnit unit, bool utc) {
  std::string out;
  // Both divisions round down, so the clock runs forward before the epoch too: -1 millisecond is
  // second -1 with fraction 999, then day -1 at second 86399, which is 1969-12-31 23:59:59.999.
  auto [seconds, fraction] = floor_divide(value, per_second(unit));
  auto [days, of_day] = floor_divide(seconds, 86400);
  if (civil_date(out, days)) out += " (BC)";
  out += ' ';
  clock(out, static_cast<uint64_t>(of_day), static_cast<uint64_t>(fraction), unit);
  if (utc) out += "+00";
  return out;
}

}  // namespace reference

std::string date_text(int64_t days) {
  std::string out = "x";  // appended to, never replaced
  columnar::append_date_text(out, days);
  // Drops the leading "x". Had the call replaced the string, a character of the date would be lost
  // here and the comparison would fail.
  return out.substr(1);
}

std::string time_text(int64_t value, TimeUnit unit, bool utc) {
  std::string out = "x";
  columnar::append_time_text(out, value, unit, utc);
  return out.substr(1);
}

std::string timestamp_text(int64_t value, TimeUnit unit, bool utc) {
  std::string out = "x";
  columnar::append_timestamp_text(out, value, unit, utc);
  return out.substr(1);
}

TEST(TemporalText, PinsEachForm) {
  EXPECT_EQ(date_text(19782), "2024-02-29");
  EXPECT_EQ(date_text(0), "1970-01-01");
  EXPECT_EQ(date_text(-719162), "0001-01-01");
  // One day before 0001-01-01 falls in year 0 of the arithmetic, written as year 1 BC.
  EXPECT_EQ(date_text(-719163), "0001-12-31 (BC)");
  EXPECT_EQ(date_text(2932897), "10000-01-01");
  EXPECT_EQ(time_text(86399999999, TimeUnit::microsecond, false), "23:59:59.999999");
  // 90000500 milliseconds are 90000 seconds and 500 milliseconds; the hours pass 24 and the
  // fraction loses its trailing zeros.
  EXPECT_EQ(time_text(90000500, TimeUnit::millisecond, false), "25:00:00.5");
  EXPECT_EQ(time_text(360000, TimeUnit::second, true), "100:00:00+00");
  EXPECT_EQ(time_text(-1, TimeUnit::second, false), "-00:00:01");
  EXPECT_EQ(time_text(1, TimeUnit::nanosecond, false), "00:00:00.000000001");
  EXPECT_EQ(timestamp_text(1709251199500000, TimeUnit::microsecond, false), "2024-02-29 23:59:59.5");
  EXPECT_EQ(timestamp_text(-1, TimeUnit::millisecond, true), "1969-12-31 23:59:59.999+00");
  std::string interval;
  // The length is given because the bytes contain zeros, at which a string built from the bare
  // literal would end.
  columnar::append_interval_text(interval, std::string("\x0e\0\0\0\x01\0\0\0\x74\x4c\x5d\x05", 12));
  EXPECT_EQ(interval, "1 year 2 months 1 day 25:00:00.5");
}

TEST(TemporalText, EqualsTheFormattedPrintTextValueForValue) {
  const TimeUnit units[] = {TimeUnit::second, TimeUnit::millisecond, TimeUnit::microsecond, TimeUnit::nanosecond};
  // Each number is later read in all four units. As seconds, -62135596800 is the start of year 1
  // and 253402300800 the start of year 10000, each listed with the second before it.
  std::vector<int64_t> values = {0,         1,          -1,         59,          60,         3599,      3600,
                                 86399,     86400,      -86400,     -86401,      999,        1000,      1001,
                                 999999,    1000000,    1000001,    -999999999,  1000000000, 1500000000,
                                 -62135596800LL, -62135596801LL, 253402300799LL, 253402300800LL,
                                 std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1};
  std::mt19937_64 random(77);
  for (int i = 0; i < 4000; ++i) {
    const int shift = static_cast<int>(random() % 63);
    // A shift of 0 to 62 varies the bit length, so short and long values both occur; unshifted
    // 64-bit draws would nearly all be huge.
    values.push_back(static_cast<int64_t>(random() >> shift) * (random() % 2 == 0 ? 1 : -1));
  }
  for (int64_t value : values) {
    for (TimeUnit unit : units) {
      for (bool utc : {false, true}) {
        // Timestamps need no range guard like the one for dates below: even the largest int64 in
        // seconds is only about 1.07e14 days, under 2^50.
        ASSERT_EQ(timestamp_text(value, unit, utc), reference::timestamp(value, unit, utc)) << value;
        ASSERT_EQ(time_text(value, unit, utc), reference::time(value, unit, utc)) << value;
      }
    }
    // Days far past any calendar overflow the civil arithmetic on both roads alike.
    if (value > -(int64_t{1} << 50) && value < (int64_t{1} << 50)) {
      ASSERT_EQ(date_text(value), reference::date(value)) << value;
    }
  }
}

}  // namespace morvex::columnar_temporal_text_test
