/*
 * Checks how a previewed conflict is written and read in JSON. A record goes out as compact text
 * in declared field order and as a value tree whose dump is sorted by key, and both forms must
 * read back to an equal record. Further bodies go to the readers directly: objects, positional
 * arrays, explicit nulls, and then a table of faulty payloads with the messages they must yield.
 * Reading has two routes, buffered content and value tree, which agree except on a few inputs
 * pinned here.
 */
#include "executor/types/kv_branch/preview_conflict_item.h"

#include <gtest/gtest.h>

#include "executor/types/kv_branch/branch_record_test_support.h"

namespace morvex::executor::types::kv_branch {
namespace {

using namespace kv_branch::testing;

TEST(PreviewConflictRecords, AbsentValuesAreLeftOutAndReadBackAbsent) {
  // Byte fields travel as base64, so "d" becomes "ZA==" and the seven bytes of {"a":1} become
  // "eyJhIjoxfQ==". The stored JSON is carried as opaque bytes and is not nested into the record.
  const PreviewConflictItem both{ComparedCapability::json, "s",  bytes("d"), bytes("{\"a\":1}"), bytes("2"),
                                 ConflictKind::value_divergence, ConflictStrategyResult::source_wins};
  EXPECT_EQ(text_of(both),
            R"({"capability":"json","space":"s","identity":"ZA==","source_value":"eyJhIjoxfQ==","target_value":"Mg==",)"
            R"("kind":"value_divergence","strategy_result":"source_wins"})");
  // The tree dump has the same members sorted by key, which puts "kind" ahead of "source_value".
  // Comparing it separately from the text pins both orders.
  EXPECT_EQ(both.to_value_tree().dump(),
            R"({"capability":"json","identity":"ZA==","kind":"value_divergence","source_value":"eyJhIjoxfQ==",)"
            R"("space":"s","strategy_result":"source_wins","target_value":"Mg=="})");
  expect_reads(text_of(both), both);
  expect_reads(both.to_value_tree().dump(), both);

  const PreviewConflictItem neither{ComparedCapability::kv, "s", bytes("k"), std::nullopt, std::nullopt,
                                    ConflictKind::modify_delete_divergence, ConflictStrategyResult::refused};
  EXPECT_EQ(text_of(neither), R"({"capability":"kv","space":"s","identity":"aw==",)"
                              R"("kind":"modify_delete_divergence","strategy_result":"refused"})");
  // Seven members less the two absent values leaves five keys, so absence is a missing key and not
  // a null.
  EXPECT_EQ(neither.to_value_tree().size(), 5u);
  // One value is an explicit null and the other has no key at all; both must read as absent.
  expect_reads(R"({"capability":"kv","space":"s","identity":"aw==","source_value":null,)"
               R"("kind":"modify_delete_divergence","strategy_result":"refused"})",
               neither);
  // A positional array cannot skip a place in the middle, so absent values are null here. The kind
  // also shows its second spelling, a map with the variant name as its single key and null as the
  // content.
  expect_reads(R"(["kv","s","aw==",null,null,{"modify_delete_divergence":null},"refused"])", neither);
  // An empty object stands for the unit only in buffered content.
  const char* empty_unit = R"({"capability":"kv","space":"s","identity":"aw==","kind":{"value_divergence":{}},)"
                           R"("strategy_result":"refused"})";
  EXPECT_TRUE(from_buffered<PreviewConflictItem>(empty_unit).has_value());
  auto refused = from_tree<PreviewConflictItem>(empty_unit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid type: map, expected unit");
}

TEST(PreviewConflictRecords, Refusals) {
  // An unknown key is an error for this record, and the message lists the accepted names in
  // declared order.
  const std::string all_fields =
      "one of `capability`, `space`, `identity`, `source_value`, `target_value`, `kind`, `strategy_result`";
  const std::string too_short = "expected struct PreviewConflictItem with 7 elements";
  // Short arrays report the place where reading stopped, not their own size. With three elements
  // the reader passes over the optional places 3 and 4 and stops at the required kind, place 5,
  // hence "invalid length 5"; six elements stop at strategy_result and give 6. The eight-element
  // row sets tree_message because the two readers word a surplus differently. The `note` row also
  // lacks identity, yet the unknown key is reported, as it is met before the check for missing
  // fields.
  const struct {
    std::string body;
    std::string message;
    std::string tree_message = {};
  } cases[] = {
      {R"(["kv","s","aw=="])", "invalid length 5, " + too_short},
      {R"(["kv","s","aw==",null])", "invalid length 5, " + too_short},
      {R"(["kv","s","aw==",null,null])", "invalid length 5, " + too_short},
      {R"(["kv","s","aw==",null,null,"value_divergence"])", "invalid length 6, " + too_short},
      {R"(["kv","s","aw==",null,null,"value_divergence","refused",1])", "invalid length 8, expected 7 elements in sequence",
       "invalid length 8, expected fewer elements in array"},
      {R"({"capability":"kv","space":"s","identity":"aw==","kind":"refused","strategy_result":"refused"})",
       "unknown variant `refused`, expected one of `value_divergence`, `modify_delete_divergence`, "
       "`incompatible_collection`"},
      {R"({"capability":"kv","space":"s","identity":"aw==","kind":"Value_divergence","strategy_result":"refused"})",
       "unknown variant `Value_divergence`, expected one of `value_divergence`, `modify_delete_divergence`, "
       "`incompatible_collection`"},
      {R"({"capability":"kv","space":"s","identity":"aw==","kind":"value_divergence","strategy_result":"strict"})",
       "unknown variant `strict`, expected `refused` or `source_wins`"},
      {R"({"capability":"kv","space":"s","identity":"aw==","kind":{},"strategy_result":"refused"})",
       "invalid value: map, expected map with a single key"},
      {R"({"capability":"kv","note":1,"space":"s"})", "unknown field `note`, expected " + all_fields},
      {R"({"capability":"kv","space":"s","identity":"aw=="})", "missing field `kind`"},
      {R"({"capability":null})", "invalid type: null, expected string or map"},
      {R"(7)", "invalid type: integer `7`, expected struct PreviewConflictItem"},
  };
  for (const auto& c : cases) expect_refused<PreviewConflictItem>(c.body, c.message, c.tree_message);
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
