// The canonical-text check must answer yes exactly when the JSON writer,
// given the tree the reader makes of a text, writes that very text back:
// a yes too many would store and hash a text other than the payload's own,
// a no too many only costs the writing it saves.
#include "engine/data/event/event_payload_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "engine/data/event/event_types.h"

namespace morvex::engine::data::event {
namespace {

size_t payload_tree_depth(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, payload_tree_depth(item));
  return deepest + 1;
}

TEST(PayloadTextTest, CanonicalExactlyWhenTheWriterGivesTheTextBack) {
  const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
  const std::string texts[] = {
      // key order, repeats, white space
      R"({"a":1,"b":2})", R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({"a":1, "b":2})", R"( {"a":1})",
      R"({"A":1,"a":2,"\u00e9":3})", "{\"A\":1,\"a\":2,\"\xc3\xa9\":3}", "{\"\xc3\xa9\":1,\"z\":2}",
      R"({"a\"":1,"a":2})", R"({"a":1,"a\"":2})", R"({"a\n":1,"a\t":2})", R"({"a\t":1,"a\n":2})",
      R"({"\u0000":1,"\u0001":2})", R"({"":1,"a":{"b":{},"c":[]}})",
      // escapes
      R"({"s":"q\"b\\n\nt\tr\rb\bf\f"})", R"({"s":"\u001f\u0000\u007f"})", R"({"s":"\u001F"})",
      R"({"s":"\u0008"})", R"({"s":"\u000a"})", R"({"s":"\/"})", R"({"s":"/"})", R"({"s":"\u0041"})",
      R"({"s":"\ud83d\ude00"})", "{\"s\":\"\xf0\x9f\x98\x80\x7f\"}", "{\"s\":\"\t\"}",
      // numbers in every form
      R"({"n":0})", R"({"n":-0})", R"({"n":7})", R"({"n":-7})", R"({"n":007})",
      R"({"n":18446744073709551615})", R"({"n":18446744073709551616})", R"({"n":-9223372036854775808})",
      R"({"n":-9223372036854775809})", R"({"n":1.0})", R"({"n":1.5})", R"({"n":-0.0})", R"({"n":0.1})",
      R"({"n":1e3})", R"({"n":1E3})", R"({"n":1000.0})", R"({"n":1e+16})", R"({"n":1e16})",
      R"({"n":1.0e16})", R"({"n":1e-05})", R"({"n":1e-5})", R"({"n":0.00001})", R"({"n":0.0001})",
      R"({"n":0.30000000000000004})", R"({"n":0.3000000000000000444})", R"({"n":1.7976931348623157e+308})",
      R"({"n":5e-324})", R"({"n":4.9406564584124654e-324})", R"({"n":123456789012345680.0})",
      R"({"n":1.2345678901234568e+17})", R"({"n":2.5E-7})", R"({"n":2.5e-07})",
      // literals, arrays, depth
      R"({"t":true,"f":false,"z":null})", R"({"f":false,"t":true,"z":null})", R"({"a":[1,[2,[3]],{}]})",
      R"({"a":[ ]})", R"({"a":[]})", "{\"a\":" + deep + "}",
      // not JSON, or not all of it
      R"({"a":1)", R"({"a":1}})", R"({"a":tru})", R"({"a":01})", R"({"a":1.})", R"({"a":"x)", R"([1,])", "",
  };
  int canonical = 0, not_canonical = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<size_t> depth = compact_text_depth(text);
    auto content = core::json::parse_content(text);
    if (!content) {
      EXPECT_FALSE(depth.has_value());
      ++not_canonical;
      continue;
    }
    const nlohmann::json tree = core::json::to_value_tree(*content);
    const bool written_back = core::json::to_compact_text(tree) == text;
    EXPECT_EQ(depth.has_value(), written_back) << core::json::to_compact_text(tree);
    if (depth) {
      EXPECT_EQ(*depth, payload_tree_depth(tree));
    }
    ++(written_back ? canonical : not_canonical);
  }
  EXPECT_GT(canonical, 20);
  EXPECT_GT(not_canonical, 20);
}

