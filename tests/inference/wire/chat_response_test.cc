/*
 * Fixes the JSON forms of chat responses, their choices and log probabilities, and of embeddings
 * requests and responses. Each table feeds JSON texts through response_read, which reads them by
 * two routes, and compares the outcome with the record written back or with the error text.
 * Records nest, so the small pieces, such as the usage and message strings, are spliced into
 * larger inputs and again into the expected output. A few direct checks compare the text form of a
 * float with its value-tree form.
 */
#include "inference/wire/chat_response.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "inference/wire/embeddings_request.h"
#include "inference/wire/embeddings_response.h"
#include "fixtures/wire_round_trip.h"

namespace morvex::inference::wire {
namespace chat_response_test {

namespace json = core::json;
using morvex::testing::wire_text_of;

// Returns a single outcome where the two routes agree, and both joined by " | " where they differ,
// as with repeated fields or surplus array elements.
template <class R>
std::string response_read(std::string_view text) {
  return morvex::testing::wire_read_both_ways<R>(text);
}


struct ResponseCase {
  std::string text;
  std::string expected;
};

// Written exactly as the record is written out, fields in order and without spaces, so the same
// string serves as input and as expected output.
constexpr std::string_view kUsage = R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})";

TEST(ChatResponseJson, ResponsesAndChoices) {
  // Copied into a std::string because the tables join it to literals with +, which a string_view
  // does not offer.
  const std::string usage(kUsage);
  // The array form works at every level: [0,["assistant","hi"],"stop"] is a choice holding a
  // message, and [1,2,3] is the usage. Unknown fields are skipped whatever they contain, as the
  // object under id shows. Unlike the optional fields of a request, model, choices and usage must
  // be present, and a null for model or usage is refused.
  const std::vector<ResponseCase> responses = {
      {R"({"model":"m","choices":[],"usage":)" + usage + "}", R"(ok: {"model":"m","choices":[],"usage":)" + usage + "}"},
      {R"(["m",[[0,["assistant","hi"],"stop"]],[1,2,3]])",
       R"(ok: {"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"usage":)" +
           usage + "}"},
      {R"({"id":{"any":[1,2]},"usage":)" + usage + R"(,"choices":[],"model":"m"})",
       R"(ok: {"model":"m","choices":[],"usage":)" + usage + "}"},
      {R"({"model":null,"choices":[],"usage":)" + usage + "}", "invalid type: null, expected a string"},
      {R"({"model":"m","choices":[],"usage":null})", "invalid type: null, expected struct Usage"},
      {R"({"model":"m","choices":{},"usage":)" + usage + "}", "invalid type: map, expected a sequence"},
      {R"({"model":"m","choices":[]})", "missing field `usage`"},
      {R"(["m",[],[1,2]])", "invalid length 2, expected struct Usage with 3 elements"},
      {R"(["m",[],[1,2,3],4])",
       "invalid length 4, expected 3 elements in sequence | invalid length 4, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct ChatResponse"},
  };
  for (const ResponseCase& c : responses) EXPECT_EQ(response_read<ChatResponse>(c.text), c.expected) << c.text;

  const std::string message = R"({"role":"assistant","content":"x"})";
  // The finish_reason is required and case-sensitive, and may be given as {"tool_calls":null}. A
  // null for logprobs is dropped, but a null finish_reason is an error. Fields are checked as they
  // are read, so {"index":-1} is reported for its index although the message is absent too.
  const std::vector<ResponseCase> choices = {
      {R"({"index":0,"message":)" + message + R"(,"finish_reason":"length","logprobs":null})",
       R"(ok: {"index":0,"message":)" + message + R"(,"finish_reason":"length"})"},
      {R"({"index":1,"message":)" + message + R"(,"finish_reason":{"tool_calls":null}})",
       R"(ok: {"index":1,"message":)" + message + R"(,"finish_reason":"tool_calls"})"},
      {R"({"index":1,"message":)" + message + R"(,"finish_reason":"stop","logprobs":{"content":[{"token":"a","logprob":-0.5}]}})",
       R"(ok: {"index":1,"message":)" + message +
           R"(,"finish_reason":"stop","logprobs":{"content":[{"token":"a","logprob":-0.5}]}})"},
      {R"({"index":0,"index":1})", "duplicate field `index` | missing field `message`"},
      {R"({"index":0})", "missing field `message`"},
      {"[0," + message + "]", "invalid length 2, expected struct ChatChoice with 4 elements"},
      {"[0," + message + R"(,"stop",null,1])",
       "invalid length 5, expected 4 elements in sequence | invalid length 5, expected fewer elements in array"},
      {R"({"index":0,"message":)" + message + R"(,"finish_reason":"STOP"})",
       "unknown variant `STOP`, expected one of `stop`, `length`, `tool_calls`, `content_filter`, `cancelled`"},
      {R"({"index":0,"message":)" + message + R"(,"finish_reason":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"index":0,"message":)" + message + R"(,"finish_reason":null})",
       "invalid type: null, expected string or map"},
      {R"({"index":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"index":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"index":1.5})", "invalid type: floating point `1.5`, expected u32"},
  };
  for (const ResponseCase& c : choices) EXPECT_EQ(response_read<ChatChoice>(c.text), c.expected) << c.text;
}

