/*
 * Checks the JSON result and index records in both directions. Records built by hand are written
 * as text in declaration order and as value trees with sorted keys, then read back through both
 * and compared. A table then feeds buffered content to the readers and compares each refusal
 * message, with an empty message standing for a successful read. The last test covers value trees,
 * where some messages and the rule for unit variants differ, and the reader for a whole history
 * list.
 */
#include "executor/types/json/json_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/types/json/json_index_records.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::json {
namespace {

using test::text_of;

namespace cj = core::json;

// EXPECT is used because ASSERT cannot stand in a function that returns a value. Text that does
// not parse is recorded as a failure and becomes null content, so the caller still has something
// to read.
cj::JsonContent content_of(std::string_view text) {
  auto content = cj::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return content ? *content : cj::JsonContent::null();
}

// The reader's message for `text` read from buffered content; "" when it reads.
template <class Record>
std::string refusal(std::string_view text) {
  // Each instance, such as refusal<JsonSampleItem>, is an ordinary function with the same
  // signature, which lets the table below hold plain function pointers.
  auto read = Record::deserialize(content_of(text));
  return read ? "" : read.error().message();
}

TEST(JsonRecords, WrittenInDeclarationOrderTreeSortedAndReadBack) {
  // The value is given with b before a, but nlohmann::json sorts object keys, so the expected text
  // has a first. The numbers 7, 8 and 3 are version, timestamp and document_version.
  const MaybeJsonVersionedValue hit =
      MaybeJsonVersionedValue::hit({cj::from_value_tree(nlohmann::json{{"b", 2}, {"a", 1}}), 7, 8, 3});
  // Absent members are not all written alike: value and document_version appear as null, while the
  // sixth member is left out of the text altogether.
  const JsonHistoryItem deletion{std::nullopt, 9, 10, std::nullopt, true, std::nullopt};
  const JsonBatchGetItemResult miss{};
  const JsonSampleItem sample{"k", cj::JsonContent::string("v"), 1, 2, 3};
  EXPECT_EQ(text_of(hit),
            R"({"found":true,"value":{"value":{"a":1,"b":2},"version":7,"timestamp":8,"document_version":3}})");
  EXPECT_EQ(text_of(deletion), R"({"value":null,"version":9,"timestamp":10,"document_version":null,"tombstone":true})");
  // The nulls of a miss have to be written: the table below shows that this record without a value
  // key is refused, while a null value reads.
  EXPECT_EQ(text_of(miss), R"({"found":false,"value":null,"version":null,"timestamp":null,"document_version":null})");
  EXPECT_EQ(text_of(JsonBatchItemResult{}), R"({"document_version":null})");
  // Byte order puts document_version first here, although key is the first member declared.
  EXPECT_EQ(cj::to_compact_text(sample.to_value_tree()),
            R"({"document_version":3,"key":"k","timestamp":2,"value":"v","version":1})");
  // Both forms, from buffered text and from the value tree, read back the same record.
  auto check = [](const auto& record) {
    using Record = std::decay_t<decltype(record)>;
    // The ASSERT lines return from the lambda only, so one record that cannot be read does not
    // stop the checks after it.
    auto from_text = Record::deserialize(content_of(text_of(record)));
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
    EXPECT_EQ(*from_text, record);
    auto from_tree = Record::deserialize(record.to_value_tree());
    ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
    EXPECT_EQ(*from_tree, record);
  };
  check(hit);
  check(MaybeJsonVersionedValue::miss());
  check(deletion);
  // The counterpart of the deletion above: all six members are set, including the last one, which
  // is written only when present.
  check(JsonHistoryItem{cj::JsonContent::boolean(true), 1, 2, 5, false, 77});
  check(miss);
  check(JsonBatchItemResult{4});
  check(sample);
  // The field path holds quotes and a space, so the text form has to escape it and the reader has
  // to undo that.
  check(JsonIndexDefinition{"n", "s", "[\"a b\"]", JsonIndexType::tag, 3, 4});
}

TEST(JsonRecords, ReadersFollowTheRecordRules) {
  // Rows that read mark where required members end. For JsonHistoryItem five elements are enough
  // and four are not, since only the sixth place may be left off; a null in the fourth still has
  // to be there. In the object form its value key may be missing, so an empty object complains
  // about version first. The index row with a text map and a null name fails on the name, which
  // shows that an empty map passes as a unit in buffered content.
  struct Case {
    std::string (*read)(std::string_view);
    const char* text;
    const char* message;  // "" reads
  } cases[] = {
      {refusal<MaybeJsonVersionedValue>, R"({"found":true})", ""},
      {refusal<MaybeJsonVersionedValue>, R"({"value":null})", "missing field `found`"},
      {refusal<MaybeJsonVersionedValue>, "[true]", ""},
      {refusal<MaybeJsonVersionedValue>, "[]", "invalid length 0, expected struct MaybeJsonVersionedValue with 2 elements"},
      {refusal<MaybeJsonVersionedValue>, R"({"found":true,"value":5})",
       "invalid type: integer `5`, expected struct JsonVersionedValue"},
      {refusal<MaybeJsonVersionedValue>, "[true,null,1]", "invalid length 3, expected 2 elements in sequence"},
      {refusal<JsonVersionedValue>, R"({"value":null,"version":1,"timestamp":2,"document_version":3})", ""},
      {refusal<JsonVersionedValue>, R"({"version":1,"timestamp":2,"document_version":3})", "missing field `value`"},
      {refusal<JsonVersionedValue>, R"({"version":true})", "invalid type: boolean `true`, expected u64"},
      {refusal<JsonVersionedValue>, "[1,2,3]", "invalid length 3, expected struct JsonVersionedValue with 4 elements"},
      {refusal<JsonHistoryItem>, "[null,1,2,null,true]", ""},
      {refusal<JsonHistoryItem>, "[null,1,2,null]", "invalid length 4, expected struct JsonHistoryItem with 6 elements"},
      {refusal<JsonHistoryItem>, "[null,1,2,null,true,5,7]", "invalid length 7, expected 6 elements in sequence"},
      {refusal<JsonHistoryItem>, "{}", "missing field `version`"},
      {refusal<JsonHistoryItem>, R"({"version":-1})", "invalid value: integer `-1`, expected u64"},
      {refusal<JsonHistoryItem>, R"({"version":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {refusal<JsonHistoryItem>, R"({"version":null})", "invalid type: null, expected u64"},
      {refusal<JsonHistoryItem>, R"({"version":1,"timestamp":2,"tombstone":1})",
       "invalid type: integer `1`, expected a boolean"},
      {refusal<JsonHistoryItem>, R"({"version":1,"version":2,"timestamp":2,"tombstone":true})",
       "duplicate field `version`"},
      {refusal<JsonBatchItemResult>, "{}", ""},
      {refusal<JsonBatchItemResult>, "[null]", ""},
      {refusal<JsonBatchItemResult>, "[]", "invalid length 0, expected struct JsonBatchItemResult with 1 element"},
      {refusal<JsonBatchItemResult>, "[1,2]", "invalid length 2, expected 1 element in sequence"},
      {refusal<JsonBatchGetItemResult>, R"({"found":false})", "missing field `value`"},
      {refusal<JsonBatchGetItemResult>, R"({"found":false,"value":null})", ""},
      {refusal<JsonBatchGetItemResult>, R"({"found":false,"value":7,"version":1,"timestamp":2,"document_version":3})",
       ""},
      {refusal<JsonBatchGetItemResult>, "{}", "missing field `found`"},
      {refusal<JsonSampleItem>, "{}", "missing field `key`"},
      {refusal<JsonSampleItem>, R"({"key":1})", "invalid type: integer `1`, expected a string"},
      {refusal<JsonSampleItem>, R"({"key":"k","value":[],"version":1,"timestamp":2,"document_version":3,"x":[1]})",
       ""},
      {refusal<JsonSampleItem>, "5", "invalid type: integer `5`, expected struct JsonSampleItem"},
      {refusal<JsonIndexDefinition>, R"({"name":"n","space":"s","field_path":"$","index_type":"tag",)"
                                     R"("created_version":1})",
       "missing field `created_timestamp`"},
      {refusal<JsonIndexDefinition>, R"({"created_version":-2})", "invalid value: integer `-2`, expected u64"},
      {refusal<JsonIndexDefinition>, R"({"index_type":{"text":{}},"name":null})", "invalid type: null, expected a string"},
      {refusal<JsonIndexDefinition>, R"(["n","s","$","tag",1])",
       "invalid length 5, expected struct JsonIndexDefinition with 6 elements"},
      {refusal<JsonIndexDefinition>, R"(["n","s","$","tag",1,2,3])", "invalid length 7, expected 6 elements in sequence"},
      {refusal<JsonIndexDefinition>, "true", "invalid type: boolean `true`, expected struct JsonIndexDefinition"},
  };
  // Each row is checked on its own, and the input is printed because many rows share the same
  // reader.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

TEST(JsonRecords, ValueTreeReadersSayFewerElementsAndWantNullUnits) {
  // The same seven elements are refused in the table above with "expected 6 elements in sequence";
  // from a value tree the message does not give the declared count.
  auto long_history = JsonHistoryItem::deserialize(nlohmann::json::array({nullptr, 1, 2, nullptr, true, 5, 7}));
  ASSERT_FALSE(long_history.has_value());
  EXPECT_EQ(long_history.error().message(), "invalid length 7, expected fewer elements in array");
  // The source argument makes the reader strict: in a value tree only null stands for a unit, so
  // the empty map is refused.
  auto unit = read_json_index_type(cj::from_value_tree(nlohmann::json{{"text", nlohmann::json::object()}}),
                                   cj::ContentSource::value_tree);
  ASSERT_FALSE(unit.has_value());
  EXPECT_EQ(unit.error().message(), "invalid type: map, expected unit");
  // Without a source argument the content is treated as buffered, and the same empty map is
  // accepted.
  auto buffered = read_json_index_type(content_of(R"({"text":{}})"));
  ASSERT_TRUE(buffered.has_value());
  EXPECT_EQ(*buffered, JsonIndexType::text);
  auto history = read_json_history_items(content_of("{}"));
  ASSERT_FALSE(history.has_value());
  EXPECT_EQ(history.error().message(), "invalid type: map, expected a sequence");
  // Null is a successful read of no list, so the result has two layers: the outer one holds a
  // value and the optional inside it is empty.
  auto none = read_json_history_items(content_of("null"));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace morvex::executor::types::json