// A payload given the text it was read from validates to the same text as
// without it, with that text taken only when it is canonical, and the same
// refusals.
TEST(PayloadTextTest, NotedPayloadsValidateAsWrittenOnes) {
  auto tree_of = [](const std::string& text) {
    auto content = core::json::parse_content(text);
    EXPECT_TRUE(content.has_value()) << text;
    return std::make_shared<const nlohmann::json>(core::json::to_value_tree(*content));
  };
  auto noted = [&](const std::string& text) {
    return EventPayload::create(tree_of(text), std::make_shared<const std::string>(text));
  };
  for (const std::string text : {R"({"a":1,"b":[true,null]})", R"({"b":1,"a":2})", R"({ "a":1.50})"}) {
    SCOPED_TRACE(text);
    auto value = tree_of(text);
    auto read_text = std::make_shared<const std::string>(text);
    auto with_note = EventPayload::create(value, read_text);
    auto without = EventPayload::create(nlohmann::json(*value));
    ASSERT_TRUE(with_note.has_value() && without.has_value());
    EXPECT_EQ(with_note->compact_text(), without->compact_text());
    const bool taken = &with_note->compact_text() == read_text.get();
    EXPECT_EQ(taken, compact_text_depth(text).has_value());
  }
  const std::string too_deep = "{\"a\":" + std::string(130, '[') + std::string(130, ']') + "}";
  const std::string deepest_stored = "{\"a\":" + std::string(125, '[') + std::string(125, ']') + "}";
  const std::string one_too_deep = "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}";
  for (const std::string& text : {deepest_stored, one_too_deep}) {
    SCOPED_TRACE(text.size());
    auto with_note = noted(text);
    auto without = EventPayload::create(nlohmann::json(*tree_of(text)));
    ASSERT_EQ(with_note.has_value(), without.has_value());
    EXPECT_EQ(with_note.has_value(), text == deepest_stored);
    if (!with_note) {
      EXPECT_EQ(with_note.error().message(), without.error().message());
    }
  }
  EXPECT_FALSE(compact_text_depth(too_deep).has_value());
  // Invalid UTF-8 in a canonical text is refused as the written text is.
  auto bad = EventPayload::create(std::make_shared<const nlohmann::json>(nlohmann::json{{"s", std::string("\xff")}}),
                                  std::make_shared<const std::string>("{\"s\":\"\xff\"}"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "event payload cannot be encoded: invalid UTF-8 text");
}

// A payload made from its text alone validates as the value read from that
// text does: the same compact text, hash input and value, or the same
// refusal, whether the text is the compact one or not.
TEST(PayloadTextTest, PayloadsFromTextAloneValidateAsTheirValues) {
  const std::string deepest_stored = "{\"a\":" + std::string(125, '[') + std::string(125, ']') + "}";
  const std::string one_too_deep = "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string texts[] = {
      R"({"a":1,"b":[true,null]})", R"({"b":1,"a":2})", R"({ "a":1.50})", R"({})", R"([1,2])", R"("s")", "7",
      R"({"a":-0.0,"b":1e300,"c":18446744073709551615,"d":-9223372036854775808})", R"({"a":"\u00e9\n"})",
      R"({"a":1,"a":2})", deepest_stored, one_too_deep,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto content = core::json::parse_content(text);
    ASSERT_TRUE(content.has_value());
    auto from_text = EventPayload::create_from_text(std::make_shared<const std::string>(text));
    auto from_value = EventPayload::create(core::json::to_value_tree(*content));
    ASSERT_EQ(from_text.has_value(), from_value.has_value());
    if (!from_value) {
      EXPECT_EQ(from_text.error().code(), from_value.error().code());
      EXPECT_EQ(from_text.error().message(), from_value.error().message());
      continue;
    }
    EXPECT_EQ(from_text->compact_text(), from_value->compact_text());
    EXPECT_EQ(from_text->value(), from_value->value());
    EXPECT_EQ(*from_text, *from_value);
  }
}

// A text the writer wrote is taken as it is without the form and UTF-8
// scans: for every writer's text of the values below (keys out of order and
// repeated in the source, escapes, multi-byte text, every number kind) the
// payload is the one `create_from_text` makes of the same text, and a
// non-object or an oversized text is refused in the same words.
TEST(PayloadTextTest, WrittenTextsValidateAsTheScannedOnes) {
  const std::string sources[] = {
      R"({"b":1,"a":[true,null,{"z":{},"y":[]}]})",
      R"({})",
      R"({"k":"\"\\\b\f\n\r\t\u0001\u001f/","\u00e9":"\ud83d\ude00€"})",
      R"({"a":-0.0,"b":1e300,"c":18446744073709551615,"d":-9223372036854775808,"e":0.1,"f":-7})",
      R"({"a":1,"a":2,"b":{"c":1,"c":[3]}})",
      R"([1,2])", R"("s")", "7", "null",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto content = core::json::parse_content(source);
    ASSERT_TRUE(content.has_value());
    const auto written =
        std::make_shared<const std::string>(core::json::to_compact_text(core::json::to_value_tree(*content)));
    auto taken = EventPayload::create_from_written_text(written);
    auto scanned = EventPayload::create_from_text(written);
    ASSERT_EQ(taken.has_value(), scanned.has_value());
    if (!scanned) {
      EXPECT_EQ(taken.error().code(), scanned.error().code());
      EXPECT_EQ(taken.error().message(), scanned.error().message());
      continue;
    }
    EXPECT_EQ(&taken->compact_text(), written.get());
    EXPECT_EQ(taken->compact_text(), scanned->compact_text());
    EXPECT_EQ(taken->value(), scanned->value());
  }
  auto none = EventPayload::create_from_written_text(nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "event payload must be a JSON object");
  // One byte past the limit, and exactly at it.
  for (const size_t size : {EventPayload::kMaxEncodedBytes + 1, EventPayload::kMaxEncodedBytes}) {
    auto text = std::make_shared<std::string>("{\"a\":\"");
    text->append(size - text->size() - 2, 'x');
    text->append("\"}");
    ASSERT_EQ(text->size(), size);
    auto taken = EventPayload::create_from_written_text(text);
    auto scanned = EventPayload::create_from_text(text);
    ASSERT_EQ(taken.has_value(), scanned.has_value());
    EXPECT_EQ(taken.has_value(), size == EventPayload::kMaxEncodedBytes);
    if (!taken) {
      EXPECT_EQ(taken.error().code(), scanned.error().code());
      EXPECT_EQ(taken.error().message(), scanned.error().message());
    }
  }
}

}  // namespace
}  // namespace morvex::engine::data::event
