/*
 * Checks how a byte string crosses the JSON boundary: it is written as a padded base64 string and
 * read from either base64 or an array of numbers. Two helpers turn a read or a write into plain
 * text, so most cases compare one string with another. The later tests take the same rules through
 * a packed array, through optional and list forms, and through value trees. Refusals are compared
 * word for word, so a changed message fails here even when the input is still refused.
 */
#include "executor/types/common/bytes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "core/json/json_quick_reader.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::common {
namespace {

namespace json = core::json;

// Folds each outcome into one string so a table row needs one expected text. A parse failure gets
// the "parse: " prefix, which tells it apart from a refusal by the decoder. Success gives each
// byte in decimal followed by a dot: bytes 0, 1, 2 become "0.1.2." and no bytes become "".
std::string read_result(std::string_view text) {
  auto content = json::parse_content(text);
  if (!content) return "parse: " + content.error().message();
  auto bytes = Bytes::deserialize(*content);
  if (!bytes) return bytes.error().message();
  std::string hex;
  for (uint8_t b : bytes->data) hex += std::to_string(b) + ".";
  return hex;
}

// Writes the value through the writer and also demands that the compact text of its tree form is
// identical. The check is an EXPECT, so the text is still returned and compared by the caller
// after a mismatch.
std::string written(const Bytes& bytes) {
  std::string out;
  json::JsonWriter writer(out);
  bytes.serialize(writer);
  EXPECT_EQ(json::to_compact_text(bytes.to_value_tree()), out);
  return out;
}

TEST(BytesTest, WritesPaddedStandardBase64) {
  EXPECT_EQ(written(Bytes{{0, 1, 2}}), "\"AAEC\"");
  // 0xff splits into 111111 (63, '/') and 110000 (48, 'w') plus two pads. Together with the 0xfb,
  // 0xff case, which needs '+', this pins the standard alphabet and not the URL-safe one.
  EXPECT_EQ(written(Bytes{{0xff}}), "\"/w==\"");
  EXPECT_EQ(written(Bytes{}), "\"\"");
  EXPECT_EQ(written(Bytes{{0xfb, 0xff}}), "\"+/8=\"");
}

TEST(BytesTest, ReadsBase64OrByteArrays) {
  // Offsets count from zero and symbols are given as character codes: 82 is 'R', 32 a space, 45
  // '-'. "QR==" is refused although its length and padding fit: R is 010001, and its low four bits
  // lie beyond the single decoded byte and must be zero. "QQ==" leaves those bits zero and gives
  // 65.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {R"("AAEC")", "0.1.2."},
      {R"([0,1,2])", "0.1.2."},
      {R"("")", ""},
      {R"([])", ""},
      {R"("QQ==")", "65."},
      {R"([255])", "255."},
      {R"("QQ")", "invalid base64 bytes: Invalid padding"},
      {R"("QR==")", "invalid base64 bytes: Invalid last symbol 82, offset 1."},
      {R"("Q")", "invalid base64 bytes: Invalid input length: 1"},
      {R"("QQ== ")", "invalid base64 bytes: Invalid symbol 32, offset 4."},
      {R"("-w==")", "invalid base64 bytes: Invalid symbol 45, offset 0."},
      {R"([256])", "invalid value: integer `256`, expected u8"},
      {R"([-1])", "invalid value: integer `-1`, expected u8"},
      {R"([1.5])", "invalid type: floating point `1.5`, expected u8"},
      {R"(["a"])", "invalid type: string \"a\", expected u8"},
      {R"(null)", "invalid type: null, expected a base64 string or an array of byte values"},
      {R"({})", "invalid type: map, expected a base64 string or an array of byte values"},
      {R"(true)", "invalid type: boolean `true`, expected a base64 string or an array of byte values"},
      {R"(7)", "invalid type: integer `7`, expected a base64 string or an array of byte values"},
      {R"(0.5)", "invalid type: floating point `0.5`, expected a base64 string or an array of byte values"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_result(c.text), c.result) << c.text;
  // The value-tree path follows the same rules.
  ASSERT_OK_AND_ASSIGN(Bytes from_tree, Bytes::deserialize(nlohmann::json::array({0, 1, 2})));
  EXPECT_EQ(from_tree, Bytes({0, 1, 2}));
  auto refused = Bytes::deserialize(nlohmann::json("QQ"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid base64 bytes: Invalid padding");
}

// A long array of byte values is held packed by the command reader; it
// reads into the same bytes, and its first element that is no byte is
// refused in the same words, as the same array held element by element.
TEST(BytesTest, LongByteArraysReadAlikePackedOrNot) {
  // The body keeps its trailing comma so that one last element can be appended. As 7 is odd, i * 7
  // % 256 runs through all 256 byte values before repeating: 0, 7, up to 252 at i = 36, then 3 at
  // i = 37.
  std::string body;
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < 5000; ++i) {
    body += std::to_string(i * 7 % 256) + ",";
    expected.push_back(static_cast<uint8_t>(i * 7 % 256));
  }
  for (std::string_view last : {"255", "256", "-1", "1.5", "true", "null", "\"a\""}) {
    const std::string text = "[" + body + std::string(last) + "]";
    json::ContentBuilder builder(json::RunPacking::packed);
    ASSERT_TRUE(json::quick_run_events(text, builder).has_value());
    const json::JsonContent packed = builder.take();
    // Without a run the comparison below would not exercise the packed form at all, so this must
    // hold for the last elements that are no byte as well.
    ASSERT_NE(packed.run, nullptr) << last;
    auto read = Bytes::deserialize(packed);
    const std::string plainly = read_result(text);
    if (last == "255") {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      std::vector<uint8_t> all = expected;
      all.push_back(255);
      EXPECT_EQ(read->data, all);
    } else {
      ASSERT_FALSE(read.has_value()) << last;
      EXPECT_EQ(read.error().message(), plainly) << last;
    }
  }
}

TEST(BytesTest, OptionalAndListForms) {
  std::string out;
  json::JsonWriter writer(out);
  writer.begin_object();
  writer.key("a");
  write_optional_bytes(writer, std::nullopt);
  writer.key("b");
  write_optional_bytes(writer, Bytes{{1}});
  writer.key("c");
  write_bytes_list(writer, {Bytes{{0, 1, 2}}, Bytes{}});
  writer.key("d");
  write_bytes_list(writer, {});
  writer.end_object();
  EXPECT_EQ(out, R"({"a":null,"b":"AQ==","c":["AAEC",""],"d":[]})");

  // The keys are in alphabetical order already, so the tree, which sorts its keys, yields the same
  // text as the writer. A new key out of that order would break the comparison below.
  nlohmann::json tree = nlohmann::json::object();
  tree["a"] = optional_bytes_to_value_tree(std::nullopt);
  tree["b"] = optional_bytes_to_value_tree(Bytes{{1}});
  tree["c"] = bytes_list_to_value_tree({Bytes{{0, 1, 2}}, Bytes{}});
  tree["d"] = bytes_list_to_value_tree({});
  EXPECT_EQ(json::to_compact_text(tree), out);

  ASSERT_OK_AND_ASSIGN(auto content, json::parse_content(out));
  ASSERT_OK_AND_ASSIGN(auto absent, read_optional_bytes(&content.entries[0].value));
  EXPECT_FALSE(absent.has_value());
  // A null pointer stands for a key that is not there; it reads as no value, just like an explicit
  // null.
  ASSERT_OK_AND_ASSIGN(auto missing, read_optional_bytes(nullptr));
  EXPECT_FALSE(missing.has_value());
  ASSERT_OK_AND_ASSIGN(auto present, read_optional_bytes(&content.entries[1].value));
  EXPECT_EQ(present, Bytes({1}));
  ASSERT_OK_AND_ASSIGN(auto list, read_bytes_list(content.entries[2].value));
  // The outer parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(list, (std::vector<Bytes>{Bytes{{0, 1, 2}}, Bytes{}}));
  ASSERT_OK_AND_ASSIGN(auto empty, read_bytes_list(content.entries[3].value));
  EXPECT_TRUE(empty.empty());
  auto bad_item = read_bytes_list(json::JsonContent::sequence({json::JsonContent::string("QQ")}));
  ASSERT_FALSE(bad_item.has_value());
  EXPECT_EQ(bad_item.error().message(), "invalid base64 bytes: Invalid padding");
}

}  // namespace
}  // namespace morvex::executor::types::common
