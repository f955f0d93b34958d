#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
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

// The double layout as the writer has always given it, built from the shortest
// round-trip digits alone: plain while the first digit's decimal exponent is
// -5..15, else d.ddde<sign><exp>; a non-finite value is null.
std::string layout_from_shortest_digits(double value) {
  if (!std::isfinite(value)) return "null";
  const DecimalDigits shortest = shortest_digits(value);
  const std::string& digits = shortest.digits;
  const int length = static_cast<int>(digits.size());
  const int point = shortest.point;
  const int k = point - length;
  std::string out = shortest.negative ? "-" : "";
  if (k >= 0 && point <= 16) {
    out += digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += point - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(point - 1));
  }
  return out;
}

TEST(JsonWriterTest, DoublesAreWrittenInTheLayoutOfTheirShortestDigits) {
  using limits = std::numeric_limits<double>;
  const double awkward[] = {0.0, -0.0, 1.0, -1.0, 2.0, 4.0, 0.5, 0.1, 0.2, 0.3, 1.0 / 3, 2.0 / 3, 123.456,
                            1e-4, std::nextafter(1e-4, 0.0), std::nextafter(1e-4, 1.0), 9.999999999999999e-5,
                            1e-5, std::nextafter(1e-5, 0.0), 9.9999999999999995e-6, 1e-6, 1e-7, 1.5e-7,
                            1e15, std::nextafter(1e15, 0.0), std::nextafter(1e15, 2e15), 999999999999999.9,
                            9999999999999998.0, 1e16, std::nextafter(1e16, 0.0), 1e21, 1e22, 1e23, -2.5e300,
                            9007199254740992.0, 9007199254740993.0, 4503599627370495.5, 123456789012345.67,
                            limits::max(), -limits::max(), limits::min(), limits::denorm_min(),
                            -limits::denorm_min(), limits::min() / 3, limits::epsilon(), limits::infinity(),
                            -limits::infinity(), limits::quiet_NaN(), -7.0, 10.0, 100.0, 123456789012345.0,
                            4503599627370496.0, 9007199254740991.0, -9007199254740991.0, 9007199254740994.0,
                            18014398509481984.0};
  auto check = [](double value) {
    std::string out = "[";
    append_float(out, value);
    ASSERT_EQ(out, "[" + layout_from_shortest_digits(value)) << std::hexfloat << value;
  };
  for (double value : awkward) check(value);
  // Every power of ten's neighbourhood and every binade, at random.
  std::mt19937_64 rng(42);
  for (int round = 0; round < 200000; ++round) {
    uint64_t bits = rng();
    if (round % 4 == 0) bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{1023 + (rng() % 120) - 60} << 52);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    check(value);
    // Integers of every size up to and past 2^53.
    const double integer = static_cast<double>(rng() >> (rng() % 64));
    check(round % 2 ? integer : -integer);
    if (round % 50 == 0) {
      const double ten = std::pow(10.0, static_cast<int>(rng() % 50) - 25);
      for (double near : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300), -ten}) check(near);
    }
  }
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

TEST(JsonWriterTest, EscapesQuoteBackslashControlCharactersAndBytesThatAreNotUtf8) {
  std::string out;
  append_json_string(out, "a\"b\\c\n\x01/\xc3\xa9\xff");
  EXPECT_EQ(out, std::string("\"a\\\"b\\\\c\\n\\u0001/") + "\xc3\xa9\\\\xff\"");
}

// Well-formed UTF-8 of every length passes as it is; each byte of a sequence
// that is not well-formed becomes the text `\xhh`, and what follows it is
// judged afresh. The JSON is UTF-8 and reads back as that text.
TEST(JsonWriterTest, BytesThatAreNotUtf8AreWrittenAsTheirHexText) {
  struct Case {
    std::string text;
    std::string read_back;
  };
  const Case cases[] = {
      {"k\xfe", "k\\xfe"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xc3", "\\xc3"},                               // a lead byte cut short
      {"\xc3(", "\\xc3("},                             // a lead byte before ASCII
      {"\xe2\x82", "\\xe2\\x82"},                      // a three-byte character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                      // an overlong form
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},             // an encoded surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},    // past U+10FFFF
      {"\x80\xc3\xa9", "\\x80\xc3\xa9"},                 // a lone continuation, then a character
      {"\xfe\xff" + std::string(16, 'a') + "\xff", "\\xfe\\xff" + std::string(16, 'a') + "\\xff"},
      {"\\xfe", "\\xfe"},                              // the text itself, already UTF-8
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    const nlohmann::json back = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(back.is_string()) << out;
    EXPECT_EQ(back.get<std::string>(), c.read_back) << out;
    EXPECT_EQ(json_string_needs_escape(c.text), c.read_back != c.text || c.text.find('\\') != std::string::npos)
        << out;
  }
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
      ASSERT_EQ(json_string_needs_escape(text), escaped.size() != 1) << "byte " << byte << " at " << at;
      // A second escaped byte a word or more further on is found too, after
      // the run between them is skipped.
      if (at < 4) {
        text[at + 12] = '"';
        out.clear();
        append_json_string(out, text);
        ASSERT_EQ(out, "\"" + std::string(at, 'a') + escaped + std::string(11, 'a') + "\\\"" +
                           std::string(7 - at, 'a') + "\"")
            << "byte " << byte << " at " << at;
      }
    }
  }
}

// Whether a text needs an escape is answered a word at a time, the last
// word overlapping the one before: at every length about a few words, one
// byte at any place, the first or the last of the text included, decides it.
TEST(JsonWriterTest, NeedsEscapeSeesEveryPlaceOfEveryLength) {
  const unsigned char bytes[] = {0x00, 0x1f, '"', '\\', 0x20, 0x7f, 0x80, 0xff, '/'};
  for (size_t length = 1; length <= 33; ++length) {
    for (const unsigned char byte : bytes) {
      // A high byte alone is no UTF-8 character.
      const bool escaped = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
      for (size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        ASSERT_EQ(json_string_needs_escape(text), escaped) << "byte " << int(byte) << " at " << at << " of " << length;
      }
    }
    EXPECT_FALSE(json_string_needs_escape(std::string(length, 'a')));
  }
  EXPECT_FALSE(json_string_needs_escape(""));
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

// A store that must read its text back as the same value asks first
// whether any string or member name, at any depth, would be escaped.
TEST(JsonWriterTest, StringsAreUtf8LooksAtEveryStringAndMemberName) {
  const nlohmann::json kept[] = {nullptr, 1, "caf\xc3\xa9", {{"k\xf0\x9f\x98\x80", {1, "a", {{"b", true}}}}}};
  for (const nlohmann::json& value : kept) EXPECT_TRUE(strings_are_utf8(value)) << to_compact_text(value);
  const nlohmann::json refused[] = {"ab\xff", nlohmann::json::array({"ok", "\xc3"}), {{"n\xed\xa0\x80", 1}},
                                    {{"a", {{"b", {1, "caf\xe9"}}}}}};
  for (const nlohmann::json& value : refused) EXPECT_FALSE(strings_are_utf8(value)) << to_compact_text(value);
}

TEST(JsonWriterTest, ValueTreeWithInvalidUtf8IsWrittenNotThrown) {
  nlohmann::json tree = {{"k", std::string("\xff\xfe")}, {"f", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(to_compact_text(tree), std::string("{\"f\":null,\"k\":\"\\\\xff\\\\xfe\"}"));
  // A message quotes a string as its JSON literal, escapes included.
  EXPECT_EQ(describe_value(tree["k"]), std::string("string \"\\\\xff\\\\xfe\""));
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
