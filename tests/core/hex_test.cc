/*
 * Checks lower-case hex text for byte strings, where leading zeros stay, and for integers padded
 * to a minimum width.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvex::core {
namespace {

TEST(HexTest, BytesAreTwoLowerCaseDigitsEach) {
  EXPECT_EQ(hex_bytes({}), "");
  const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex_bytes(bytes), "000fa0ff5c");
}

TEST(HexTest, IntegersArePaddedToTheMinimumButNeverCut) {
  struct Case {
    uint64_t value;
    int min_digits;
    const char* text;
  };
  // The minimum only adds zeros: 0xabc with 2 keeps three digits, zero with 0 still prints one,
  // and 20 pads beyond a uint64_t's sixteen.
  const Case cases[] = {
      {0, 0, "0"},          {0, 2, "00"},
      {0x2a, 4, "002a"},    {0xabc, 2, "abc"},
      {0xdeadbeef, 8, "deadbeef"},
      {UINT64_MAX, 16, "ffffffffffffffff"},
      {UINT64_MAX, 20, "0000ffffffffffffffff"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_u64(c.value, c.min_digits), c.text) << c.value << " " << c.min_digits;
}

}  // namespace
}  // namespace morvex::core
