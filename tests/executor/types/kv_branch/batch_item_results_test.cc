/*
 * Checks how three batch item records are written as JSON, both as text and as a value tree, and
 * how they are read back from either. One helper handles exact round trips, a loop feeds in looser
 * input that must still be accepted, and a table pairs bad input with the exact error message. The
 * text reader and the tree reader can word the same refusal differently, so a table row may hold a
 * second message for the tree.
 */
#include "executor/types/kv_branch/batch_item_results.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_parser.h"
#include "fixtures/record_texts.h"

namespace morvex::executor::types::kv_branch {
namespace {

using test::text_of;
using test::from_text;
using test::from_tree;

namespace json = core::json;
using common::Bytes;

// Two expected strings are needed because the text keeps the fields in declaration order while the
// dumped tree sorts its keys. Both strings then go through both readers, four reads per record, so
// reading must not depend on key order.
template <class R>
void expect_round_trip(const R& record, std::string_view text, std::string_view tree_text) {
  EXPECT_EQ(text_of(record), text);
  EXPECT_EQ(record.to_value_tree().dump(), tree_text);
  for (std::string_view form : {text, tree_text}) {
    for (auto read : {from_text<R>(form), from_tree<R>(form)}) {
      // A failed ASSERT returns from this helper alone, so the calling test still goes on to its
      // next record.
      ASSERT_TRUE(read.has_value()) << form << ": " << read.error().message();
      EXPECT_EQ(*read, record) << form;
    }
  }
}

TEST(KvBatchItemRecords, RoundTripInBothForms) {
  // Bytes are written as base64 with padding: 0, 1, 255 becomes `AAH/`, and the single byte `k`
  // (107) becomes `aw==`.
  expect_round_trip(BatchItemResult{Bytes{{0, 1, 255}}}, R"({"key":"AAH/"})", R"({"key":"AAH/"})");
  expect_round_trip(BatchItemResult{Bytes{}}, R"({"key":""})", R"({"key":""})");
  // A miss still writes its three empty members as null instead of leaving them out.
  expect_round_trip(BatchGetItemResult{Bytes{{'k'}}, false, {}, {}, {}},
                    R"({"key":"aw==","found":false,"value":null,"version":null,"timestamp":null})",
                    R"({"found":false,"key":"aw==","timestamp":null,"value":null,"version":null})");
  expect_round_trip(BatchGetItemResult{Bytes{{'k'}}, true, Bytes{{'v'}}, 3, 30},
                    R"({"key":"aw==","found":true,"value":"dg==","version":3,"timestamp":30})",
                    R"({"found":true,"key":"aw==","timestamp":30,"value":"dg==","version":3})");
  expect_round_trip(BatchExistsItemResult{Bytes{{'k'}}, true}, R"({"key":"aw==","exists":true})",
                    R"({"exists":true,"key":"aw=="})");
}

TEST(KvBatchItemRecords, ReadAcceptedForms) {
  const BatchGetItemResult miss{Bytes{{'k'}}, false, {}, {}, {}};
  // Three spellings of the same miss: optional members left out, an unknown key `x` that is
  // skipped next to a key given as the byte array [107], and the positional array.
  for (const char* text : {R"({"key":"aw==","found":false})", R"({"x":[1],"found":false,"key":[107]})",
                           R"(["aw==",false,null,null,null])"}) {
    for (auto read : {from_text<BatchGetItemResult>(text), from_tree<BatchGetItemResult>(text)}) {
      ASSERT_TRUE(read.has_value()) << text << ": " << read.error().message();
      EXPECT_EQ(*read, miss) << text;
    }
  }
  auto exists = from_text<BatchExistsItemResult>(R"(["aw==",true])");
  ASSERT_TRUE(exists.has_value());
  EXPECT_TRUE(exists->exists);
}

TEST(KvBatchItemRecords, RefuseBadRecordsWithExactMessages) {
  // The reader is a plain function pointer, so the lambdas below must stay without captures to
  // convert to it.
  struct Case {
    std::string (*read)(std::string_view, bool tree);
    const char* text;
    const char* buffered;
    // Null means the tree reader gives the same message as the buffered one.
    const char* tree;
  };
  // An input that is unexpectedly accepted comes back as `(read)`, which matches no expected
  // message, so error() is not called on a successful result.
  auto item = [](std::string_view t, bool tree) {
    auto r = tree ? from_tree<BatchItemResult>(t) : from_text<BatchItemResult>(t);
    return r ? std::string("(read)") : r.error().message();
  };
  auto get = [](std::string_view t, bool tree) {
    auto r = tree ? from_tree<BatchGetItemResult>(t) : from_text<BatchGetItemResult>(t);
    return r ? std::string("(read)") : r.error().message();
  };
  auto exists = [](std::string_view t, bool tree) {
    auto r = tree ? from_tree<BatchExistsItemResult>(t) : from_text<BatchExistsItemResult>(t);
    return r ? std::string("(read)") : r.error().message();
  };
  // In the array form null members still count: four of the five values of a get result are
  // refused, although the object form may leave the same members out. An array that is too long
  // reports its full length, and there the two readers differ in wording.
  const Case cases[] = {
      {item, R"({})", "missing field `key`", nullptr},
      {item, R"([])", "invalid length 0, expected struct BatchItemResult with 1 element", nullptr},
      {item, R"(["",1])", "invalid length 2, expected 1 element in sequence",
       "invalid length 2, expected fewer elements in array"},
      {item, R"(true)", "invalid type: boolean `true`, expected struct BatchItemResult", nullptr},
      {get, R"({"key":"aw=="})", "missing field `found`", nullptr},
      {get, R"({"found":true})", "missing field `key`", nullptr},
      {get, R"({"key":"aw==","found":1})", "invalid type: integer `1`, expected a boolean", nullptr},
      {get, R"({"key":"aw==","found":"true"})", "invalid type: string \"true\", expected a boolean", nullptr},
      {get, R"({"key":"aw==","found":true,"version":-2})", "invalid value: integer `-2`, expected u64", nullptr},
      {get, R"(["aw==",false,null,null])", "invalid length 4, expected struct BatchGetItemResult with 5 elements",
       nullptr},
      {get, R"(["aw==",false,null,null,null,null])", "invalid length 6, expected 5 elements in sequence",
       "invalid length 6, expected fewer elements in array"},
      {get, R"("x")", "invalid type: string \"x\", expected struct BatchGetItemResult", nullptr},
      {exists, R"({"key":"aw=="})", "missing field `exists`", nullptr},
      {exists, R"(["aw=="])", "invalid length 1, expected struct BatchExistsItemResult with 2 elements", nullptr},
      {exists, R"(null)", "invalid type: null, expected struct BatchExistsItemResult", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.text, false), c.buffered) << c.text;
    EXPECT_EQ(c.read(c.text, true), c.tree ? c.tree : c.buffered) << c.text;
  }
}

}  // namespace
}  // namespace morvex::executor::types::kv_branch
