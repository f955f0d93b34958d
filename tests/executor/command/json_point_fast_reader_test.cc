// The quick roads into json_set and json_get give the very command the
// general reader gives for the same text (a set's value content member for
// member, in text order, number kinds and repeats included), and decline
// every text they are not sure of, so a refused command keeps the general
// reader's error.
#include "executor/command/json_point_fast_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace json_point_fast_reader_test {

const types::json::JsonSet& set_of(const Command& command) { return command.body().get<types::json::JsonSet>(); }

std::string nested(size_t levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Seeded values: objects and arrays over keys that repeat, sort either way
// and hold escapes, strings with escapes and several scripts, and numbers in
// every spelling the reader takes.
class ValueTexts {
 public:
  explicit ValueTexts(uint32_t seed) : random_(seed) {}

  std::string next() { return value(0); }

 private:
  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  std::string value(size_t depth) {
    static const char* const kScalars[] = {
        "true", "false", "null", "0", "-0", "7", "-7", "42.5", "1e3", "1E-3", "-2.5e+2", "18446744073709551615",
        "18446744073709551616", "-9223372036854775809", "1.0", R"("")", R"("plain")", R"("tab\there")",
        R"("\u00e9t\u00e9")", R"("\ud83d\ude00")", R"("日本語")", R"("q\"\\\/")", R"("ctl\u0001")"};
    static const char* const kKeys[] = {R"("a")", R"("b")", R"("B")", R"("aa")", R"("")", R"("\u0061")",
                                        R"("é")", R"("\n")", R"("z\"")", R"("value")", R"("type")"};
    const size_t kind = depth == 0 ? pick(2) : pick(depth > 5 ? 1 : 4) + 2;
    if (kind >= 2 && kind < 4) return kScalars[pick(std::size(kScalars))];
    if (kind % 2 == 0) {
      std::string text = "[";
      for (size_t i = 0, count = pick(5); i < count; ++i) text += (i ? "," : "") + value(depth + 1);
      return text + "]";
    }
    std::string text = "{";
    for (size_t i = 0, count = pick(6); i < count; ++i)
      text += (i ? "," : "") + std::string(kKeys[pick(std::size(kKeys))]) + ":" + value(depth + 1);
    return text + "}";
  }

  std::mt19937 random_;
};

// `value` inside the canonical envelope and, for the general reader alone,
// inside one with the tag last: the quick road declines or gives the general
// reader's command, and the command reader gives that either way.
void expect_general_command(const std::string& scope, const std::string& value, int& taken) {
  const std::string members = scope + R"("key":"doc-1","path":"$","value":)" + value;
  const std::string text = R"({"type":"json_set",)" + members + "}";
  const std::string general_text = "{" + members + R"(,"type":"json_set"})";
  SCOPED_TRACE(text.substr(0, 200));
  ASSERT_FALSE(read_canonical_json_set(general_text).has_value());
  auto general = read_command(general_text);
  auto fast = read_canonical_json_set(text);
  auto through = read_command(text);
  if (!general) {
    EXPECT_FALSE(fast.has_value());
    EXPECT_FALSE(through.has_value());
    return;
  }
  ASSERT_TRUE(through.has_value()) << through.error().message();
  EXPECT_EQ(*through, *general);
  if (!fast) return;
  ++taken;
  EXPECT_EQ(*fast, set_of(*general));
}

TEST(JsonSetFastReaderTest, GivesTheGeneralReadersCommandOrDeclines) {
  const std::string scopes[] = {"", R"("branch":"b-1",)", R"("space":"s 2",)", R"("branch":"main","space":"x",)"};
  const std::string values[] = {
      "{}", "[]", R"({"b":1,"a":[2,{"c":null}]})", R"({"a":1,"a":{"d":2},"a":[]})",
      R"({"s":"q\" b\\ s\/ \b\f\n\r\t \u0001 \u007f","\u00e9":"\ud83d\ude00 日本","é":1})",
      R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
      R"([0.1,1.5e-7,1e5,1E+5,2.5E-3,123456789012345678901234567890,5e-324,-0.0,1.0])",
      R"({ "spaced" : [ 1 , 2 ] })",
      // Nesting: the command's own object is one level more than the value's.
      nested(126, "1"), nested(127, "1"), nested(200, "1"),
      // What the quick JSON reader declines, and what every reader refuses.
      R"({"a":01})", R"({"a":1e999})", R"({"a":"\ud800"})", "{\"a\":\"\xc3\"}", "{\"a\":\"\t\"}",
      R"({"a":1,})", R"({"a"})", R"({"a":1)",
  };
  int taken = 0;
  for (const std::string& scope : scopes)
    for (const std::string& value : values) expect_general_command(scope, value, taken);
  ValueTexts texts(20261220);
  for (int i = 0; i < 400; ++i) expect_general_command(i % 3 == 0 ? scopes[i % 4] : "", texts.next(), taken);
  // The road is taken for the texts a writer sends, not only declined.
  EXPECT_GT(taken, 400);
}

