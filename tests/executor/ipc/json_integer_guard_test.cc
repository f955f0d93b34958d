#include "executor/ipc/json_integer_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "fixtures/result_matchers.h"

namespace morvex::executor::ipc {
namespace {

TEST(JsonIntegerGuard, PassesTextsWhoseIntegersFitOrAreNotExamined) {
  const std::string digits23 = "12345678901234567890123";
  const std::string cases[] = {
      "[18446744073709551615]",
      "-9223372036854775808",
      "9223372036854775808",
      "[1e400, 1.5, -0.0, 1E-7, -.5, 1e-99999999999999999999999]",
      "-0",
      "007",
      "00000000000000000000000000000001",
      "-000000000000000000000000009223372036854775808",
      "{\"key\":\"" + digits23 + "\"}",
      "{\"" + digits23 + "\":1}",
      "{\"key\":\"a\\\"" + digits23 + "\"}",
      "[+5]",
      "12\"abc\"",
      "",
      "   \n\t",
      "{\"key\":\"unterminated " + digits23,
      "\"ends with a backslash\\",
      "{\"type\":\"kv_put\",\"key\":\"\xc3\xa9\",\"value\":\"AA==\",\"n\":[0,1,-1]}",
      "9999999999999999",    // sixteen digits: short road
      "-999999999999999",    // fifteen digits after the sign: short road
      "18446744073709551615}",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(guard_json_integers(text).has_value()) << text;
  }
}

TEST(JsonIntegerGuard, RefusesIntegersOutsideBothRangesAndMalformedTokens) {
  const std::string cases[] = {
      "[18446744073709551616]",
      "{\"type\":\"kv_get\",\"as_of\":18446744073709551616}",
      "-9223372036854775809",
      "99999999999999999999999",
      "-",
      "[-]",
      "[1-2]",
      "[1+2]",
      "--5",
      "{\"a\":\"" "x\\\"\",\"b\":-18446744073709551615}",
      "\"closed\" 18446744073709551616",
  };
  for (const std::string& text : cases) {
    auto result = guard_json_integers(text);
    ASSERT_FALSE(result.has_value()) << text;
    const error::ErrorStatus& status = result.error().status();
    EXPECT_EQ(status.code, "invalid_argument.executor.json_number") << text;
    EXPECT_EQ(status.message, "a JSON integer is outside the supported i64/u64 range");
    EXPECT_TRUE(status.details.empty());
    EXPECT_TRUE(status.hints.empty());
    EXPECT_EQ(status.error_class, error::ErrorClass::InvalidArgument);
    EXPECT_EQ(status.retry_policy, error::RetryPolicy::Never);
    EXPECT_EQ(status.commit_outcome, error::CommitOutcomeStatus::NotStarted);
    EXPECT_FALSE(status.reference_id.empty());
  }
}

// The plain rule, a byte at a time: outside strings, a maximal run of
// [0-9+-.eE] starting at a digit or a minus sign is refused when it holds no
// . e E and is not an optional minus followed by digits within range.
bool reference_accepts(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto number_byte = [&](char c) {
    return digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  };
  size_t i = 0;
  bool in_string = false;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c != '-' && !digit(c)) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && number_byte(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (token.find_first_of(".eE") != std::string_view::npos) continue;
    const bool negative = token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    if (digits.empty()) return false;
    for (char d : digits) {
      if (!digit(d)) return false;
    }
    // Without leading zeros, no longer than the bound and, as long, not above it.
    const std::string_view bound = negative ? "9223372036854775808" : "18446744073709551615";
    std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    if (significant.size() > bound.size()) return false;
    if (significant.size() == bound.size() && significant > bound) return false;
  }
  return true;
}

// The scan walks digit runs and string bodies a word at a time; every
// position of a defect relative to those words, and bytes on both sides of
// each digit and quote class edge, must give the plain rule's answer.
TEST(JsonIntegerGuard, AgreesWithThePlainRuleOnRandomTexts) {
  const std::string alphabet = std::string("0123456789999-+.eE\"\\,[]: x/:") + "\x2f\x3a\xfa\xff\x80\x01";
  std::mt19937_64 rng(64);
  size_t refused = 0;
  for (int round = 0; round < 200'000; ++round) {
    std::string text;
    const size_t length = rng() % 48;
    while (text.size() < length) {
      const uint64_t pick = rng() % 16;
      if (pick == 0) {
        text += std::to_string(rng() >> (rng() % 64));  // a whole integer, often near a bound
      } else if (pick == 1) {
        text += "18446744073709551616";
      } else if (pick == 2) {
        text += "-9223372036854775809";
      } else if (pick == 3) {
        // A float of the common shape, its fraction up to ten digits long.
        if (rng() % 2 == 0) text += '-';
        text += std::to_string(rng() % 10) + "." + std::to_string(rng()).substr(0, rng() % 11);
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    const bool expected = reference_accepts(text);
    refused += expected ? 0 : 1;
    ASSERT_EQ(guard_json_integers(text).has_value(), expected) << '"' << text << '"';
  }
  EXPECT_GT(refused, 10'000u);
  EXPECT_LT(refused, 190'000u);
}

// Long texts of mostly short numbers and separators, which the scan passes
// eight bytes at a time, with now and then a sign, a quote, a long integer
// or a long float: every way a token can stand across the bytes passed and
// those read one by one must give the plain rule's answer.
TEST(JsonIntegerGuard, AgreesWithThePlainRuleWherePassingAndByteWiseScansMeet) {
  const std::string pieces[] = {"1,", "0.25,", "7e3,", " ", "]", "[", "23", "\"ab\"", "-", "+", "-4,", "\"",
                                "18446744073709551615", "18446744073709551616", "-9223372036854775809",
                                "123456789012345678901234.5", "00000000000000000000000000007", "1e", "."};
  std::mt19937_64 rng(8);
  size_t refused = 0;
  for (int round = 0; round < 100'000; ++round) {
    std::string text;
    const size_t length = 16 + rng() % 112;
    while (text.size() < length) {
      const uint64_t pick = rng() % 64;
      text += pick < 40 ? pieces[pick % 4] : pieces[pick % std::size(pieces)];
    }
    const bool expected = reference_accepts(text);
    refused += expected ? 0 : 1;
    ASSERT_EQ(guard_json_integers(text).has_value(), expected) << '"' << text << '"';
  }
  EXPECT_GT(refused, 10'000u);
  EXPECT_LT(refused, 90'000u);
}

TEST(JsonIntegerGuard, StopsAtTheFirstBadTokenWhateverFollows) {
  // The scan does not validate syntax: a bad token refuses even a text the
  // reader would refuse for other reasons, and a good text is not judged.
  EXPECT_FALSE(guard_json_integers("{{{ 18446744073709551616 ]]]").has_value());
  EXPECT_TRUE(guard_json_integers("{{{ 18446744073709551615 ]]]").has_value());
}

// A string is refused only when no reading of it (text with its escapes, or
// base64) fits one stored row; the bound itself, escapes that shrink the
// text, and base64 that decodes to the bound pass, and base64 a byte more is
// refused.
TEST(CommandTextGuard, RefusesAStringNoStoredRowCanHold) {
  constexpr uint64_t bound = kMaxCommandStringBytes;
  const auto quoted = [](std::string body) { return "{\"type\":\"kv_put\",\"value\":\"" + body + "\"}"; };
  struct Case {
    std::string name;
    std::string body;
    bool passes;
  };
  const std::string escape = "\\u0041";
  std::string escaped(bound / 6 * 6 + 60, 'a');
  for (size_t at = 0; at + 6 <= escaped.size(); at += 6) escaped.replace(at, 6, escape);
  const Case cases[] = {
      {"the bound in text", std::string(bound, 'A'), true},
      // bound / 3 * 4 symbols are bound - 1 bytes; one more group adds one,
      // two or three as its padding says.
      {"base64 of exactly the bound", std::string(bound / 3 * 4, 'A') + "AA==", true},
      {"base64 one byte past the bound", std::string(bound / 3 * 4, 'A') + "AAA=", false},
      {"base64 two bytes past the bound", std::string(bound / 3 * 4 + 4, 'A'), false},
      {"base64 just past the bound", std::string(bound / 3 * 4 + 8, 'A'), false},
      {"escapes standing for fewer bytes", escaped, true},
      {"a quarter gigabyte", std::string(size_t{256} << 20, 'A'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = quoted(c.body);
    auto screened = guard_command_text(text);
    EXPECT_EQ(screened.has_value(), c.passes);
    // The integer guard alone never judges strings.
    EXPECT_TRUE(guard_json_integers(text).has_value());
    if (!c.passes) {
      EXPECT_ERROR_CODE(screened, kJsonStringTooLargeCode);
      EXPECT_TRUE(screened.error().status().message.ends_with("exceeds the 16777216 bytes one stored row holds"))
          << screened.error().status().message;
    }
  }
  // The integer refusal still comes first where it comes first in the text.
  EXPECT_ERROR_CODE(guard_command_text("[18446744073709551616, \"" + std::string(bound * 2, 'A') + "\"]"),
                    kJsonNumberCode);
}

}  // namespace
}  // namespace morvex::executor::ipc
