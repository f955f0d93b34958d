/*
 * Tests a generic record that pairs a found flag with an optional item, using two item types for
 * round trips. One helper sends a record through each pairing of written form and reader; the
 * tables then cover tolerated input and exact refusals. The flag and the item are independent:
 * reading neither derives one from the other nor refuses a pair that disagrees.
 */
#include "executor/types/common/maybe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "executor/types/kv_branch/history_result.h"
#include "executor/types/kv_branch/versioned_value.h"
#include "fixtures/executor_values.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::common {
namespace {

using test::text_of;
using test::from_text;
using test::from_tree;

namespace json = core::json;
using kv_branch::HistoryItem;
using kv_branch::HistoryResult;
using kv_branch::VersionedValue;
using MaybeValue = Maybe<VersionedValue>;

using test::bytes;

// Each record is read five times: the declared-order text and the sorted tree text each go through
// both readers, and then the tree is read directly. The function must return void because ASSERT
// returns from it. Such a failure ends only this call, and the calling test goes on with its next
// record.
template <class R>
void expect_round_trip(const R& record, std::string_view expected_text) {
  const std::string text = text_of(record);
  EXPECT_EQ(text, expected_text);
  const nlohmann::json tree = record.to_value_tree();
  // The tree sorts keys at every level, so nested items arrive in another order.
  for (const std::string& form : {text, tree.dump()}) {
    auto buffered = from_text<R>(form);
    ASSERT_TRUE(buffered.has_value()) << form << ": " << buffered.error().message();
    EXPECT_EQ(*buffered, record) << form;
    auto parsed = from_tree<R>(form);
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, record) << form;
  }
  auto direct = R::deserialize(tree);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, record);
}

TEST(MaybeRecord, RoundTripsThroughTextAndValueTree) {
  expect_round_trip(MaybeValue::miss(), R"({"found":false,"value":null})");
  // The byte "v" is 118, or 01110110, which splits into 29 ('d') and 32 ('g') and is padded to
  // "dg==".
  expect_round_trip(MaybeValue::hit({bytes("v"), 7, 99}),
                    R"({"found":true,"value":{"value":"dg==","version":7,"timestamp":99}})");
  // Generic over the item: any record with the same writer and reader shape.
  expect_round_trip(Maybe<HistoryResult>::hit({{HistoryItem{std::nullopt, true, 2, 20, 21}}}),
                    R"({"found":true,"value":{"items":[{"value":null,"tombstone":true,"version":2,)"
                    R"("timestamp":20,"committed_at":21}]}})");
  // The record keeps what it holds, even when found and value disagree.
  expect_round_trip(MaybeValue{true, std::nullopt}, R"({"found":true,"value":null})");
  expect_round_trip(MaybeValue{false, VersionedValue{bytes(""), 1, 2}},
                    R"({"found":false,"value":{"value":"","version":1,"timestamp":2}})");
  // "found" sorts before "value", so the tree of a miss has the same text as the written form.
  EXPECT_EQ(MaybeValue::miss().to_value_tree().dump(), R"({"found":false,"value":null})");
}

TEST(MaybeRecord, ReadsWhatArrivesAsItCame) {
  // The bytes 97 and 98 are "YWI=" in base64, so the rows below can spell this one item as an
  // object, as a positional array or with its bytes as numbers.
  const VersionedValue item{bytes("ab"), 3, 4};
  // A left-out value reads as none, unknown keys are skipped, and the later of two found flags
  // counts. An item inside an object may itself be an array, and the other way round.
  struct Case {
    const char* text;
    MaybeValue expected;
  } cases[] = {
      {R"({"found":false})", MaybeValue{false, std::nullopt}},
      {R"({"found":true,"value":null})", MaybeValue{true, std::nullopt}},
      {R"({"value":{"timestamp":4,"value":"YWI=","version":3},"found":false})", MaybeValue{false, item}},
      {R"({"found":true,"found":false,"value":null})", MaybeValue{false, std::nullopt}},
      {R"({"note":{"a":[1,2]},"found":true,"value":["YWI=",3,4]})", MaybeValue{true, item}},
      {R"([false,null])", MaybeValue{false, std::nullopt}},
      {R"([true,{"value":[97,98],"version":3,"timestamp":4}])", MaybeValue{true, item}},
  };
  for (const auto& c : cases) {
    // Both readers must return the same type, since a braced list in a loop has a single element
    // type.
    for (auto read : {from_text<MaybeValue>(c.text), from_tree<MaybeValue>(c.text)}) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, c.expected) << c.text;
    }
  }
}

TEST(MaybeRecord, RefusesBadPayloadsWithExactMessages) {
  // The two readers differ only in how they word a surplus element, so just that row fills the
  // third column. A wrong element is refused before the length is: [1,null,0] complains about the
  // 1, while [false,null,0] gets as far as the length.
  struct Case {
    const char* text;
    const char* buffered;
    const char* tree;  // nullptr: same as buffered
  } cases[] = {
      {R"({"value":null})", "missing field `found`", nullptr},
      {R"({})", "missing field `found`", nullptr},
      {R"({"found":1,"value":null})", "invalid type: integer `1`, expected a boolean", nullptr},
      {R"({"found":null})", "invalid type: null, expected a boolean", nullptr},
      {R"({"found":true,"value":{"value":"","version":1}})", "missing field `timestamp`", nullptr},
      {R"({"found":true,"value":7})", "invalid type: integer `7`, expected struct VersionedValue", nullptr},
      {R"([])", "invalid length 0, expected struct Maybe with 2 elements", nullptr},
      {R"([true])", "invalid length 1, expected struct Maybe with 2 elements", nullptr},
      {R"([false,null,0])", "invalid length 3, expected 2 elements in sequence",
       "invalid length 3, expected fewer elements in array"},
      // Both elements are read before the surplus is refused.
      {R"([1,null,0])", "invalid type: integer `1`, expected a boolean", nullptr},
      {R"("x")", "invalid type: string \"x\", expected struct Maybe", nullptr},
      {R"(true)", "invalid type: boolean `true`, expected struct Maybe", nullptr},
  };
  for (const auto& c : cases) {
    auto buffered = from_text<MaybeValue>(c.text);
    ASSERT_FALSE(buffered.has_value()) << c.text;
    EXPECT_EQ(buffered.error().message(), c.buffered) << c.text;
    auto tree = from_tree<MaybeValue>(c.text);
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_EQ(tree.error().message(), c.tree ? c.tree : c.buffered) << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::types::common
