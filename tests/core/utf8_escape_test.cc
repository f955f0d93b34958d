// The one spelling of bytes that are not UTF-8 in emitted text, and the
// structured log, whose sinks only ever see UTF-8.
#include "core/utf8_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/structured_log.h"

namespace morvex::core {
namespace {

struct Case {
  std::string text;
  std::string escaped;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"", ""},
      {"plain", "plain"},
      {"k\xfe", "k\\xfe"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // two, three and four bytes
      {"\xfe\xff" "v", "\\xfe\\xffv"},                 // a UTF-16 byte order mark
      {"v\xff", "v\\xff"},
      {"\xc3", "\\xc3"},                               // a lead byte cut short
      {"\xe2\x82" "a", "\\xe2\\x82a"},                  // a three-byte character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                      // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // an encoded surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},    // past U+10FFFF
      {"\x80\xc3\xa9", "\\x80\xc3\xa9"},               // a lone continuation, then a character
      {std::string(20, 'a') + "\xff" + std::string(9, 'b'), std::string(20, 'a') + "\\xff" + std::string(9, 'b')},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // ASCII control bytes are UTF-8
  };
  return table;
}

TEST(Utf8EscapeTest, BytesThatAreNotUtf8BecomeTheirHexTextAndTheRestPasses) {
  for (const Case& c : cases()) {
    EXPECT_EQ(utf8_escaped(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(is_well_formed_utf8(c.text), c.text == c.escaped) << c.escaped;
    EXPECT_TRUE(is_well_formed_utf8(utf8_escaped(c.text))) << c.escaped;
    std::string out = "x";
    append_utf8_escaped(out, c.text);
    EXPECT_EQ(out, "x" + c.escaped);
  }
}

// Every sink, an installed one as the standard-error one, sees an event's
// texts in UTF-8; well-formed texts reach it unchanged.
TEST(StructuredLogTest, ASinkSeesEveryTextOfAnEventInUtf8) {
  std::vector<LogEvent> seen;
  LogSink previous = set_log_sink([&](const LogEvent& event) { seen.push_back(event); });
  log_event(LogEvent{LogLevel::Warn, "t\xff", "m\xfe", {{"path\xc3", "/d/\xff.csv"}, {"caf\xc3\xa9", "ok"}}});
  set_log_sink(std::move(previous));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (LogEvent{LogLevel::Warn, "t\\xff", "m\\xfe", {{"path\\xc3", "/d/\\xff.csv"}, {"caf\xc3\xa9", "ok"}}}));
}

}  // namespace
}  // namespace morvex::core
