/*
 * Checks the JSON forms of a promoted entity, one with a value and one without, the latter
 * standing for a deletion. Both are written as text and as a value tree, read back, and then read
 * from positional arrays. The list writers are checked against the single-record text, and a table
 * pins the refusal messages.
 */
#include "executor/types/kv_branch/promoted_entity_item.h"

#include <gtest/gtest.h>

#include "executor/types/kv_branch/branch_record_test_support.h"

namespace morvex::executor::types::kv_branch {
namespace {

using namespace kv_branch::testing;

TEST(PromotedEntityRecords, WrittenBothWaysAndReadBack) {
  const PromotedEntityItem applied{ComparedCapability::json, "s", bytes("d"), bytes("{}")};
  // The byte 0xff is not valid UTF-8 on its own, so it shows that identities are raw bytes; its
  // base64 form is "/w==".
  const PromotedEntityItem deleted{ComparedCapability::kv, "default", bytes("\xff"), std::nullopt};
  EXPECT_EQ(text_of(applied), R"({"capability":"json","space":"s","identity":"ZA==","value":"e30="})");
  EXPECT_EQ(applied.to_value_tree().dump(), R"({"capability":"json","identity":"ZA==","space":"s","value":"e30="})");
  EXPECT_EQ(text_of(deleted), R"({"capability":"kv","space":"default","identity":"/w=="})");
  for (const auto& item : {applied, deleted}) {
    expect_reads(text_of(item), item);
    expect_reads(item.to_value_tree().dump(), item);
  }
  expect_reads(R"({"capability":"kv","space":"default","identity":"/w==","value":null})", deleted);
  // The identity may also be an array of byte values, and the trailing optional value may be left
  // off a positional array.
  expect_reads(R"(["kv","default",[255]])", deleted);
  expect_reads(R"(["json","s","ZA==","e30="])", applied);
  std::string out;
  core::json::JsonWriter writer(out);
  // The list is the records' own texts joined by commas inside brackets, with an empty list giving
  // "[]".
  write_promoted_entities(writer, {applied, deleted});
  EXPECT_EQ(out, "[" + text_of(applied) + "," + text_of(deleted) + "]");
  EXPECT_EQ(promoted_entities_to_value_tree({}).dump(), "[]");
}

TEST(PromotedEntityRecords, Refusals) {
  // Identity is required at place 2, so a two-element array stops there with length 2. An explicit
  // null fills the optional place 3, which makes the fifth element the surplus one.
  const struct {
    const char* body;
    const char* message;
    const char* tree_message = "";
  } cases[] = {
      {R"(["kv","s"])", "invalid length 2, expected struct PromotedEntityItem with 4 elements"},
      {R"(["kv","s","",null,1])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      {R"({"capability":"kv","space":"s","identity":"","extra":1})",
       "unknown field `extra`, expected one of `capability`, `space`, `identity`, `value`"},
      {R"({"capability":"kv","identity":""})", "missing field `space`"},
      {R"(null)", "invalid type: null, expected struct PromotedEntityItem"},
  };
  for (const auto& c : cases) expect_refused<PromotedEntityItem>(c.body, c.message, c.tree_message);
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
