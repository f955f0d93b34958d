#include "engine/data/json/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_parser.h"
#include "core/json/json_quick_reader.h"
#include "core/json/json_writer.h"
#include "fixtures/result_matchers.h"

namespace morvex::engine::data::json {
namespace {

using nlohmann::json;

json nest_arrays(size_t levels, json innermost) {
  json value = std::move(innermost);
  for (size_t i = 0; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

void expect_refused(const json& value, std::string_view code, std::string_view message) {
  auto checked = validate_json_value(value);
  ASSERT_FALSE(checked.has_value()) << "expected " << code;
  EXPECT_EQ(checked.error().code(), code);
  EXPECT_EQ(checked.error().message(), message);
}

constexpr std::string_view kTooDeep = "invalid_argument.engine.json_document_too_deep";
constexpr std::string_view kTooDeepMessage = "JSON document exceeds the maximum nesting depth";
constexpr std::string_view kTooLarge = "invalid_argument.engine.json_document_too_large";
constexpr std::string_view kTooLargeMessage = "JSON document exceeds the maximum encoded size";
constexpr std::string_view kArray = "invalid_argument.engine.json_array_too_large";
constexpr std::string_view kArrayMessage = "JSON document contains an oversized array";

TEST(JsonValueTest, DepthLimitCountsContainersOnly) {
  EXPECT_OK(validate_json_value(json(5)));
  EXPECT_OK(validate_json_value(nest_arrays(100, json(1))));
  EXPECT_OK(validate_json_value(nest_arrays(99, json::object())));
  expect_refused(nest_arrays(101, json("x")), kTooDeep, kTooDeepMessage);
  expect_refused(nest_arrays(100, json::object()), kTooDeep, kTooDeepMessage);
  // A deep branch beside a shallow one is still found.
  json mixed = json::object();
  mixed["a"] = 1;
  mixed["z"] = nest_arrays(100, json::array());
  expect_refused(mixed, kTooDeep, kTooDeepMessage);
  // Far too deep input is refused without recursing over it.
  expect_refused(nest_arrays(5000, json::array()), kTooDeep, kTooDeepMessage);
}

TEST(JsonValueTest, EncodedSizeLimitIsExact) {
  // ["<text>"] encodes to the text plus four bytes.
  json at_limit = json::array({std::string(kMaxJsonEncodedBytes - 4, 'x')});
  EXPECT_OK(validate_json_value(at_limit));
  at_limit[0] = std::string(kMaxJsonEncodedBytes - 3, 'x');
  expect_refused(at_limit, kTooLarge, kTooLargeMessage);
  // Escapes count as written: a line feed takes two bytes.
  at_limit[0] = std::string(kMaxJsonEncodedBytes - 5, 'x') + "\n";
  expect_refused(at_limit, kTooLarge, kTooLargeMessage);
}

TEST(JsonValueTest, ArrayLimitIsExactAndFoundAnywhere) {
  json flat = json::array();
  flat.get_ref<json::array_t&>().resize(kMaxJsonArrayElements, json(0));
  EXPECT_EQ(max_array_size(flat), kMaxJsonArrayElements);
  EXPECT_OK(validate_json_value(flat));
  json nested = json::array({json::object()});
  nested[0]["inner"] = std::move(flat);
  nested[0]["inner"].push_back(0);
  EXPECT_EQ(max_array_size(nested), kMaxJsonArrayElements + 1);
  expect_refused(nested, kArray, kArrayMessage);
  EXPECT_EQ(max_array_size(json::object()), 0u);
  EXPECT_EQ(max_array_size(json("s")), 0u);
}

TEST(JsonValueTest, FirstFailingCheckWins) {
  std::string big(kMaxJsonEncodedBytes, 'x');
  expect_refused(nest_arrays(101, json(big)), kTooDeep, kTooDeepMessage);
  json both = json::object();
  both["a"] = json::array();
  both["a"].get_ref<json::array_t&>().resize(kMaxJsonArrayElements + 1, json(0));
  both["b"] = std::move(big);
  expect_refused(both, kTooLarge, kTooLargeMessage);
}

TEST(JsonValueTest, CreateKeepsMembersInKeyOrderAndCopiesDeeply) {
  json given = json::object();
  given["b"] = 1;
  given["a"] = json::array({1, -2, 1.5});
  ASSERT_OK_AND_ASSIGN(JsonValue value, JsonValue::create(std::move(given)));
  EXPECT_EQ(core::json::to_compact_text(value.tree()), R"({"a":[1,-2,1.5],"b":1})");
  JsonValue copy = value;
  json taken = std::move(value).take();
  taken["c"] = true;
  EXPECT_EQ(core::json::to_compact_text(copy.tree()), R"({"a":[1,-2,1.5],"b":1})");
  auto refused = JsonValue::create(nest_arrays(101, json(0)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), kTooDeep);
}

// --- values made from buffered content ---

using core::json::JsonContent;

// Equal values of equal kinds all the way down, floats bit for bit (the
// trees' own equality takes 1, 1u and 1.0 for one another, and no NaN for
// itself).
bool same_tree(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same_tree(ia.value(), ib.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_tree(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

// Content made straight into text answers as content made into a tree first:
// the same refusal (code and message), else the same compact text, and the
// same tree when asked for, in the value and in a copy taken before.
void expect_as_tree_road(JsonContent content) {
  JsonContent copy = content;
  auto tree_road = JsonValue::create(core::json::to_value_tree(std::move(copy)));
  auto content_road = JsonValue::create(std::move(content));
  ASSERT_EQ(content_road.has_value(), tree_road.has_value());
  if (!tree_road) {
    EXPECT_EQ(content_road.error().code(), tree_road.error().code());
    EXPECT_EQ(content_road.error().message(), tree_road.error().message());
    return;
  }
  ASSERT_EQ(content_road->compact_text(), tree_road->compact_text());
  const JsonValue early_copy = *content_road;
  // Read back as content before any tree is built, and after: what the
  // tree gives as content (compared as trees so that number kinds count and
  // a NaN equals itself).
  const nlohmann::json tree_content = core::json::to_value_tree(core::json::from_value_tree(tree_road->tree()));
  EXPECT_TRUE(same_tree(core::json::to_value_tree(content_road->content()), tree_content));
  EXPECT_TRUE(same_tree(core::json::to_value_tree(tree_road->content()), tree_content));
  const std::string expected = core::json::to_compact_text(tree_road->tree());
  EXPECT_EQ(core::json::to_compact_text(content_road->tree()), expected);
  EXPECT_TRUE(same_tree(content_road->tree(), tree_road->tree()));
  EXPECT_EQ(core::json::to_compact_text(early_copy.tree()), expected);
  EXPECT_EQ(core::json::to_compact_text(JsonValue(early_copy).take()), expected);
}

void expect_text_as_tree_road(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 160));
  auto content = core::json::parse_content(text);
  ASSERT_TRUE(content.has_value()) << content.error().message();
  expect_as_tree_road(std::move(*content));
}

std::string nested_text(size_t levels, const std::string& open, const std::string& close, const std::string& inner) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonValueTest, ContentRoadMatchesTreeRoadOnDocuments) {
  const std::string texts[] = {
      "{}", "[]", R"({"b":1,"a":2,"c":{"z":[],"y":{}}})",
      R"({"a":1,"a":{"deep":[1,2]},"b":[{"k":1,"k":2}]})",  // repeated members: the last one counts
      R"({"x":{"k":1,"k":[1,2]},"y":3,"x":0})",
      R"({"s":"q\" b\\ s\/ \b\f\n\r\t \u0001 \u001f \u007f end"})",
      R"({"\u00e9":"\u00e9 \ud83d\ude00 日本","é":"again"})",
      R"({"a":1,"B":2,"_":3,"é":4,"~":5,"":6,"aa":7,"a\u0000":8,"\u007f":9,"😀":10,"\uffff":11})",
      R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
      R"([0.1,1.5e-7,1e5,1E+5,1e-5,2.5E-3,123456789012345678901234567890,1e308,-1e-308,5e-324,0.0,-0.0,1.0])",
      R"([100000000000000000000.0,9007199254740993,0.30000000000000004,1e15,1e16,1e-4,12e0,-0e-0])",
      R"([true,false,null,{"t":true,"f":false,"n":null}])",
      R"( { "spaced" : [ 1 , 2 ] , "out" : { } } )",
      nested_text(100, "[", "]", "1"),
      nested_text(101, "[", "]", "1"),
      nested_text(99, "[", "]", "{}"),
      nested_text(100, "[", "]", "{}"),
      nested_text(100, R"({"k":)", "}", "[]"),
      nested_text(50, R"({"a":[)", "]}", "0"),
      nested_text(50, R"({"a":[)", "]}", "[]"),
      // Too deep only where the tree drops it, or in a member the tree keeps.
      R"({"a":)" + nested_text(110, "[", "]", "0") + R"(,"a":1})",
      R"({"a":1,"a":)" + nested_text(110, "[", "]", "0") + "}",
  };
  for (const std::string& text : texts) expect_text_as_tree_road(text);
  // Scalars, as a path read finds them, taken out of an array: the checking
  // reader's end of a top-level scalar is not to be trusted.
  const std::string scalars[] = {R"("text")", R"("q\"\\\u00e9\n😀")", R"("")", "0", "5", "-5", "-0", "1.5", "-0.0",
                                 "18446744073709551616", "-9223372036854775809", "true", "false", "null"};
  for (const std::string& text : scalars) {
    SCOPED_TRACE(text);
    auto content = core::json::parse_content("[" + text + "]");
    ASSERT_TRUE(content.has_value()) << content.error().message();
    expect_as_tree_road(std::move(content->items.at(0)));
  }
}

// The JSON readers refuse text that is no UTF-8, so a stored document that
// held some would read as lost data. Whatever builds the value (a converter
// of file cells, content made in code), it is refused before it is stored.
TEST(JsonValueTest, TextThatIsNotUtf8IsRefusedOnEveryRoad) {
  constexpr std::string_view kMessage =
      "JSON value cannot be serialized: a string or member name is not valid UTF-8";
  for (const json& value : {json("ab\xff"), json::array({"ok", "\xc3"}), json{{"n\xed\xa0\x80", 1}},
                            json{{"a", {{"b", "caf\xe9"}}}}}) {
    SCOPED_TRACE(value.dump(-1, ' ', false, json::error_handler_t::replace));
    expect_refused(value, "invalid_argument.engine.json_value", kMessage);
    auto created = JsonValue::create(value);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().code(), "invalid_argument.engine.json_value");
    auto from_content = JsonValue::create(core::json::from_value_tree(value));
    ASSERT_FALSE(from_content.has_value());
    EXPECT_EQ(from_content.error().message(), kMessage);
  }
  EXPECT_TRUE(JsonValue::create(json{{"caf\xc3\xa9", "\xf0\x9f\x99\x82"}}).has_value());
}

