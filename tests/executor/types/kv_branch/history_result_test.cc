/*
 * Checks how a history result and its items are written, as text and as a value tree, and how they
 * are read back. The round trip covers an item with no value and an item with an empty one, which
 * must stay distinct. The remaining cases go through single items to pin down which fields may be
 * absent, how short an array may be, and which message each bad input gives.
 */
#include "executor/types/kv_branch/history_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "fixtures/executor_values.h"

namespace morvex::executor::types::kv_branch {
namespace {

namespace json = core::json;

using test::bytes;

std::string history_text_of(const HistoryResult& result) {
  std::string out;
  json::JsonWriter writer(out);
  result.serialize(writer);
  return out;
}

// A failed parse is recorded with EXPECT because GoogleTest's ASSERT macros work only in functions
// that return void.
Result<HistoryItem, json::JsonReadError> item_from(std::string_view text) {
  auto content = json::parse_content(text);
  EXPECT_TRUE(content.has_value()) << text;
  return HistoryItem::deserialize(*content);
}

TEST(HistoryRecords, WrittenInDeclarationOrderAndReadBackFromEitherForm) {
  // The first item leaves both optional fields unset, and they are written differently: the absent
  // value becomes `null`, while the absent commit time is left out altogether. The second has an
  // empty value, written as `""`.
  const HistoryResult result{{{std::nullopt, true, 9, 90, std::nullopt}, {bytes(""), false, 8, 80, 81}}};
  const std::string text = history_text_of(result);
  EXPECT_EQ(text,
            R"({"items":[{"value":null,"tombstone":true,"version":9,"timestamp":90},)"
            R"({"value":"","tombstone":false,"version":8,"timestamp":80,"committed_at":81}]})");
  auto content = json::parse_content(text);
  ASSERT_TRUE(content.has_value());
  auto back = HistoryResult::deserialize(*content);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, result);
  // The value tree sorts keys; the reader does not care.
  const nlohmann::json tree = result.to_value_tree();
  EXPECT_EQ(tree.dump(),
            R"({"items":[{"timestamp":90,"tombstone":true,"value":null,"version":9},)"
            R"({"committed_at":81,"timestamp":80,"tombstone":false,"value":"","version":8}]})");
  auto from_tree = HistoryResult::deserialize(tree);
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().message();
  EXPECT_EQ(*from_tree, result);
}

TEST(HistoryRecords, ReaderEdgeCases) {
  // A missing `value` reads the same as a null one, and unknown keys are ignored whatever they
  // hold.
  auto ok = item_from(R"({"tombstone":true,"version":1,"timestamp":2,"extra":{"a":[1]}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (HistoryItem{std::nullopt, true, 1, 2, std::nullopt}));
  // Four elements are enough, since the fifth, `committed_at`, is optional and comes last. With
  // three, as in the table below, `timestamp` is missing and the array is refused.
  auto array = item_from(R"([null,false,18446744073709551615,3])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, (HistoryItem{std::nullopt, false, 18446744073709551615ull, 3, std::nullopt}));

  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"value":null,"version":1,"timestamp":2})", "missing field `tombstone`"},
      {R"({"tombstone":1,"version":1,"timestamp":2})", "invalid type: integer `1`, expected a boolean"},
      {R"({"tombstone":true,"version":-1,"timestamp":2})", "invalid value: integer `-1`, expected u64"},
      {R"([null,true,1])", "invalid length 3, expected struct HistoryItem with 5 elements"},
      // "value" may be null but holds its place: the count is of the elements given.
      {R"([])", "invalid length 0, expected struct HistoryItem with 5 elements"},
      {R"([null,true,1,2,3,4])", "invalid length 6, expected 5 elements in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct HistoryItem"},
  };
  for (const auto& c : cases) {
    auto result = item_from(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().message(), c.message) << c.text;
  }
  // Like every result record, a repeated key keeps its later value.
  auto repeated = item_from(R"({"tombstone":true,"tombstone":false,"version":1,"timestamp":2})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_FALSE(repeated->tombstone);

  // The list itself is required: an object without `items` is not taken as an empty history.
  auto empty = json::parse_content("{}");
  auto missing_items = HistoryResult::deserialize(*empty);
  ASSERT_FALSE(missing_items.has_value());
  EXPECT_EQ(missing_items.error().message(), "missing field `items`");
  // The outer array is the result in array form and its one element is the item list, here empty.
  auto one = json::parse_content("[[]]");
  auto from_array = HistoryResult::deserialize(*one);
  ASSERT_TRUE(from_array.has_value());
  EXPECT_TRUE(from_array->items.empty());
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
