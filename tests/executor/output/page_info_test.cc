/*
 * Pins the JSON form of a page in both directions. The reader tests parse a text into content,
 * pass that to PageInfo's deserialize and compare the resulting page or the exact refusal message.
 * The writer test wraps pages in an Output and compares whole strings, so a changed key order or
 * wording fails here.
 */
#include "executor/output/page_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/output/output.h"

namespace morvex::executor::output {
namespace {

namespace json = core::json;
using types::common::Bytes;

// C appears only in the return type, so callers must name it. It decides which cursor values are
// accepted: 5 is refused for std::string, while 42 is read for uint64_t.
template <class C>
Result<PageInfo<C>, json::JsonReadError> read(std::string_view text) {
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return PageInfo<C>::deserialize(*content);
}

TEST(PageInfoReader, ReadsTerminalAndContinuedPagesOfEachCursorType) {
  auto last = read<Bytes>(R"({"items":[],"has_more":false,"cursor":null})");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, PageInfo<Bytes>::last());
  // An absent cursor counts as null, which only a terminal page may have.
  auto no_cursor_key = read<Bytes>(R"({"has_more":false})");
  ASSERT_TRUE(no_cursor_key.has_value());
  EXPECT_EQ(*no_cursor_key, PageInfo<Bytes>::last());
  // "YWI=" is base64 for the bytes "ab". The items key is passed over and leaves no trace in the
  // page.
  auto more = read<Bytes>(R"({"items":["YQ=="],"has_more":true,"cursor":"YWI="})");
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(*more, PageInfo<Bytes>::make(true, Bytes{{'a', 'b'}}));
  auto events = read<uint64_t>(R"({"has_more":true,"cursor":42})");
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->cursor(), std::optional<uint64_t>(42));
  // With the cursor first, has_more is still unknown when the cursor is read, so the two can only
  // be checked against each other afterwards.
  auto text = read<std::string>(R"({"cursor":"next","has_more":true})");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->cursor(), std::optional<std::string>("next"));
  // A repeated key keeps its later value.
  auto repeated = read<std::string>(R"({"has_more":true,"cursor":"x","has_more":false,"cursor":null})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_FALSE(repeated->has_more());
}

TEST(PageInfoReader, RefusesPagesThatBreakARule) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"has_more":true,"cursor":null})", "non-terminal pages must carry a continuation cursor"},
      {R"({"has_more":true})", "non-terminal pages must carry a continuation cursor"},
      {R"({"has_more":false,"cursor":"x"})", "terminal pages must not carry a continuation cursor"},
      {R"({"items":[],"cursor":null})", "missing field `has_more`"},
      {R"({"has_more":"yes","cursor":null})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"has_more":true,"cursor":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto page = read<std::string>(c.text);
    ASSERT_FALSE(page.has_value()) << c.text;
    EXPECT_EQ(page.error().message(), c.message) << c.text;
  }
  // -1 is an integer but below the unsigned range, hence "invalid value" where a wrong JSON type
  // gives "invalid type".
  auto bad_u64 = read<uint64_t>(R"({"has_more":true,"cursor":-1})");
  ASSERT_FALSE(bad_u64.has_value());
  EXPECT_EQ(bad_u64.error().message(), "invalid value: integer `-1`, expected u64");
}

TEST(PageInfoWriter, ATerminalPageWritesANullCursor) {
  const Output last(KeysPage{{Bytes{{'a'}}}, PageInfo<Bytes>::last()});
  EXPECT_EQ(last.to_text(), R"({"type":"keys_page","data":{"items":["YQ=="],"has_more":false,"cursor":null}})");
  const Output more(SampleResult{7, {}, PageInfo<Bytes>::make(true, Bytes{{'b'}})});
  EXPECT_EQ(more.to_text(),
            R"({"type":"sample_result","data":{"total_count":7,"items":[],"has_more":true,"cursor":"Yg=="}})");
  // The value tree sorts its keys, so "data" precedes "type" and "cursor" comes first inside it,
  // unlike the text above.
  EXPECT_EQ(more.to_value_tree().dump(),
            R"({"data":{"cursor":"Yg==","has_more":true,"items":[],"total_count":7},"type":"sample_result"})");
}

}  // namespace
}  // namespace morvex::executor::output