TEST(JsonValueTest, ContentRoadMatchesTreeRoadOnContentNoReaderMakes) {
  // Content built in code may hold what no text reader hands over: such a
  // value is the tree road's, text and all.
  auto map = [](std::vector<core::json::JsonEntry> entries) { return JsonContent::map(std::move(entries)); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<JsonContent> contents;
  contents.push_back(JsonContent::string("\xff"));
  contents.push_back(map({{"k", JsonContent::string("ok \xc3")}}));
  contents.push_back(map({{"\xed\xa0\x80", JsonContent::null()}, {"a", JsonContent::floating(1)}}));
  contents.push_back(JsonContent::sequence({JsonContent::floating(nan), JsonContent::floating(-inf)}));
  contents.push_back(JsonContent::floating(-0.0));
  contents.push_back(JsonContent::sequence({JsonContent::signed_integer(5), JsonContent::signed_integer(-5)}));
  contents.push_back(JsonContent::string("plain"));
  contents.push_back(JsonContent::null());
  JsonContent deep = JsonContent::unsigned_integer(1);
  for (int i = 0; i < 300; ++i) deep = JsonContent::sequence({std::move(deep)});
  contents.push_back(std::move(deep));
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    expect_as_tree_road(std::move(contents[i]));
  }
}

TEST(JsonValueTest, ContentRoadMatchesTreeRoadAtSizeAndArrayLimits) {
  // ["<text>"] encodes to the text plus four bytes.
  auto sized = [](size_t text_bytes) {
    return JsonContent::sequence({JsonContent::string(std::string(text_bytes, 'x'))});
  };
  expect_as_tree_road(sized(kMaxJsonEncodedBytes - 4));
  expect_as_tree_road(sized(kMaxJsonEncodedBytes - 3));
  // Too deep wins over too large.
  JsonContent deep = JsonContent::null();
  for (int i = 0; i < 101; ++i) deep = JsonContent::sequence({std::move(deep)});
  expect_as_tree_road(JsonContent::map({{"a", std::move(deep)}, {"b", sized(kMaxJsonEncodedBytes)}}));
  std::vector<JsonContent> items(kMaxJsonArrayElements, JsonContent::unsigned_integer(0));
  expect_as_tree_road(JsonContent::map({{"a", JsonContent::sequence(items)}}));
  items.push_back(JsonContent::null());
  expect_as_tree_road(JsonContent::map({{"a", JsonContent::sequence(std::move(items))}}));
}