// Each of these is either refused by the general reader (whose message must
// stay its own) or holds something the quick road does not read.
TEST(JsonSetFastReaderTest, DeclinesWhatItIsNotSureOf) {
  const std::string declined[] = {
      R"({"type":"json_set","key":"k","path":"$","value":{}} )",
      R"({"type":"json_set","key":"k","path":"$","value":{}}})",
      R"({"type":"json_set","key":"k","path":"$","value":{})",
      R"({"type":"json_set","key":"k","path":"$","value":{},"branch":"b"})",
      R"({"type":"json_set","key":"k","path":"$","value":{},"value":[]})",
      R"({"type":"json_set","key":"k","path":"$","value":{} })",
      R"({"type":"json_set","key":"k","path":"$","value": {}})",
      R"({"type":"json_set","path":"$","key":"k","value":{}})",
      R"({"type":"json_set","key":"k","value":{},"path":"$"})",
      R"({"type":"json_set","space":"s","branch":"b","key":"k","path":"$","value":{}})",
      R"({"type":"json_set","branch":null,"key":"k","path":"$","value":{}})",
      R"({"type":"json_set","key":"\u006b","path":"$","value":{}})",
      "{\"type\":\"json_set\",\"key\":\"\xc3\xa9\",\"path\":\"$\",\"value\":{}}",
      R"({"type":"json_set","key":1,"path":"$","value":{}})",
      R"({"type":"json_set","key":"k","path":"$","value":null})",
      R"({"type":"json_set","key":"k","path":"$","value":"text"})",
      R"({"type":"json_set","key":"k","path":"$","value":5})",
      R"({"type":"json_set","key":"k","path":"$","value":)" + nested(127, "") + "}",
      R"({"type":"json_set","key":"k","path":"$"})",
      R"({"type": "json_set","key":"k","path":"$","value":{}})",
      R"({"type":"json_batch_set","key":"k","path":"$","value":{}})",
      R"(["json_set","k","$",{}])",
  };
  for (const std::string& text : declined) EXPECT_FALSE(read_canonical_json_set(text).has_value()) << text;
  EXPECT_TRUE(read_canonical_json_set(R"({"type":"json_set","key":"k","path":"$","value":)" + nested(126, "") + "}"));
  // What it declines is the general reader's to answer, refusals included.
  struct Refusal {
    std::string text;
    std::string message;
  };
  const Refusal refusals[] = {
      {R"({"type":"json_set","key":"k","path":"$","value":)" + nested(127, "") + "}", "recursion limit exceeded"},
      {R"({"type":"json_set","key":"k","path":"$","value":{},"value":[]})", "duplicate field `value`"},
      {R"({"type":"json_set","key":"k","path":"$","value":{}}})", "trailing characters"},
      {R"({"type":"json_set","key":"k","path":"$"})", "missing field `value`"},
  };
  for (const Refusal& refusal : refusals) {
    auto refused = read_command(refusal.text);
    ASSERT_FALSE(refused.has_value()) << refusal.text;
    EXPECT_NE(refused.error().message().find(refusal.message), std::string::npos) << refused.error().message();
  }
}

TEST(JsonGetFastReaderTest, GivesTheGeneralReadersCommandOrDeclines) {
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {R"({"type":"json_get","key":"doc-1","path":"$"})", true},
      {R"({"type":"json_get","key":"doc 1","path":"$.status[3].a"})", true},
      {R"({"type":"json_get","branch":"b-1","key":"k","path":"$"})", true},
      {R"({"type":"json_get","space":"s","key":"k","path":"$.a"})", true},
      {R"({"type":"json_get","branch":"main","space":"s","key":"","path":""})", true},
      {R"({"type":"json_get","key":"k","path":"$","as_of":5})", false},
      {R"({"type":"json_get","key":"k","path":"$","as_of_time":5})", false},
      {R"({"type":"json_get","key":"k","path":"$"} )", false},
      {R"({"type":"json_get","key":"k","path":"$"}})", false},
      {R"({"type":"json_get","key":"k","path":"$")", false},
      {R"({"type":"json_get","path":"$","key":"k"})", false},
      {R"({"type":"json_get","key":"k"})", false},
      {R"({"type":"json_get","key":"k","path":"$","path":"$.a"})", false},
      {R"({"type":"json_get","key":"k","path":"$","extra":1})", false},
      {R"({"type":"json_get","space":"s","branch":"b","key":"k","path":"$"})", false},
      {R"({"type":"json_get","branch":null,"key":"k","path":"$"})", false},
      {R"({"type":"json_get","key":"\u006b","path":"$"})", false},
      {"{\"type\":\"json_get\",\"key\":\"\xc3\xa9\",\"path\":\"$\"}", false},
      {R"({"type":"json_get","key":1,"path":"$"})", false},
      {R"({"type": "json_get","key":"k","path":"$"})", false},
      {R"({"type":"json_gets","key":"k","path":"$"})", false},
      {R"(["json_get","k","$"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto fast = read_canonical_json_get(c.text);
    ASSERT_EQ(fast.has_value(), c.taken);
    auto through = read_command(c.text);
    if (!fast) continue;
    // The general reader alone: the same members with the tag last.
    const std::string general_text = "{" + c.text.substr(19, c.text.size() - 20) + R"(,"type":"json_get"})";
    ASSERT_FALSE(read_canonical_json_get(general_text).has_value()) << general_text;
    auto general = read_command(general_text);
    ASSERT_TRUE(general.has_value()) << general.error().message();
    EXPECT_EQ(*fast, general->body().get<types::json::JsonGet>());
    ASSERT_TRUE(through.has_value());
    EXPECT_EQ(*through, *general);
  }
  // What it declines is the general reader's to answer, refusals included.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"type":"json_get","key":"k","path":"$","path":"$.a"})", "duplicate field `path`"},
      {R"({"type":"json_get","key":"k"})", "missing field `path`"},
      {R"({"type":"json_get","key":"k","path":"$"}})", "trailing characters"},
  };
  for (const auto& [text, message] : refusals) {
    auto refused = read_command(text);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_NE(refused.error().message().find(message), std::string::npos) << refused.error().message();
  }
}

}  // namespace json_point_fast_reader_test
}  // namespace morvex::executor::command
