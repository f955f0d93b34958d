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

// The control check takes runs of ASCII eight bytes at a time as well: a
// control character (C0, DEL or C1) or malformed text at any offset, beside
// the bytes just above and below the bounds, must be judged as alone.
TEST(TextRulesTest, ControlCharactersAreFoundAtEveryOffset) {
  struct Case {
    const char* name;
    std::string bytes;
    bool control;
  };
  const Case cases[] = {
      {"NUL", std::string(1, '\0'), true},
      {"unit separator 0x1F", "\x1F", true},
      {"DEL 0x7F", "\x7F", true},
      {"C1 U+0080", "\xC2\x80", true},
      {"C1 U+009F", "\xC2\x9F", true},
      {"malformed byte", "\xFF", true},
      {"0x1F then space", "\x1F ", true},
      {"space", " ", false},
      {"tilde 0x7E", "~", false},
      {"U+00A0", "\xC2\xA0", false},
      {"three-byte character", "\xE2\x82\xAC", false},
  };
  for (const Case& c : cases) {
    for (size_t length : {0, 1, 7, 8, 9, 16, 23}) {
      for (size_t at = 0; at <= length; ++at) {
        const std::string text = std::string(at, 'a') + c.bytes + std::string(length - at, ' ');
        EXPECT_EQ(has_control_character(text), c.control) << c.name << " at " << at << " of " << length;
      }
    }
  }
  for (size_t length = 0; length <= 24; ++length) {
    EXPECT_FALSE(has_control_character(std::string(length, '~'))) << length;
    EXPECT_FALSE(has_control_character(std::string(length, ' '))) << length;
  }
}

}  // namespace
}  // namespace morvex::engine::data