TEST(ChatResponseJson, LogProbabilities) {
  // An empty top_logprobs list is left out when written, so it reads the same as an absent one,
  // yet null is refused because the field is a list and not an optional. For bytes it is the other
  // way: null means absent. Each byte must fit u8, so 255 passes and 256 fails.
  const std::vector<ResponseCase> tokens = {
      {R"({"token":"a","logprob":-0.5,"top_logprobs":[]})", R"(ok: {"token":"a","logprob":-0.5})"},
      {R"({"token":"a","logprob":0})", R"(ok: {"token":"a","logprob":0.0})"},
      {R"({"token":"a","logprob":-0.7,"bytes":[97,255],"top_logprobs":[{"token":"b","logprob":-1,"bytes":null}]})",
       R"(ok: {"token":"a","logprob":-0.7,"bytes":[97,255],"top_logprobs":[{"token":"b","logprob":-1.0}]})"},
      {R"(["a",-0.5])", R"(ok: {"token":"a","logprob":-0.5})"},
      {R"(["a"])", "invalid length 1, expected struct TokenLogProb with 4 elements"},
      {R"({"token":"a","logprob":-0.5,"bytes":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"token":"a","logprob":-0.5,"top_logprobs":null})", "invalid type: null, expected a sequence"},
      {R"({"token":"a","logprob":"x"})", "invalid type: string \"x\", expected f32"},
  };
  for (const ResponseCase& c : tokens) EXPECT_EQ(response_read<TokenLogProb>(c.text), c.expected) << c.text;
  EXPECT_EQ(response_read<TopLogProb>(R"(["b"])"), "invalid length 1, expected struct TopLogProb with 3 elements");
  EXPECT_EQ(response_read<LogProbs>("[]"), "invalid length 0, expected struct LogProbs with 1 element");

  // Text keeps the 32-bit shortest form, the value tree the exact widening.
  TokenLogProb token{"a", -0.7f, std::nullopt, {}};
  EXPECT_EQ(wire_text_of(token), R"({"token":"a","logprob":-0.7})");
  // Widening -0.7f to a double gives -0.699999988079071, and the tree puts logprob before token
  // because it sorts by name.
  EXPECT_EQ(json::to_compact_text(token.to_value_tree()), R"({"logprob":-0.699999988079071,"token":"a"})");
  // JSON has no NaN, so the text form writes null in its place.
  token.logprob = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(wire_text_of(token), R"({"token":"a","logprob":null})");
}

TEST(EmbeddingsRecordsJson, SingleAndBatchedInputOnBothRoads) {
  // The input is one string or a list of strings, and it is written back in the shape it came in;
  // an empty list is accepted. A list with a number in it fits neither shape, and the error speaks
  // of the whole input, not of the bad element. With {"document":{}} the routes part again: the
  // first accepts it, the second expects a unit.
  const std::vector<ResponseCase> requests = {
      {R"({"input":"a","dimensions":null})", R"(ok: {"input":"a"})"},
      {R"({"input":[],"extra":1})", R"(ok: {"input":[]})"},
      {R"(["hello",256,true])", R"(ok: {"input":"hello","dimensions":256,"normalize":true})"},
      {R"({"input":["a","b"],"input_type":{"query":null},"instruction":"i"})",
       R"(ok: {"input":["a","b"],"input_type":"query","instruction":"i"})"},
      {R"({"input":"a","input_type":{"document":{}}})",
       R"(ok: {"input":"a","input_type":"document"} | invalid type: map, expected unit)"},
      {R"({"input":["a",1]})", "data did not match any variant of untagged enum EmbedInput"},
      {R"({"dimensions":8})", "missing field `input`"},
      {R"({"input":"a","input_type":"passage"})", "unknown variant `passage`, expected `query` or `document`"},
      {"[]", "invalid length 0, expected struct EmbeddingsRequest with 5 elements"},
      {R"(["a",null,null,null,null,1])",
       "invalid length 6, expected 5 elements in sequence | invalid length 6, expected fewer elements in array"},
  };
  for (const ResponseCase& c : requests) EXPECT_EQ(response_read<EmbeddingsRequest>(c.text), c.expected) << c.text;
  // Whole numbers in an embedding come back as floats, 1 as 1.0, while 0.7 keeps its short form.
  // The usage given as [1,0,1] is written out with its field names.
  EXPECT_EQ(response_read<EmbeddingsResponse>(R"({"model":"m","data":[{"index":0,"embedding":[1,0.7]}],)"
                                              R"("dimension":2,"usage":[1,0,1]})"),
            R"(ok: {"model":"m","data":[{"index":0,"embedding":[1.0,0.7]}],"dimension":2,"usage":)"
            R"({"prompt_tokens":1,"completion_tokens":0,"total_tokens":1}})");
  // The dimension is an unsigned size, so a negative number is refused by both routes with the
  // same text.
  EXPECT_EQ(response_read<EmbeddingsResponse>(R"({"model":"m","data":[],"dimension":-1,"usage":[0,0,0]})"),
            "invalid value: integer `-1`, expected usize");
}

}  // namespace chat_response_test
}  // namespace morvex::inference::wire
