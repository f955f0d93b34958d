/*
 * Checks that ScanItem and SampleItem share one JSON form, and that each reads back from objects
 * in any key order and from arrays. One set of field values is written through both types and
 * compared, then several spellings of it are read from text and from a value tree. The refusal
 * table reads each payload as a ScanItem from text and as a SampleItem from a tree, so one row
 * covers both record names and both routes.
 */
#include "executor/types/kv_branch/entry_item.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "fixtures/executor_values.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::kv_branch {
namespace {

using test::text_of;
using test::from_text;
using test::from_tree;

namespace json = core::json;

using test::bytes;

TEST(EntryItemRecords, ScanAndSampleItemsWriteAlikeAndRoundTripInEitherKeyOrder) {
  // The version is the largest u64, which a signed integer or a double could not hold exactly. The
  // empty value must come out as `""` and not be dropped. The key `k` is byte 107, or `aw==` in
  // base64.
  const ScanItem scan{bytes("k"), bytes(""), 18446744073709551615ull, 5};
  const SampleItem sample{scan.key, scan.value, scan.version, scan.timestamp};
  const std::string text = text_of(scan);
  EXPECT_EQ(text, R"({"key":"aw==","value":"","version":18446744073709551615,"timestamp":5})");
  EXPECT_EQ(text_of(sample), text);
  const std::string tree_text = scan.to_value_tree().dump();
  // The tree sorts its keys, so `timestamp` moves ahead of `value`, unlike in the written text.
  EXPECT_EQ(tree_text, R"({"key":"aw==","timestamp":5,"value":"","version":18446744073709551615})");
  EXPECT_EQ(sample.to_value_tree().dump(), tree_text);
  // The last form adds unknown keys, which are skipped whole: the `key` nested inside `x` must not
  // be taken for the record's own.
  for (const std::string& form : {text, tree_text, std::string(R"(["aw==",[],18446744073709551615,5])"),
                                  std::string(R"({"x":{"key":1},"timestamp":5,"version":18446744073709551615,)"
                                              R"("value":"","key":[107],"y":[null]})")}) {
    for (auto read : {from_text<ScanItem>(form), from_tree<ScanItem>(form)}) {
      ASSERT_TRUE(read.has_value()) << form << ": " << read.error().message();
      EXPECT_EQ(*read, scan) << form;
    }
    auto read = from_text<SampleItem>(form);
    ASSERT_TRUE(read.has_value()) << form;
    EXPECT_EQ(*read, sample);
  }
}

TEST(EntryItemRecords, RefusalsNameTheRecord) {
  // Messages differ between the columns where the record name appears, where an array is too long,
  // or where the routes visit keys in another order. For `{"version":"x","key":5}` text meets
  // `version` first, but the tree starts at `key`.
  struct Case {
    const char* text;
    const char* scan;
    const char* sample_tree;  // the same payload read as a SampleItem from a value tree
  } cases[] = {
      {R"({"value":"","version":1,"timestamp":2})", "missing field `key`", "missing field `key`"},
      {R"({"key":"","value":"","version":1.5,"timestamp":2})", "invalid type: floating point `1.5`, expected u64",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"key":"","value":"","version":1,"timestamp":-1})", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64"},
      {R"(["","",1])", "invalid length 3, expected struct ScanItem with 4 elements",
       "invalid length 3, expected struct SampleItem with 4 elements"},
      {R"(["","",1,2,3])", "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected fewer elements in array"},
      // The first bad value met is reported: text order for text, byte order for a tree.
      {R"({"version":"x","key":5})", "invalid type: string \"x\", expected u64",
       "invalid type: integer `5`, expected a base64 string or an array of byte values"},
      {R"([5])", "invalid type: integer `5`, expected a base64 string or an array of byte values",
       "invalid type: integer `5`, expected a base64 string or an array of byte values"},
      {R"(7)", "invalid type: integer `7`, expected struct ScanItem",
       "invalid type: integer `7`, expected struct SampleItem"},
  };
  for (const auto& c : cases) {
    auto scan = from_text<ScanItem>(c.text);
    ASSERT_FALSE(scan.has_value()) << c.text;
    EXPECT_EQ(scan.error().message(), c.scan) << c.text;
    auto sample = from_tree<SampleItem>(c.text);
    ASSERT_FALSE(sample.has_value()) << c.text;
    EXPECT_EQ(sample.error().message(), c.sample_tree) << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
