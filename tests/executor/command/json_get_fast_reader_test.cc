// The quick road into json_get gives the very command the general reader
// gives for the same text, and declines every text it is not sure of, so a
// refused read keeps the general reader's error.
#include "executor/command/json_get_fast_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "executor/command/command_reader.h"

namespace morvex::executor::command {
namespace json_get_fast_reader_test {

TEST(JsonGetFastReaderTest, GivesTheGeneralReadersCommandOrDeclines) {
  struct Case {
    std::string text;
    // False means only that the quick reader must decline; it does not say whether the general
    // reader accepts the text.
    bool taken;
  };
  // Accepted texts put the tag first, then an optional branch, an optional space, key and path,
  // with nothing between the tokens. A blank inside a string is fine, as in "doc 1", but one after
  // a colon is not. Empty key and path strings are taken too.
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
    // Checked both ways: taking a text marked false fails just as declining one marked true does.
    ASSERT_EQ(fast.has_value(), c.taken);
    auto through = read_command(c.text);
    // The cut below fits only texts that start with the exact canonical prefix, so declined ones
    // must leave here.
    if (!fast) continue;
    // The general reader alone: the same members with the tag last.
    const std::string general_text = "{" + c.text.substr(19, c.text.size() - 20) + R"(,"type":"json_get"})";
    // The prefix `{"type":"json_get",` is 19 characters, and the twentieth one dropped is the
    // closing brace, giving for the first case `{"key":"doc-1","path":"$","type":"json_get"}`. If
    // the quick reader took this text as well, the comparison below could end up checking it
    // against itself.
    ASSERT_FALSE(read_canonical_json_get(general_text).has_value()) << general_text;
    auto general = read_command(general_text);
    ASSERT_TRUE(general.has_value()) << general.error().message();
    EXPECT_EQ(*fast, std::get<types::json::JsonGet>(general->body()));
    ASSERT_TRUE(through.has_value());
    // The ordinary entry point must give the same command for the canonical text, whichever road
    // it takes inside.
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
    // Only a part of the message is matched, so the error may carry further detail around it.
    EXPECT_NE(refused.error().message().find(message), std::string::npos) << refused.error().message();
  }
}

}  // namespace json_get_fast_reader_test
}  // namespace morvex::executor::command
