/*
 * Checks the JSON form of a versioned value: base64 bytes plus two unsigned 64-bit numbers. Local
 * helpers write a record to text and read text through either buffered content or a value tree.
 * Valid payloads must give equal records on both routes whatever their key order, and faulty ones
 * must give exact messages, which differ between the routes just for an over-long array.
 */
#include "executor/types/kv_branch/versioned_value.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "fixtures/executor_values.h"

namespace morvex::executor::types::kv_branch {
namespace {

namespace json = core::json;

using test::bytes;

std::string text_of(const VersionedValue& value) {
  std::string out;
  json::JsonWriter writer(out);
  value.serialize(writer);
  return out;
}

// Takes the buffered route: the text is parsed into JsonContent, and the record is then built from
// that.
Result<VersionedValue, json::JsonReadError> from_text(std::string_view text) {
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return VersionedValue::deserialize(*content);
}

// Takes the value tree route, ending in the deserialize overload for trees. Keeping it apart from
// the buffered route lets a test compare the two on the same text.
Result<VersionedValue, json::JsonReadError> from_tree(std::string_view text) {
  auto tree = json::parse_value_tree(text);
  EXPECT_TRUE(tree.has_value()) << text;
  return VersionedValue::deserialize(*tree);
}

TEST(VersionedValueRecord, RoundTripsThroughTextAndValueTreeInEitherKeyOrder) {
  // The second record holds the largest u64, 18446744073709551615, which would be lost through a
  // signed integer or a double, and also empty bytes and a zero timestamp, which must be written
  // as "" and 0 and not left out.
  const VersionedValue records[] = {{bytes("hello"), 7, 99}, {bytes(""), 18446744073709551615ull, 0}};
  const char* texts[] = {R"({"value":"aGVsbG8=","version":7,"timestamp":99})",
                         R"({"value":"","version":18446744073709551615,"timestamp":0})"};
  for (size_t i = 0; i < std::size(records); ++i) {
    const VersionedValue& record = records[i];
    const std::string text = text_of(record);
    EXPECT_EQ(text, texts[i]);
    // The value tree sorts its keys: the IPC path delivers timestamp, value, version.
    const nlohmann::json tree = record.to_value_tree();
    // rfind with position 0 can match only at the start, so this is a prefix check for "timestamp"
    // being the first key.
    EXPECT_EQ(tree.dump().rfind(R"({"timestamp":)", 0), 0u) << tree.dump();
    // The two forms hold the same members in different orders, so reading both on both routes
    // shows that key order does not matter.
    for (const std::string& form : {text, tree.dump()}) {
      auto buffered = from_text(form);
      ASSERT_TRUE(buffered.has_value()) << buffered.error().message();
      EXPECT_EQ(*buffered, record) << form;
      auto parsed = from_tree(form);
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      EXPECT_EQ(*parsed, record) << form;
    }
    // The tree is also read as built, without going through text, so a number type set by
    // to_value_tree that the reader refuses would show up here.
    auto direct = VersionedValue::deserialize(tree);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, record);
  }
}

TEST(VersionedValueRecord, ReadsArrayFormAndSkipsUnknownKeys) {
  const VersionedValue expected{bytes("ab"), 3, 4};
  // "YWI=" and [97,98] are two spellings of the bytes "ab". In the object, the unknown "note"
  // comes first and holds nested values, so the reader must skip it whole to reach the known keys
  // after it.
  for (const char* text : {R"(["YWI=",3,4])", R"([[97,98],3,4])",
                           R"({"note":{"deep":[1,{"x":null}]},"timestamp":4,"version":3,"value":"YWI=","z":-1})"}) {
    for (auto read : {from_text(text), from_tree(text)}) {
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, expected) << text;
    }
  }
}

TEST(VersionedValueRecord, RefusesBadPayloadsWithExactMessages) {
  // All three fields are required and null does not stand in for the bytes. Numbers fail in two
  // ways: -1 is an integer outside the range, an "invalid value", while 1.5 and "1" are an
  // "invalid type". An array with too few elements names the struct and its size; one with too
  // many gets a wording that depends on the route.
  struct Case {
    const char* text;
    const char* buffered;
    const char* tree;  // nullptr: same as buffered
  } cases[] = {
      {R"({"version":1,"timestamp":2})", "missing field `value`", nullptr},
      {R"({"value":"","timestamp":2})", "missing field `version`", nullptr},
      {R"({"value":"","version":1})", "missing field `timestamp`", nullptr},
      {R"({"value":null,"version":1,"timestamp":2})",
       "invalid type: null, expected a base64 string or an array of byte values", nullptr},
      {R"({"value":"","version":-1,"timestamp":2})", "invalid value: integer `-1`, expected u64", nullptr},
      {R"({"value":"","version":1,"timestamp":1.5})", "invalid type: floating point `1.5`, expected u64", nullptr},
      {R"({"value":"","version":"1","timestamp":2})", "invalid type: string \"1\", expected u64", nullptr},
      {R"([])", "invalid length 0, expected struct VersionedValue with 3 elements", nullptr},
      {R"(["",1])", "invalid length 2, expected struct VersionedValue with 3 elements", nullptr},
      {R"(["",1,2,3])", "invalid length 4, expected 3 elements in sequence",
       "invalid length 4, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct VersionedValue", nullptr},
      {R"(null)", "invalid type: null, expected struct VersionedValue", nullptr},
  };
  for (const auto& c : cases) {
    auto buffered = from_text(c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    EXPECT_EQ(buffered.error().message(), c.buffered) << c.text;
    auto tree = from_tree(c.text);
    ASSERT_FALSE(tree.has_value()) << c.text;
    // A null tree message falls back to the buffered one, so a row spells out a second text just
    // where the routes differ.
    EXPECT_EQ(tree.error().message(), c.tree ? c.tree : c.buffered) << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
