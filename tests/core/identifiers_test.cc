/*
 * Checks the text, debug and JSON forms of BranchId, and the printing and ordering of
 * CommitVersion and Timestamp. Branch ids are built from raw bytes or parsed from text; parsing
 * takes either letter case, but printing gives lower case, so equal ids print alike.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"

namespace morvex::core {
namespace {

TEST(BranchIdTest, PrintsCanonicalLowerCaseText) {
  BranchId::Bytes ab;
  ab.fill(0xab);
  EXPECT_EQ(to_string(BranchId(ab)), "abababab-abab-abab-abab-abababababab");
  BranchId::Bytes some{};
  some[0] = 0x0a, some[1] = 0x0b, some[2] = 0x0c, some[3] = 0x0d;
  EXPECT_EQ(to_string(BranchId(some)), "0a0b0c0d-0000-0000-0000-000000000000");
  // The debug form lists the bytes in decimal, so 0x0a shows as 10.
  EXPECT_EQ(debug_string(BranchId(some)), "BranchId([10, 11, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])");
}

TEST(BranchIdTest, ParseRoundTripsAndNormalisesCase) {
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  auto parsed = BranchId::parse_str(zero);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, BranchId());
  EXPECT_EQ(to_string(*parsed), zero);

  auto upper = BranchId::parse_str("0A0B0C0D-EEFF-0000-1111-ABCDEF012345");
  auto lower = BranchId::parse_str("0a0b0c0d-eeff-0000-1111-abcdef012345");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(to_string(*upper), "0a0b0c0d-eeff-0000-1111-abcdef012345");
}

TEST(BranchIdTest, RefusesNonCanonicalForms) {
  // Five of these rows are exactly 36 bytes long, the canonical length, so a length check alone
  // would let them through; the position of the hyphens and each digit must be checked too.
  const char* bad[] = {
      "0a0b0c0d0-eff-0000-1111-abcdef012345",    // hyphen at 9
      "0a0b0c0d-eeff-0000-1111-abcdef012345\n",  // 37 bytes
      "0a0b0c0deeff00001111abcdef012345",        // no hyphens
      "{0a0b0c0d-eeff-0000-1111-abcdef0123}",    // braces
      " 0a0b0c0d-eeff-0000-1111-abcdef01234",    // whitespace
      "0a0b0c0d-eeff-0000-1111-abcdef0123\xc3\xa9",  // multi-byte UTF-8
      "0a0b0c0d-eeff-0000-1111-abcdef01234g",
      "",
  };
  for (const char* text : bad) {
    auto parsed = BranchId::parse_str(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().to_string(), "invalid branch id text");
  }
}

TEST(BranchIdTest, OrdersBytewise) {
  // The first differing byte decides: 0x00 against 0x01 at index 0 puts a before b, although a
  // ends in 0xff.
  BranchId::Bytes a{}, b{};
  a[15] = 0xff;
  b[0] = 0x01;
  EXPECT_LT(BranchId(a), BranchId(b));
}

TEST(BranchIdTest, JsonFormAndErrors) {
  BranchId::Bytes ab;
  ab.fill(0xab);
  auto j = branch_id_to_json(BranchId(ab));
  EXPECT_EQ(j.dump(), "\"abababab-abab-abab-abab-abababababab\"");
  auto back = branch_id_from_json(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, BranchId(ab));

  // A value that is not a string is refused with a message naming its type and content, while a
  // string that fails to parse gives the same message as parse_str.
  auto number = branch_id_from_json(nlohmann::json(5));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected canonical UUID branch identity text");
  auto text = branch_id_from_json(nlohmann::json("nope"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid branch id text");
}

TEST(VersionTimeTest, DisplayAndDebug) {
  EXPECT_EQ(to_string(CommitVersion(0)), "0");
  // The largest value must print all twenty digits, which a signed or floating-point conversion on
  // the way would spoil.
  EXPECT_EQ(to_string(CommitVersion(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(to_string(Timestamp(0)), "0");
  EXPECT_EQ(to_string(Timestamp(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(debug_string(CommitVersion(42)), "CommitVersion(42)");
  EXPECT_EQ(debug_string(std::optional<Timestamp>(Timestamp(7))), "Some(Timestamp(7))");
  EXPECT_EQ(debug_string(std::optional<Timestamp>()), "None");
  EXPECT_LT(CommitVersion(1), CommitVersion(2));
}

}  // namespace
}  // namespace morvex::core
