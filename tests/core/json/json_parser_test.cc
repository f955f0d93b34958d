/*
 * Feeds literal JSON text to the parser and checks both the content it builds and the exact
 * refusals it gives. Accepted text is compared as JsonContent, which keeps repeated keys and
 * number kinds, and in places again as compact text after conversion to a value tree, which does
 * not keep repeats. A refusal comes back as an error result whose message ends in a line and
 * column.
 */
#include "core/json/json_parser.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::core::json {
namespace {

TEST(JsonParserTest, KeepsMemberOrderRepeatsAndNumberKinds) {
  ASSERT_OK_AND_ASSIGN(JsonContent content, parse_content(R"({"b":1,"a":-2,"b":1.5,"z":-0,"n":[null,true,"x"]})"));
  ASSERT_EQ(content.kind, JsonContent::Kind::map);
  ASSERT_EQ(content.entries.size(), 5u);
  EXPECT_EQ(content.entries[0].key, "b");
  EXPECT_EQ(content.entries[0].value, JsonContent::unsigned_integer(1));
  EXPECT_EQ(content.entries[1].value, JsonContent::signed_integer(-2));
  EXPECT_EQ(content.entries[2].key, "b");
  EXPECT_EQ(content.entries[2].value, JsonContent::floating(1.5));
  // The text -0 has no fraction, yet it reads as floating because neither integer kind can hold a
  // negative zero. The next check needs an equality that tells the two zeros apart, which plain ==
  // on doubles does not.
  EXPECT_EQ(content.entries[3].value, JsonContent::floating(-0.0));
  EXPECT_NE(content.entries[3].value, JsonContent::floating(0.0));
  EXPECT_EQ(content.entries[4].value,
            JsonContent::sequence({JsonContent::null(), JsonContent::boolean(true), JsonContent::string("x")}));
  // The value tree keeps one value per key, the later one, keys in byte order.
  EXPECT_EQ(to_compact_text(to_value_tree(content)), R"({"a":-2,"b":1.5,"n":[null,true,"x"],"z":-0.0})");
}

TEST(JsonParserTest, IntegerBoundaries) {
  ASSERT_OK_AND_ASSIGN(JsonContent content, parse_content("[18446744073709551615,-9223372036854775808,1e2]"));
  EXPECT_EQ(content.items[0], JsonContent::unsigned_integer(UINT64_MAX));
  EXPECT_EQ(content.items[1], JsonContent::signed_integer(INT64_MIN));
  // An exponent makes a number floating even when its value is whole.
  EXPECT_EQ(content.items[2], JsonContent::floating(100.0));
}

TEST(JsonParserTest, NestingLimitIs127Levels) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_OK(parse_content(nested(127)));
  auto refused = parse_content(nested(128));
  ASSERT_FALSE(refused.has_value());
  // Column 128 is the 128th opening bracket, so the refusal comes on the way down, before any
  // closing bracket is read.
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParserTest, RefusalsCarryMessageAndPosition) {
  // The column counts the bytes taken on the current line and restarts after a newline: in the
  // fifth case the second line is a space, then n, u, l, and the wrong x is column 5. Empty input
  // therefore stops at column 0.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,\n nulx]", "expected ident at line 2 column 5"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[01]", "invalid number at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto result = parse_content(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
}

TEST(JsonParserTest, InvalidUtf8AndBadEscapesAreRefusedWithoutThrowing) {
  for (std::string text : {std::string("\"\xff\""), std::string("\"\xc3\""), std::string("\"\\ud800\""),
                           std::string("\"\\x\""), std::string("\"a\nb\""), std::string("{\"a\" 1}")}) {
    auto result = parse_content(text);
    ASSERT_FALSE(result.has_value()) << text;
    // Only the presence of a position is checked here, not the wording of each message.
    EXPECT_NE(result.error().message().find(" at line "), std::string::npos) << result.error().message();
  }
}

TEST(JsonParserTest, ValueTreeRoundTripsThroughCompactText) {
  // The text must already be in the writer's own form, with sorted keys, no spaces and a
  // four-digit escape for the control character, or the comparison would fail on layout alone.
  const std::string text = R"({"a":[1,-1,0.5,"\u0001\"\\"],"b":{"c":null,"d":false}})";
  ASSERT_OK_AND_ASSIGN(nlohmann::json tree, parse_value_tree(text));
  EXPECT_EQ(to_compact_text(tree), text);
}

}  // namespace
}  // namespace morvex::core::json
