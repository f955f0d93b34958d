#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "core/json/json_content.h"
#include "core/json/json_messages.h"

namespace morvex::core::json {
namespace {

TEST(JsonWriterTest, ShortestRoundTripNumbers) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{1.0, "1.0"},        {0.1, "0.1"},          {-0.0, "-0.0"},      {1.5, "1.5"},
               {1e16, "1e+16"},      {1e15, "1000000000000000.0"}, {123.456, "123.456"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
               {0.0001, "0.0001"},  {1.5e-7, "1.5e-7"},    {1e20, "1e+20"},      {-2.5e300, "-2.5e+300"},
               {std::numeric_limits<double>::quiet_NaN(), "null"},
               {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    append_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string f32;
  append_float32(f32, 0.1f);
  EXPECT_EQ(f32, "0.1");
  f32.clear();
  append_float32(f32, 16777216.0f);
  EXPECT_EQ(f32, "16777216.0");
}

TEST(JsonWriterTest, Float32LayoutsAndArraysWriteTheSameNumbers) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{1.0f, "1.0"},          {-0.0f, "-0.0"},         {0.1f, "0.1"},
               {-123.456f, "-123.456"}, {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
               {1e-6f, "0.000001"},    {1.5e-7f, "1.5e-7"},      {3.4028235e38f, "3.4028235e+38"},
               {1e-45f, "1e-45"},      {0.33333334f, "0.33333334"},
               {std::numeric_limits<float>::quiet_NaN(), "null"},
               {-std::numeric_limits<float>::infinity(), "null"}};
  std::vector<float> values;
  std::string joined = "[";
  for (const auto& c : cases) {
    std::string out;
    append_float32(out, c.value);
    EXPECT_EQ(out, c.text);
    if (!values.empty()) joined += ',';
    joined += c.text;
    values.push_back(c.value);
  }
  joined += ']';
  // An array is written number for number as floating32 writes each, also
  // past the length the writer lays out at once.
  std::string array;
  JsonWriter(array).floating32_array(values);
  EXPECT_EQ(array, joined);
  for (int i = 0; i < 3000; ++i) values.push_back(std::ldexp(static_cast<float>(i * 7919 % 10007) / 10007.0f - 0.5f,
                                                             i % 80 - 40));
  std::string long_array;
  JsonWriter(long_array).floating32_array(values);
  std::string one_by_one;
  JsonWriter each(one_by_one);
  each.begin_array();
  for (float value : values) each.floating32(value);
  each.end_array();
  EXPECT_EQ(long_array, one_by_one);
  std::string empty;
  JsonWriter w(empty);
  w.begin_array();
  w.floating32_array({});
  w.floating32_array(std::span<const float>(values).first(1));
  w.end_array();
  EXPECT_EQ(empty, "[[],[1.0]]");
}

TEST(JsonWriterTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
  std::string out;
  append_json_string(out, "a\"b\\c\n\x01/\xc3\xa9\xff");
  EXPECT_EQ(out, std::string("\"a\\\"b\\\\c\\n\\u0001/") + "\xc3\xa9\xff\"");
}

// Long text is skipped eight bytes at a time: every byte, at every place in
// and across those words, escapes as it does on its own.
TEST(JsonWriterTest, EveryByteEscapesAlikeAtEveryPlaceInLongText) {
  for (int byte = 0; byte < 256; ++byte) {
    std::string alone;
    append_json_string(alone, std::string(1, static_cast<char>(byte)));
    const std::string escaped = alone.substr(1, alone.size() - 2);
    for (size_t at = 0; at < 20; ++at) {
      std::string text(20, 'a');
      text[at] = static_cast<char>(byte);
      std::string out;
      append_json_string(out, text);
      ASSERT_EQ(out, "\"" + std::string(at, 'a') + escaped + std::string(19 - at, 'a') + "\"")
          << "byte " << byte << " at " << at;
    }
  }
}

TEST(JsonWriterTest, CompactObjectsAndArraysPlaceCommas) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.unsigned_integer(1);
  w.key("b");
  w.begin_array();
  w.signed_integer(-1);
  w.null();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("c");
  w.string("x");
  w.end_object();
  EXPECT_EQ(out, R"({"a":1,"b":[-1,null,{}],"c":"x"})");
}

TEST(JsonWriterTest, ValueTreeWithInvalidUtf8IsWrittenNotThrown) {
  nlohmann::json tree = {{"k", std::string("\xff\xfe")}, {"f", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_compact_text(tree), std::string("{\"f\":null,\"k\":\"\xff\xfe\"}"));
  EXPECT_EQ(describe_value(tree["k"]), std::string("string \"\xff\xfe\""));
}

TEST(JsonMessagesTest, DescriptionsAndNameLists) {
  EXPECT_EQ(describe(JsonContent::floating(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe(JsonContent::floating(1e20)), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe(JsonContent::string("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(describe(JsonContent::signed_integer(-3)), "integer `-3`");
  EXPECT_EQ(describe_value(nlohmann::json::object()), "map");
  EXPECT_EQ(describe_value(nlohmann::json::array()), "sequence");
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_field_message("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_field_message("x", one), "unknown field `x`, expected `a`");
  EXPECT_EQ(unknown_field_message("x", two), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant_message("x", three), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace morvex::core::json