// Content from a reader that packs long arrays of scalars (a command's)
// answers as the tree road does too, at the limits and past them, where the
// text written so far is no longer kept.
TEST(JsonValueTest, ContentRoadMatchesTreeRoadOnPackedArrays) {
  const auto packed = [](const std::string& text) {
    core::json::ContentBuilder builder(core::json::RunPacking::packed);
    EXPECT_TRUE(core::json::quick_run_events(text, builder).has_value());
    return builder.take();
  };
  const auto zeros = [](size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
  };
  const std::string run = zeros(200);
  // {"a":<run>,"b":"<filler>"} is this long, the filler left out.
  const size_t framing = std::string(R"({"a":,"b":""})").size() + run.size();
  const auto filled = [&](size_t encoded) {
    return R"({"a":)" + run + R"(,"b":")" + std::string(encoded - framing, 'x') + R"("})";
  };
  const std::string too_deep = nested_text(101, "[", "]", "0");
  const std::string texts[] = {
      "[" + run + "," + R"([-1,2.5,true,null,"s"],)" + zeros(300) + "]",
      filled(kMaxJsonEncodedBytes),
      filled(kMaxJsonEncodedBytes + 1),
      R"({"a":)" + zeros(kMaxJsonArrayElements + 1) + "}",
      // Past the size limit, a later member too deep still wins, and a
      // repeated member still sends the value down the tree road.
      R"({"a":")" + std::string(kMaxJsonEncodedBytes, 'x') + R"(","b":)" + run + R"(,"c":)" + too_deep + "}",
      R"({"a":)" + run + R"(,"b":")" + std::string(kMaxJsonEncodedBytes, 'x') + R"(","a":1})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60) + " (" + std::to_string(text.size()) + " bytes)");
    expect_as_tree_road(packed(text));
  }
}

