/*
 * Pins down how EmbeddingsRequest is read from JSON text, how it is written back and which message
 * refuses a bad text. Accepted texts are read, compared with an expected compact text and with the
 * value tree, then read a second time from their own output. Refused texts go through
 * request_refusal, which turns a failed read into its message. The tests share no state.
 */
#include "inference/wire/embeddings_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json/json_writer.h"
#include "fixtures/record_texts.h"
#include "fixtures/result_matchers.h"

namespace morvex::inference::wire {
namespace {

// Returns the reader's message for a text that should be refused. If the text is read after all,
// the EXPECT records the failure and an empty string comes back, because error() may only be asked
// of a failed read.
std::string request_refusal(std::string_view text) {
  auto read = test::from_text<EmbeddingsRequest>(text);
  EXPECT_FALSE(read.has_value()) << text;
  return read ? std::string() : read.error().message();
}

// What is read is written back in member order, whatever order and form the
// text used; absent optional fields stay out, null ones read as absent.
TEST(EmbeddingsRequest, ReadsObjectAndArrayFormsAndWritesMembersInDeclarationOrder) {
  // Zero, false and an empty instruction count as present and survive the trip, so presence is
  // what matters, not truth. An array fills members from the left: ["hello",256,true] sets input,
  // dimensions and normalize and leaves the last two absent. Members the record does not have,
  // such as model and user, are skipped with all they nest.
  struct RoundTrip {
    std::string_view text;
    std::string_view written;
  } cases[] = {
      {R"({"input":"hello"})", R"({"input":"hello"})"},
      {R"({"input":[]})", R"({"input":[]})"},
      {R"({"input":["a","b"],"input_type":"query"})", R"({"input":["a","b"],"input_type":"query"})"},
      {R"({"instruction":"hello","input_type":"document","input":"person"})",
       R"({"input":"person","input_type":"document","instruction":"hello"})"},
      {R"({"instruction":"i","normalize":true,"dimensions":8,"input_type":"query","input":"x"})",
       R"({"input":"x","dimensions":8,"normalize":true,"input_type":"query","instruction":"i"})"},
      {R"({"input":"hello","dimensions":0,"normalize":false,"instruction":""})",
       R"({"input":"hello","dimensions":0,"normalize":false,"instruction":""})"},
      {R"({"input":"hello","dimensions":null,"normalize":null,"input_type":null,"instruction":null})",
       R"({"input":"hello"})"},
      {R"({"input":"a","dimensions":4294967295})", R"({"input":"a","dimensions":4294967295})"},
      {R"({"input":"a","input_type":{"query":null}})", R"({"input":"a","input_type":"query"})"},
      // A command body is buffered content, which takes an empty object as the unit too.
      {R"({"input":"a","input_type":{"document":{}}})", R"({"input":"a","input_type":"document"})"},
      {R"({"input":"a","model":"m","user":{"x":[1]}})", R"({"input":"a"})"},
      {R"(["hello",256,true])", R"({"input":"hello","dimensions":256,"normalize":true})"},
      {R"(["hello"])", R"({"input":"hello"})"},
  };
  for (const auto& c : cases) {
    auto read = test::from_text<EmbeddingsRequest>(c.text);
    ASSERT_OK(read);
    EXPECT_EQ(test::text_of(*read), c.written) << c.text;
    // An nlohmann::json object iterates its keys in sorted order, so the tree cannot be compared
    // with c.written directly. Parsing c.written and printing both sides through the same function
    // removes the difference: with dimensions 8, both put dimensions ahead of input.
    EXPECT_EQ(core::json::to_compact_text(read->to_value_tree()),
              core::json::to_compact_text(nlohmann::json::parse(c.written)))
        << c.text;
    auto again = test::from_text<EmbeddingsRequest>(test::text_of(*read));
    ASSERT_OK(again);
    EXPECT_EQ(*again, *read) << c.text;
  }
}

TEST(EmbeddingsRequest, EmbedInputListsItsTexts) {
  EXPECT_EQ(EmbedInput::single("hello").to_vec(), (std::vector<std::string>{"hello"}));
  EXPECT_EQ(EmbedInput::batch({"a", "b"}).to_vec(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(EmbedInput::batch({}).to_vec().empty());
  auto read = test::from_text<EmbeddingsRequest>(R"({"input":"hello"})");
  ASSERT_OK(read);
  EXPECT_TRUE(read->input.is_single());
  // Tests presence, not value: an explicit 0 or false would count as set here.
  EXPECT_FALSE(read->dimensions || read->normalize || read->input_type || read->instruction);
}

TEST(EmbeddingsRequest, RefusesMalformedRequestsWithTheReaderMessages) {
  // A wrong input gets one message for EmbedInput as a whole, so ["a",1] does not name the bad
  // element. Numbers are judged by form before range: 8.0 and 1e3 are refused as floating point
  // although both are whole, while -1 and 4294967296 are integers outside u32, whose largest value
  // is 4294967295. Arrays that are too short and too long have different wordings.
  struct Refusal {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"input":["a",1]})", "data did not match any variant of untagged enum EmbedInput"},
      {R"({"input":null})", "data did not match any variant of untagged enum EmbedInput"},
      {R"({"input":{"text":"a"}})", "data did not match any variant of untagged enum EmbedInput"},
      {R"({"input":7})", "data did not match any variant of untagged enum EmbedInput"},
      {R"({})", "missing field `input`"},
      {R"({"dimensions":8})", "missing field `input`"},
      {R"({"input":"a","input":"b"})", "duplicate field `input`"},
      {R"({"input":"a","input_type":"passage"})", "unknown variant `passage`, expected `query` or `document`"},
      {R"({"input":"a","input_type":"Query"})", "unknown variant `Query`, expected `query` or `document`"},
      {R"({"input":"a","input_type":{}})", "invalid value: map, expected map with a single key"},
      {R"({"input":"a","input_type":{"query":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"input":"a","input_type":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"input":"a","input_type":["query"]})", "invalid type: sequence, expected string or map"},
      {R"({"input":"a","input_type":{"query":null,"document":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"input":"a","input_type":{"query":[]}})", "invalid type: sequence, expected unit"},
      {R"({"input":"a","dimensions":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"input":"a","normalize":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"input":"a","instruction":5})", "invalid type: integer `5`, expected a string"},
      {R"({"input":"a","dimensions":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"input":"a","dimensions":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"input":"a","dimensions":8.0})", "invalid type: floating point `8.0`, expected u32"},
      {R"([])", "invalid length 0, expected struct EmbeddingsRequest with 5 elements"},
      {R"(["hello",null,null,null,null,null])", "invalid length 6, expected 5 elements in sequence"},
      {R"("hello")", "invalid type: string \"hello\", expected struct EmbeddingsRequest"},
  };
  // The text is streamed because several rows expect the same message and could not be told apart
  // otherwise.
  for (const auto& c : cases) EXPECT_EQ(request_refusal(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace morvex::inference::wire
