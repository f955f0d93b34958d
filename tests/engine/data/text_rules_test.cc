#include "engine/data/text_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace morvex::engine::data {
namespace {

// The validity check takes runs of ASCII several bytes at a time; a character
// at any offset of such a run, and at its edges, must be judged as alone.
TEST(TextRulesTest, Utf8ValidityHoldsAtEveryOffsetOfAsciiText) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"two-byte character", "\xC3\xA9", true},
      {"three-byte character", "\xE2\x82\xAC", true},
      {"four-byte character", "\xF0\x9F\x94\x91", true},
      {"continuation byte alone", "\x80", false},
      {"byte 0xFF", "\xFF", false},
      {"lead byte without its continuation", "\xC3", false},
      {"cut four-byte character", "\xF0\x9F\x94", false},
      {"overlong form", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    for (size_t length : {0, 1, 7, 8, 9, 16, 23}) {
      for (size_t at = 0; at <= length; ++at) {
        const std::string text = std::string(at, 'a') + c.bytes + std::string(length - at, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << c.name << " at " << at << " of " << length;
      }
    }
  }
  for (size_t length = 0; length <= 24; ++length) EXPECT_TRUE(is_valid_utf8(std::string(length, 'x'))) << length;
}

}  // namespace
}  // namespace morvex::engine::data
