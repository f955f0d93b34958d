/*
 * Pins how cap text becomes a count, first by calling parse_cap with a fallback of 4, then through
 * the two environment readers, whose own fallbacks are 1 and 4.
 */
#include "storage/lifecycle/maintenance/maintenance_caps.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace morvex::storage::lifecycle {
namespace {

TEST(MaintenanceCapsTest, ParsingRule) {
  struct Case {
    // Absent and empty text both take the fallback. A "0" parses but is raised to 1, one leading
    // plus is accepted, and the last entry overflows a 64-bit size_t, so it falls back too.
    std::optional<std::string_view> text;
    size_t expected;
  } cases[] = {
      {std::nullopt, 4}, {"", 4},    {"0", 1},   {"+3", 3},  {"3", 3},   {" 3", 4}, {"3 ", 4},
      {"-1", 4},         {"+", 4},   {"++3", 4}, {"0x10", 4}, {"007", 7}, {"\xff", 4},
      {"1000000", 1000000},          {"99999999999999999999999", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cap(c.text, 4), c.expected) << (c.text ? std::string(*c.text) : "unset");
  }
}

TEST(MaintenanceCapsTest, ReadsTheEnvironmentOnEveryCall) {
  ::unsetenv("MORVEX_SUBCOMPACTIONS");
  ::unsetenv("MORVEX_COMPACTION_LANES");
  EXPECT_EQ(subcompaction_cap(), 1u);
  EXPECT_EQ(compaction_lane_cap(), 4u);
  ::setenv("MORVEX_COMPACTION_LANES", "0", 1);
  ::setenv("MORVEX_SUBCOMPACTIONS", "+6", 1);
  // These reads follow earlier ones in the same process, so a value cached by the first calls
  // would fail here.
  EXPECT_EQ(compaction_lane_cap(), 1u);
  EXPECT_EQ(subcompaction_cap(), 6u);
  ::setenv("MORVEX_COMPACTION_LANES", "-2", 1);
  ::setenv("MORVEX_SUBCOMPACTIONS", "0", 1);
  EXPECT_EQ(compaction_lane_cap(), 4u);
  EXPECT_EQ(subcompaction_cap(), 1u);
  ::unsetenv("MORVEX_SUBCOMPACTIONS");
  ::unsetenv("MORVEX_COMPACTION_LANES");
}

}  // namespace
}  // namespace morvex::storage::lifecycle
