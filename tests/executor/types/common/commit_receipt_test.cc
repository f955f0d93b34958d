/*
 * Pins the JSON form of a commit receipt: field order when written, what is tolerated when read,
 * and the exact words of each refusal. Writing is checked as text and as a tree, and both are read
 * back to an equal record. Reading accepts an object with keys in any order or an array in
 * declared order. The source passed to the reader changes the wording for surplus elements, so the
 * refusal test covers both sources.
 */
#include "executor/types/common/commit_receipt.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "fixtures/result_matchers.h"

namespace morvex::executor::types::common {
namespace {

namespace json = core::json;

// Returns the refusal message, or "(ok)" when the text is accepted, so a row that should fail but
// is read shows up as a plain mismatch.
std::string read_error(std::string_view text, json::ContentSource source = json::ContentSource::buffered) {
  auto content = json::parse_content(text);
  if (!content) return "parse: " + content.error().message();
  auto receipt = CommitReceipt::deserialize(*content, source);
  return receipt.has_value() ? std::string("(ok)") : receipt.error().message();
}

TEST(CommitReceiptTest, WritesDeclarationOrderAsTextAndByteOrderAsTree) {
  // The delete count is not set here, so the expected text also pins its default of 0.
  CommitReceipt receipt{
      .version = 7, .timestamp = 42, .committed_at = std::nullopt, .durability = CommitDurability::standard,
      .put_count = 1};
  std::string text;
  json::JsonWriter writer(text);
  receipt.serialize(writer);
  EXPECT_EQ(text,
            R"({"version":7,"timestamp":42,"committed_at":null,"durability":"standard","put_count":1,"delete_count":0})");
  EXPECT_EQ(json::to_compact_text(receipt.to_value_tree()),
            R"({"committed_at":null,"delete_count":0,"durability":"standard","put_count":1,"timestamp":42,"version":7})");

  // Both forms read back to the same record, through text and through a tree.
  CommitReceipt full{.version = UINT64_MAX, .timestamp = 5, .committed_at = 9, .durability = CommitDurability::uncertain,
                     .put_count = 2, .delete_count = 3};
  // The record gives every field a value, and its version is 18446744073709551615, the largest
  // 64-bit number. A detour through a double would round it to a different number, so equality
  // proves that it stays an integer in both forms.
  std::string full_text;
  json::JsonWriter full_writer(full_text);
  full.serialize(full_writer);
  ASSERT_OK_AND_ASSIGN(auto content, json::parse_content(full_text));
  ASSERT_OK_AND_ASSIGN(CommitReceipt from_text, CommitReceipt::deserialize(content));
  EXPECT_EQ(from_text, full);
  // The tree is turned into text and parsed again, so the reader meets the keys in sorted order
  // and not in declared order.
  ASSERT_OK_AND_ASSIGN(auto tree, json::parse_value_tree(json::to_compact_text(full.to_value_tree())));
  ASSERT_OK_AND_ASSIGN(CommitReceipt from_tree, CommitReceipt::deserialize(tree));
  EXPECT_EQ(from_tree, full);
}

TEST(CommitReceiptTest, ReadsObjectsInAnyOrderAndArrays) {
  // The input holds an unknown key, which is skipped, and the version twice, where the later 4
  // replaces 3. The commit time is left out and reads as no value.
  ASSERT_OK_AND_ASSIGN(auto content, json::parse_content(
                                         R"({"delete_count":0,"durability":"always","note":[1],"put_count":2,"timestamp":5,"version":3,"version":4})"));
  ASSERT_OK_AND_ASSIGN(CommitReceipt receipt, CommitReceipt::deserialize(content));
  EXPECT_EQ(receipt, (CommitReceipt{.version = 4,
                                     .timestamp = 5,
                                     .committed_at = std::nullopt,
                                     .durability = CommitDurability::always,
                                     .put_count = 2}));

  ASSERT_OK_AND_ASSIGN(auto array, json::parse_content(R"([7,42,null,"standard",1,0])"));
  ASSERT_OK_AND_ASSIGN(CommitReceipt from_array, CommitReceipt::deserialize(array));
  // Durability is not named in the expected record although the array says "standard", so this
  // line also fixes that as the default.
  EXPECT_EQ(from_array, (CommitReceipt{.version = 7, .timestamp = 42, .committed_at = std::nullopt, .put_count = 1}));
  // A variant may also come as a map with one key and a null payload: {"always":null} means the
  // same as "always".
  ASSERT_OK_AND_ASSIGN(auto durability, json::parse_content(R"({"version":1,"timestamp":2,"durability":{"always":null},"put_count":0,"delete_count":0})"));
  ASSERT_OK_AND_ASSIGN(CommitReceipt unit_map, CommitReceipt::deserialize(durability));
  EXPECT_EQ(unit_map.durability, CommitDurability::always);
}

TEST(CommitReceiptTest, RefusalsHaveExactMessages) {
  // A short array is reported by the position where reading has to stop. [7] lacks the timestamp
  // at index 1, so the length is 1. [7,42] lacks the commit time, which may be absent, and stops
  // only at the durability at index 3, so it reports 3 just like [7,42,null]. Missing fields are
  // reported in declared order: {} names the version first. 18446744073709551616 is one above the
  // 64-bit range, so it arrives as a floating point number and is refused as a wrong type, not as
  // a wrong value.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"version":1,"durability":"standard","delete_count":0})", "missing field `timestamp`"},
      {R"({})", "missing field `version`"},
      // Values are read as they are met: a bad one wins over a missing field,
      // a short array or a surplus element.
      {R"({"version":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"timestamp":"x","version":-1})", "invalid type: string \"x\", expected u64"},
      {R"([-1])", "invalid value: integer `-1`, expected u64"},
      {R"([1,2,null,"standard",-1,0,9])", "invalid value: integer `-1`, expected u64"},
      {R"([7,42,null])", "invalid length 3, expected struct CommitReceipt with 6 elements"},
      {R"([7,42])", "invalid length 3, expected struct CommitReceipt with 6 elements"},
      {R"([7])", "invalid length 1, expected struct CommitReceipt with 6 elements"},
      {R"([7,42,null,"standard",1,0,9])", "invalid length 7, expected 6 elements in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct CommitReceipt"},
      {R"([1,2,null,"Standard",0,0])",
       "unknown variant `Standard`, expected one of `not_durable`, `standard`, `always`, `uncertain`"},
      {R"([1,2,null,{"always":null,"standard":null},0,0])", "invalid value: map, expected map with a single key"},
      {R"([1,2,null,2,0,0])", "invalid type: integer `2`, expected string or map"},
      {R"([1,2,null,{"always":1},0,0])", "invalid type: integer `1`, expected unit"},
      {R"([1,2,null,"standard",-1,0])", "invalid value: integer `-1`, expected u64"},
      {R"([1,2,1.5,"standard",0,0])", "invalid type: floating point `1.5`, expected u64"},
      {R"([1,2,null,"standard",0,18446744073709551616])", "invalid type: floating point `18446744073709552000.0`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
  // The content is the same as in the last surplus row; only the source differs, and with it the
  // wording.
  EXPECT_EQ(read_error(R"([7,42,null,"standard",1,0,9])", json::ContentSource::value_tree),
            "invalid length 7, expected fewer elements in array");
}

TEST(CommitReceiptTest, OptionalReceipt) {
  std::string text;
  json::JsonWriter writer(text);
  writer.begin_array();
  write_optional_receipt(writer, std::nullopt);
  writer.end_array();
  EXPECT_EQ(text, "[null]");
  EXPECT_TRUE(optional_receipt_to_value_tree(std::nullopt).is_null());
  ASSERT_OK_AND_ASSIGN(auto absent, read_optional_receipt(nullptr));
  EXPECT_FALSE(absent.has_value());
  auto null_content = json::JsonContent::null();
  ASSERT_OK_AND_ASSIGN(auto from_null, read_optional_receipt(&null_content));
  EXPECT_FALSE(from_null.has_value());
  // An empty map is a receipt that is present but incomplete. It must be refused, and not read as
  // absent like null or a null pointer.
  auto empty = json::JsonContent::map({});
  auto refused = read_optional_receipt(&empty);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "missing field `version`");
}

}  // namespace
}  // namespace morvex::executor::types::common
