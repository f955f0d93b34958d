/*
 * Checks the embeddings answer in both directions: which texts and value trees read into records,
 * how records are written, and which message refuses a malformed answer. A record built in code is
 * written as text and as a tree, and both outputs go through both readers, so writers and readers
 * have to agree on the floats. Refused texts go through wire_refusal, and a surplus element is
 * also tried from a value tree, where the wording differs.
 */
#include "inference/wire/embeddings_response.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_writer.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::inference::wire {
namespace {

// Spelled exactly as a zero Usage is written, so the empty answer below can use it both as input
// and as expected output.
constexpr std::string_view kZeroUsage = R"({"prompt_tokens":0,"completion_tokens":0,"total_tokens":0})";

// Record has to be named at the call, since the argument gives nothing to deduce it from. A text
// that is read anyway fails the EXPECT and yields an empty string, so error() is not asked of a
// success.
template <class Record>
std::string wire_refusal(std::string_view text) {
  auto buffered = test::from_text<Record>(text);
  EXPECT_FALSE(buffered.has_value()) << text;
  return buffered ? std::string() : buffered.error().message();
}

TEST(EmbeddingsResponse, RoundTripsThroughTextAndValueTree) {
  // The floats are chosen for how they print: 1.0, 0.5 and -0.25 are exact in binary, 0.1 is not,
  // and -0.0 has a sign that the text must keep.
  const EmbeddingsResponse response{
      "openai:text-embedding-3-small", {{0, {1.0f, 0.5f, -0.25f}}, {1, {0.1f, 0.0f, -0.0f}}}, 3, {4, 0, 4}};
  const std::string text = test::text_of(response);
  EXPECT_EQ(text,
            R"({"model":"openai:text-embedding-3-small","data":[{"index":0,"embedding":[1.0,0.5,-0.25]},)"
            R"({"index":1,"embedding":[0.1,0.0,-0.0]}],"dimension":3,)"
            R"("usage":{"prompt_tokens":4,"completion_tokens":0,"total_tokens":4}})");
  // The value tree holds each float widened; both forms read back the same bits.
  const std::string tree_text = core::json::to_compact_text(response.to_value_tree());
  // The float nearest to 0.1 is slightly larger than 0.1. Widened to a double it prints with these
  // extra digits, while the direct writer prints 0.1; narrowing either number gives the same float
  // again.
  EXPECT_NE(tree_text.find("0.10000000149011612"), std::string::npos);
  for (auto read : {test::from_text<EmbeddingsResponse>(text), test::from_tree<EmbeddingsResponse>(text),
                    test::from_text<EmbeddingsResponse>(tree_text), test::from_tree<EmbeddingsResponse>(tree_text)}) {
    ASSERT_OK(read);
    EXPECT_EQ(*read, response);
  }
  // A float that is not finite is written as null (and cannot be read back).
  const EmbeddingItem odd{2, {std::numeric_limits<float>::infinity()}};
  EXPECT_EQ(test::text_of(odd), R"({"index":2,"embedding":[null]})");
}

TEST(EmbeddingsResponse, ReadsEveryFormTheWireAllows) {
  auto empty = test::from_text<EmbeddingsResponse>(R"({"model":"m","data":[],"dimension":0,"usage":)" +
                                                   std::string(kZeroUsage) + "}");
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->data.empty());
  EXPECT_EQ(test::text_of(*empty), R"({"model":"m","data":[],"dimension":0,"usage":)" + std::string(kZeroUsage) + "}");

