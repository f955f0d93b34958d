/*
 * Pins Duration's arithmetic at its limits, where results clamp instead of wrapping, and its two
 * text forms. debug_string and to_string differ on purpose-built rows: zero is "0s" in one and
 * "0ns" in the other, and microseconds are "us" or "µs".
 */
#include "core/duration.h"

#include <gtest/gtest.h>

namespace morvex::core {
namespace {

TEST(DurationTest, ArithmeticSaturates) {
  // Excess nanoseconds carry into seconds: 2.5e9 adds 2 to the 1 and leaves 500'000'000. In the
  // next line that carry would overflow the seconds, so the result is max().
  EXPECT_EQ(Duration(1, 2'500'000'000u), Duration(3, 500'000'000));
  EXPECT_EQ(Duration(UINT64_MAX, 2'000'000'000u), Duration::max());
  EXPECT_EQ(Duration(1, 600'000'000).saturating_add(Duration(0, 600'000'000)), Duration(2, 200'000'000));
  EXPECT_EQ(Duration::max().saturating_add(Duration::from_nanos(1)), Duration::max());
  // Borrows a second: 2.000000100 - 1.000000200 = 0.999999900.
  EXPECT_EQ(Duration(2, 100).saturating_sub(Duration(1, 200)), Duration(0, 999'999'900));
  EXPECT_EQ(Duration(1, 0).saturating_sub(Duration(2, 0)), Duration::zero());
  // This is exactly UINT64_MAX nanoseconds; the neighbours one above and one below show that
  // clamping starts neither late nor early.
  EXPECT_EQ(Duration(18'446'744'073, 709'551'615).as_nanos_saturating(), UINT64_MAX);
  EXPECT_EQ(Duration(18'446'744'073, 709'551'616).as_nanos_saturating(), UINT64_MAX);
  EXPECT_EQ(Duration(18'446'744'073, 709'551'614).as_nanos_saturating(), UINT64_MAX - 1);
  EXPECT_EQ(Duration::max().to_chrono(), std::chrono::nanoseconds::max());
  EXPECT_EQ(Duration::from_chrono(std::chrono::milliseconds(-5)), Duration::zero());
  EXPECT_EQ(Duration::from_millis(1500).as_millis_saturating(), 1500u);
}

TEST(DurationTest, DebugRendering) {
  struct Case {
    Duration d;
    const char* text;
  } cases[] = {{Duration::zero(), "0s"},          {Duration::from_millis(250), "250ms"},
               {Duration::from_micros(3), "3us"}, {Duration::from_nanos(7), "7ns"},
               {Duration(1, 500'000'000), "1.5s"}, {Duration(2, 1), "2.000000001s"}};
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.d), c.text);
}

}  // namespace
}  // namespace morvex::core

namespace morvex::core {

TEST(DurationTest, DisplayPicksTheUnitAndTrimsTheFraction) {
  // The unit is the largest with a non-zero whole part, so 1500us reads "1.5ms" but 250ms is not
  // "0.25s".
  const std::pair<Duration, std::string> cases[] = {
      {Duration::from_secs(30), "30s"},
      {Duration::from_millis(1500), "1.5s"},
      {Duration::from_millis(250), "250ms"},
      {Duration::from_micros(1500), "1.5ms"},
      {Duration::from_nanos(1250), "1.25\u00b5s"},
      {Duration::from_nanos(7), "7ns"},
      {Duration::zero(), "0ns"},
      {Duration(5, 1), "5.000000001s"},
      {Duration::max(), "18446744073709551615.999999999s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(to_string(duration), text);
}

}  // namespace morvex::core