// Seeded documents over keys that repeat, sort by byte and hold escapes,
// strings with escapes and several scripts, and numbers in every spelling
// the reader takes.
class DocumentTexts {
 public:
  explicit DocumentTexts(uint32_t seed) : random_(seed) {}

  std::string next() { return value(0); }

 private:
  size_t pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random_); }

  std::string value(size_t depth) {
    const size_t kind = depth == 0 ? 7 + pick(2) : pick(depth > 5 ? 7 : 9);
    static const char* const kScalars[] = {"true", "false", "null"};
    static const char* const kNumbers[] = {
        "0",   "-0",  "7",    "-7",   "42.5", "1e3",  "1E-3", "-2.5e+2", "0.1", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1.0", "3e0", "123.456e-10"};
    static const char* const kStrings[] = {R"("")", R"("plain")", R"("tab\there")", R"("\u00e9t\u00e9")",
                                           R"("\ud83d\ude00")", R"("日本語")", R"("q\"\\\/")", R"("ctl\u0001")"};
    switch (kind) {
      case 0: return kScalars[pick(3)];
      case 1:
      case 2:
      case 3: return kNumbers[pick(std::size(kNumbers))];
      case 4:
      case 5:
      case 6: return kStrings[pick(std::size(kStrings))];
      case 7: {
        std::string text = "[";
        for (size_t i = 0, count = pick(5); i < count; ++i) text += (i ? "," : "") + value(depth + 1);
        return text + "]";
      }
      default: {
        static const char* const kKeys[] = {R"("a")", R"("b")", R"("B")", R"("aa")", R"("")", R"("\u0061")",
                                            R"("é")", R"("\n")", R"("z\"")", R"("_1")", R"("😀")"};
        std::string text = "{";
        for (size_t i = 0, count = pick(7); i < count; ++i)
          text += (i ? "," : "") + std::string(kKeys[pick(std::size(kKeys))]) + ":" + value(depth + 1);
        return text + "}";
      }
    }
  }

  std::mt19937 random_;
};

TEST(JsonValueTest, ContentRoadMatchesTreeRoadOnSeededDocuments) {
  DocumentTexts texts(20261220);
  for (int i = 0; i < 400; ++i) expect_text_as_tree_road(texts.next());
}

}  // namespace
}  // namespace morvex::engine::data::json