  auto item = test::from_text<EmbeddingItem>(R"({"index":0,"embedding":[1,0.5],"extra":{"any":[1,2]}})");
  ASSERT_OK(item);
  // A whole number is accepted where a float is expected, but not the other way round: the table
  // below refuses 3.0 for dimension.
  EXPECT_EQ(item->embedding, (std::vector<float>{1.0f, 0.5f}));
  // Beyond the 32-bit range a number becomes an infinity rather than undefined.
  auto huge = test::from_text<EmbeddingItem>(R"({"index":0,"embedding":[1e300,-1e40]})");
  ASSERT_OK(huge);
  // Both numbers fit a double but lie beyond the largest float, about 3.4e38, and each infinity
  // keeps the sign of its number.
  EXPECT_EQ(huge->embedding[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(huge->embedding[1], -std::numeric_limits<float>::infinity());

  // Arrays nest by position: "m" is the model, [[3,[2]]] is one item with index 3 and embedding
  // [2], 1 is the dimension and [1,2,3] is the usage.
  auto positional = test::from_text<EmbeddingsResponse>(R"(["m",[[3,[2]]],1,[1,2,3]])");
  ASSERT_OK(positional);
  EXPECT_EQ(positional->data.front().index, 3u);
  EXPECT_EQ(positional->usage, (Usage{1, 2, 3}));
  auto usage = test::from_tree<Usage>("[1,2,3]");
  ASSERT_OK(usage);
  EXPECT_EQ(*usage, (Usage{1, 2, 3}));
}

TEST(EmbeddingsResponse, RefusesMalformedAnswersWithTheReaderMessages) {
  // A fault inside an item or the usage comes out without the path to it: [[0]] under data reports
  // only that EmbeddingItem has length 1. For {} the message names model, the first member in
  // declaration order. Usage is often given as [0,0,0], the positional form, which is valid and so
  // leaves the other fault to be reported.
  struct Refusal {
    std::string_view text;
    std::string_view message;
  } responses[] = {
      {R"({"model":"m","data":[],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})",
       "missing field `dimension`"},
      {R"({"model":"m","data":[],"dimension":-1,"usage":[0,0,0]})", "invalid value: integer `-1`, expected usize"},
      {R"({"model":"m","data":[],"dimension":1.5,"usage":[0,0,0]})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"model":"m","data":{},"dimension":0,"usage":[0,0,0]})", "invalid type: map, expected a sequence"},
      {R"({"model":null,"data":[],"dimension":0,"usage":[0,0,0]})", "invalid type: null, expected a string"},
      {R"({"model":"m","data":[],"dimension":0,"usage":null})", "invalid type: null, expected struct Usage"},
      {R"({"model":"m","model":"n","data":[],"dimension":0,"usage":[0,0,0]})", "duplicate field `model`"},
      {R"(["m",[],0])", "invalid length 3, expected struct EmbeddingsResponse with 4 elements"},
      {R"(["m",[],0,[0,0,0],5])", "invalid length 5, expected 4 elements in sequence"},
      {R"(7)", "invalid type: integer `7`, expected struct EmbeddingsResponse"},
      {R"({})", "missing field `model`"},
      {R"({"model":"m","data":[],"dimension":3.0,"usage":[0,0,0]})",
       "invalid type: floating point `3.0`, expected usize"},
      {R"({"model":"m","data":[{"index":0,"embedding":[null]}],"dimension":0,"usage":[0,0,0]})",
       "invalid type: null, expected f32"},
      {R"({"model":"m","data":[{"index":0,"embedding":{}}],"dimension":0,"usage":[0,0,0]})",
       "invalid type: map, expected a sequence"},
      {R"({"model":"m","data":[{"index":0}],"dimension":0,"usage":[0,0,0]})", "missing field `embedding`"},
      {R"({"model":"m","data":[7],"dimension":0,"usage":[0,0,0]})",
       "invalid type: integer `7`, expected struct EmbeddingItem"},
      {R"({"model":"m","data":[{"index":0,"embedding":["x"]}],"dimension":0,"usage":[0,0,0]})",
       "invalid type: string \"x\", expected f32"},
      {R"({"model":"m","data":[[0]],"dimension":0,"usage":[0,0,0]})",
       "invalid length 1, expected struct EmbeddingItem with 2 elements"},
      {R"({"model":"m","data":[],"dimension":0,"usage":[1,2]})",
       "invalid length 2, expected struct Usage with 3 elements"},
      {R"({"model":"m","data":[{"index":4294967296,"embedding":[]}],"dimension":0,"usage":[0,0,0]})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : responses) EXPECT_EQ(wire_refusal<EmbeddingsResponse>(c.text), c.message) << c.text;
  // From a value tree a surplus element is named differently.
  auto surplus = test::from_tree<EmbeddingItem>("[0,[],1]");
  ASSERT_FALSE(surplus.has_value());
  // The length is that of the whole array, surplus included: two members and one extra element
  // make 3.
  EXPECT_EQ(surplus.error().message(), "invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace morvex::inference::wire
