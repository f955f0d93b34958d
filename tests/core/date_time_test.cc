/*
 * Reads RFC 3339 texts with parse_rfc3339 and writes the results with format_rfc3339, checking the
 * two against each other as well as against fixed texts. An accepted text is read, written and
 * read again, and both readings must be equal. The remaining tests compare parsed fields directly,
 * and give the writer hand-built values that it must refuse with an exact message.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>

#include <string>

namespace morvex::core {
namespace date_time_test {

struct Reading {
  std::string text;
  std::string error;    // empty: read, and written as `written`
  std::string written;  // empty: written back unchanged
};

}  // namespace date_time_test

TEST(DateTimeTest, ReadsAndWritesBackNormalised) {
  // Second 60 depends on the UTC moment, not the local clock: 01:59:60+02:00 on 1 January is
  // 23:59:60Z on 31 December and is read, while 10:00:60Z is out of range. A text that stops early
  // and one with a wrong byte give different errors, as "10:00:00." and "10:00:00.Z" show.
  const date_time_test::Reading cases[] = {
      {"2024-05-01T10:00:00Z", "", ""},
      {"2024-05-01t10:00:00z", "", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00Z", "", "2024-05-01T10:00:00Z"},
      {"2024-05-01t10:00:00.500+00:00", "", "2024-05-01T10:00:00.5Z"},
      {"2024-05-01T12:00:00+02:00", "", ""},
      {"2024-05-01T12:00:00-05:30", "", ""},
      {"2024-05-01T12:00:00.123456789Z", "", ""},
      {"2024-05-01T12:00:00.1234567891234Z", "", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01T12:00:00.000000000Z", "", "2024-05-01T12:00:00Z"},
      {"2024-02-29T00:00:00Z", "", ""},
      {"2016-12-31T23:59:60Z", "", ""},
      {"2017-01-01T01:59:60+02:00", "", ""},
      {"0000-01-01T00:00:00Z", "", ""},
      {"2024-05-01T10:00:00", "premature end of input", ""},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters", ""},
      {"2024-05-01T10:00:00.", "premature end of input", ""},
      {"2024-05-01T10:00Z", "input contains invalid characters", ""},
      {"2024-5-01T10:00:00Z", "input contains invalid characters", ""},
      {"2024-05-01T10:00:00Zjunk", "trailing input", ""},
      {"2024-05-01T10:00:00+0200", "input contains invalid characters", ""},
      {"2024-02-30T10:00:00Z", "input is out of range", ""},
      {"2023-02-29T10:00:00Z", "input is out of range", ""},
      {"2024-13-01T10:00:00Z", "input is out of range", ""},
      {"2024-05-01T24:00:00Z", "input is out of range", ""},
      {"2024-05-01T10:60:00Z", "input is out of range", ""},
      {"2024-05-01T10:00:00+24:00", "input is out of range", ""},
      {"2024-05-01T10:00:00+01:60", "input is out of range", ""},
      {"2024-05-01T10:00:60Z", "input is out of range", ""},
      {"2024-05-01T23:59:61Z", "input is out of range", ""},
      {"", "premature end of input", ""},
  };
  for (const auto& c : cases) {
    auto read = parse_rfc3339(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().to_string(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().to_string();
    auto written = format_rfc3339(*read);
    ASSERT_TRUE(written.has_value()) << c.text;
    // An empty `written` expects the text itself back, so such a row also claims that its text is
    // already normalised.
    EXPECT_EQ(*written, c.written.empty() ? c.text : c.written);
    auto reread = parse_rfc3339(*written);
    ASSERT_TRUE(reread.has_value()) << *written;
    EXPECT_EQ(*reread, *read) << c.text;
  }
}

TEST(DateTimeTest, KeepsOffsetAndFractionAsRead) {
  auto read = parse_rfc3339("2024-05-01T12:34:56.000000789-05:30");
  ASSERT_TRUE(read.has_value());
  // The clock fields stay local, 12:34 and not 18:04 UTC. Leading zeros in the fraction count, so
  // .000000789 is 789 nanoseconds, and the minus sign covers hours and minutes together: -(18000 +
  // 1800) = -19800 seconds.
  const DateTime expected{2024, 5, 1, 12, 34, 56, 789, -(5 * 3600 + 30 * 60)};
  EXPECT_EQ(*read, expected);
}

TEST(DateTimeTest, WriterRefusesWhatRfc3339CannotHold) {
  const std::string prefix = "date-time cannot be written as RFC 3339: ";
  struct Refusal {
    DateTime value;
    std::string message;
  };
  // Each value is just past a limit: 86400s is a full 24 hours, 3601s leaves one second that
  // ±hh:mm has no place for, and 1000000000 nanoseconds would be a whole second.
  const Refusal cases[] = {
      {DateTime{10000, 1, 1, 0, 0, 0, 0, 0}, prefix + "year 10000 is outside 0 to 9999"},
      {DateTime{-1, 1, 1, 0, 0, 0, 0, 0}, prefix + "year -1 is outside 0 to 9999"},
      {DateTime{2024, 1, 1, 0, 0, 0, 0, 86400}, prefix + "offset of 86400s is not whole minutes below 24 hours"},
      {DateTime{2024, 1, 1, 0, 0, 0, 0, -86400}, prefix + "offset of -86400s is not whole minutes below 24 hours"},
      {DateTime{2024, 1, 1, 0, 0, 0, 0, 3601}, prefix + "offset of 3601s is not whole minutes below 24 hours"},
      {DateTime{2023, 2, 29, 0, 0, 0, 0, 0}, prefix + "no such date or time"},
      {DateTime{2023, 2, 1, 0, 0, 0, 1000000000, 0}, prefix + "no such date or time"},
  };
  for (const auto& c : cases) {
    auto written = format_rfc3339(c.value);
    ASSERT_FALSE(written.has_value()) << c.message;
    EXPECT_EQ(written.error().to_string(), c.message);
  }
  // The offset is 86340s, one minute below the refused 86400s.
  auto near_limit = format_rfc3339(DateTime{9999, 12, 31, 23, 59, 59, 999999999, -(23 * 3600 + 59 * 60)});
  ASSERT_TRUE(near_limit.has_value());
  EXPECT_EQ(*near_limit, "9999-12-31T23:59:59.999999999-23:59");
}

}  // namespace morvex::core
