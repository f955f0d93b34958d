/*
 * Fixes the JSON accepted and written for chat requests and the records inside them, down to the
 * wording of refusals. Most tests are tables: a JSON text is read as one record type by two
 * routes, and the outcome is compared with either the record written back after "ok: " or the
 * error text. Other tests build or parse a record directly to compare its text form with its value
 * tree, to run validate() after deserialize(), or to check debug text. Since records are compared
 * as exact strings, field order and number format are part of what is tested.
 */
#include "inference/wire/chat_request.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/wire_round_trip.h"

namespace morvex::inference::wire {
namespace chat_request_test {

namespace json = core::json;
using morvex::testing::wire_text_of;

// Reads the text as an R by both routes and returns one string. Where the routes agree the
// expectation is a single outcome; where they differ it holds both, joined by " | ", in a fixed
// order.
template <class R>
std::string chat_read(std::string_view text) {
  return morvex::testing::wire_read_both_ways<R>(text);
}


struct ChatCase {
  std::string text;
  // Either "ok: " and the record as written back, or the error text. The written form may differ
  // from the input: unknown fields go, absent ones stay out, and fields come in the record's own
  // order.
  std::string expected;
};

TEST(ChatRequestJson, GoodAndBadRequests) {
  // Every field is optional, so {} and [] both read as an empty request, and arrays fill fields by
  // position: [null,"hi",5] sets prompt and max_tokens. Integers are accepted for floats (1
  // becomes 1.0), but 5.0 is refused for an integer. Limits are tested at the edge: 4294967295
  // fits u32, 4294967296 does not. A repeated record field is refused by the first route, while
  // the second keeps the last value; a repeated logit_bias key is no error on either, and the last
  // one wins.
  const std::vector<ChatCase> cases = {
      {"{}", "ok: {}"},
      {"[]", "ok: {}"},
      {R"({"prompt":"hi","foo":1,"bar":{"x":[1,2]}})", R"(ok: {"prompt":"hi"})"},
      {R"({"temperature":0.5,"prompt":"x"})", R"(ok: {"prompt":"x","temperature":0.5})"},
      {R"({"temperature":null})", "ok: {}"},
      {R"({"temperature":1})", R"(ok: {"temperature":1.0})"},
      {R"({"temperature":0.7,"top_p":0.1})", R"(ok: {"temperature":0.7,"top_p":0.1})"},
      {R"({"max_tokens":4294967295})", R"(ok: {"max_tokens":4294967295})"},
      {R"({"seed":18446744073709551615})", R"(ok: {"seed":18446744073709551615})"},
      {R"({"stop":[]})", R"(ok: {"stop":[]})"},
      {R"({"logit_bias":{"50256":-100,"7":2.5,"7":3}})", R"(ok: {"logit_bias":{"7":3.0,"50256":-100.0}})"},
      {R"({"logit_bias":{}})", R"(ok: {"logit_bias":{}})"},
      {R"([null,"hi",5])", R"(ok: {"prompt":"hi","max_tokens":5})"},
      {R"({"messages":null,"prompt":"hi"})", R"(ok: {"prompt":"hi"})"},
      {R"({"mirostat":{"eta":0.1,"mode":1,"tau":0.5,"x":true}})", R"(ok: {"mirostat":{"mode":1,"tau":0.5,"eta":0.1}})"},
      {R"({"mirostat":[2,5,0.1]})", R"(ok: {"mirostat":{"mode":2,"tau":5.0,"eta":0.1}})"},
      {R"({"stop_token_ids":[2,0],"grammar":"root ::= x","top_k":40,"repeat_last_n":64,"logprobs":true,"top_logprobs":3})",
       R"(ok: {"logprobs":true,"top_logprobs":3,"top_k":40,"repeat_last_n":64,"grammar":"root ::= x","stop_token_ids":[2,0]})"},
      {R"({"model_config":{"n_gpu_layers":-1,"pooling":"cls"}})", R"(ok: {"model_config":{"n_gpu_layers":-1,"pooling":"cls"}})"},
      {R"({"model_config":[512,null,null,null,true]})", R"(ok: {"model_config":{"n_ctx":512,"flash_attn":true}})"},
      // Refusals.
      {R"({"seed":1,"seed":2})", "duplicate field `seed` | ok: {\"seed\":2}"},
      {R"({"temperature":0.1,"temperature":"bad"})", "duplicate field `temperature` | invalid type: string \"bad\", expected f32"},
      {R"({"max_tokens":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"max_tokens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"max_tokens":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"max_tokens":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"seed":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"stop":"END"})", "invalid type: string \"END\", expected a sequence"},
      {R"({"logit_bias":{"x":1}})", "invalid type: string \"x\", expected u32"},
      {R"({"logit_bias":{"4294967296":1}})", "invalid type: string \"4294967296\", expected u32"},
      {R"({"logit_bias":[1]})", "invalid type: sequence, expected a map"},
      {R"({"logprobs":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"temperature":"hot"})", "invalid type: string \"hot\", expected f32"},
      {R"({"mirostat":{"mode":2,"tau":5}})", "missing field `eta`"},
      {R"({"mirostat":{"tau":5}})", "missing field `mode`"},
      {R"({"mirostat":[2,5.0]})", "invalid length 2, expected struct Mirostat with 3 elements"},
      {R"({"mirostat":[2,5.0,0.1,1]})", "invalid length 4, expected 3 elements in sequence | invalid length 4, expected fewer elements in array"},
      {R"({"mirostat":{"mode":256,"tau":5,"eta":0.1}})", "invalid value: integer `256`, expected u8"},
      {R"({"mirostat":{"mode":1,"tau":null,"eta":0.1}})", "invalid type: null, expected f32"},
      {R"({"model_config":{"n_gpu_layers":2147483648}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"model_config":{"pooling":"Mean"}})", "unknown variant `Mean`, expected one of `mean`, `cls`, `last`, `rank`"},
      {"\"hi\"", "invalid type: string \"hi\", expected struct ChatRequest"},
  };
  for (const ChatCase& c : cases) EXPECT_EQ(chat_read<ChatRequest>(c.text), c.expected) << c.text;
  // One null and 25 more from the loop make 26 elements, one above the record's 25 fields. Adding
  // a field to ChatRequest changes both the loop bound and the message.
  std::string nulls26 = "[null";
  for (int i = 1; i < 26; ++i) nulls26 += ",null";
  nulls26 += "]";
  EXPECT_EQ(chat_read<ChatRequest>(nulls26),
            "invalid length 26, expected 25 elements in sequence | invalid length 26, expected fewer elements in array");
}

TEST(ChatRequestJson, FloatsShortestInTextWidenedInTreesNonFiniteAsNull) {
  ChatRequest request;
  request.temperature = 0.7f;
  request.top_p = std::numeric_limits<float>::infinity();
  // The map orders its keys as numbers, so the text form lists 7, 10, 50256. The value tree below
  // sorts them as strings and gives "10", "50256", "7".
  request.logit_bias = std::map<uint32_t, float>{{50256, -100.0f}, {7, 2.5f}, {10, 0.1f}};
  request.seed = 18446744073709551615u;
  EXPECT_EQ(wire_text_of(request),
            R"({"temperature":0.7,"top_p":null,"seed":18446744073709551615,)"
            R"("logit_bias":{"7":2.5,"10":0.1,"50256":-100.0}})");
  // Beyond the 32-bit range a number reads as an infinity, written as null.
  auto huge = json::parse_content(R"({"temperature":1e300,"top_p":-1e300})");
  // The largest 32-bit float is about 3.4e38, so 1e300 overflows. The read still succeeds, with
  // the sign of the infinity kept.
  ASSERT_TRUE(huge.has_value());
  auto read_huge = ChatRequest::deserialize(*huge);
  ASSERT_TRUE(read_huge.has_value());
  EXPECT_EQ(*read_huge->temperature, std::numeric_limits<float>::infinity());
  EXPECT_EQ(*read_huge->top_p, -std::numeric_limits<float>::infinity());
  // Writing loses the infinities: the output holds null, and a null temperature reads back as
  // unset, so such a request does not survive a round trip.
  EXPECT_EQ(wire_text_of(*read_huge), R"({"temperature":null,"top_p":null})");
  // The tree stores doubles, and 0.7f widened to a double is 0.699999988079071. Its fields are
  // sorted by name, unlike the text form, which starts with temperature.
  EXPECT_EQ(json::to_compact_text(request.to_value_tree()),
            R"({"logit_bias":{"10":0.10000000149011612,"50256":-100.0,"7":2.5},"seed":18446744073709551615,)"
            R"("temperature":0.699999988079071,"top_p":null})");
}

TEST(ChatRequestValidate, ThreeMessages) {
  struct ValidateCase {
    std::string text;
    std::string expected;
  };
  // Deserializing accepts all of these; the rule that exactly one of messages and prompt is set
  // belongs to validate(). Presence is what counts, so an empty prompt passes. The check for both
  // comes before the check for emptiness: a prompt beside an empty messages list is reported as
  // "not both".
  const std::vector<ValidateCase> cases = {
      {"{}", "invalid model spec: request must set either `messages` or `prompt`"},
      {R"({"prompt":"hi","messages":[]})", "invalid model spec: set exactly one of `messages` or `prompt`, not both"},
      {R"({"messages":[]})", "invalid model spec: `messages` must not be empty"},
      {R"({"prompt":""})", "ok"},
      {R"({"messages":[{"role":"user"}]})", "ok"},
  };
  for (const ValidateCase& c : cases) {
    auto content = json::parse_content(c.text);
    ASSERT_TRUE(content.has_value());
    auto request = ChatRequest::deserialize(*content);
    ASSERT_TRUE(request.has_value()) << c.text;
    auto valid = request->validate();
    // A successful result carries no text of its own, so "ok" stands in for it and one comparison
    // serves both outcomes.
    EXPECT_EQ(valid ? std::string("ok") : to_string(valid.error()), c.expected);
    if (!valid) {
      EXPECT_EQ(valid.error().code(), "inference.invalid_request");
    }
  }
}

TEST(ChatMessageJson, RolesContentDefaultsAndToolCalls) {
  // Only role is required. An absent content becomes "" and is written out, but an explicit null
  // is refused. An empty tool_calls list is kept, distinct from an absent one. A role may also be
  // a map with one key, {"user":null}; with {} in place of null the first route accepts it and the
  // second wants a unit. Role names are case-sensitive, so "User" is unknown.
  const std::vector<ChatCase> cases = {
      {R"({"role":"user"})", R"(ok: {"role":"user","content":""})"},
      {R"(["user"])", R"(ok: {"role":"user","content":""})"},
      {R"(["user","hi"])", R"(ok: {"role":"user","content":"hi"})"},
      {R"({"role":{"user":null},"content":"x","extra":[1]})", R"(ok: {"role":"user","content":"x"})"},
      {R"({"role":{"user":{}}})", R"(ok: {"role":"user","content":""} | invalid type: map, expected unit)"},
      {R"({"role":"tool","content":"42","tool_call_id":"c1"})",
       R"(ok: {"role":"tool","content":"42","tool_call_id":"c1"})"},
      {R"({"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":"{}"},"id":"c1","type":"function"}]})",
       R"(ok: {"role":"assistant","content":"","tool_calls":[{"type":"function","id":"c1","function":{"name":"f","arguments":"{}"}}]})"},
      {R"({"role":"assistant","tool_calls":[]})", R"(ok: {"role":"assistant","content":"","tool_calls":[]})"},
      {R"({"role":"user","content":null})", "invalid type: null, expected a string"},
      {R"({"content":"hi"})", "missing field `role`"},
      {"[]", "invalid length 0, expected struct ChatMessage with 5 elements"},
      {R"(["user","a",null,null,null,1])",
       "invalid length 6, expected 5 elements in sequence | invalid length 6, expected fewer elements in array"},
      {R"({"role":"User"})", "unknown variant `User`, expected one of `system`, `user`, `assistant`, `tool`"},
      {R"({"role":{}})", "invalid value: map, expected map with a single key"},
      {R"({"role":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"role":"user","role":"tool"})", "duplicate field `role` | ok: {\"role\":\"tool\",\"content\":\"\"}"},
      {"5", "invalid type: integer `5`, expected struct ChatMessage"},
  };
  for (const ChatCase& c : cases) EXPECT_EQ(chat_read<ChatMessage>(c.text), c.expected) << c.text;

  // The two unset optionals in the middle leave no trace in the tree, not even as null.
  ChatMessage tool_answer{Role::tool, "42", std::nullopt, std::nullopt, "c1"};
  EXPECT_EQ(json::to_compact_text(tool_answer.to_value_tree()), R"({"content":"42","role":"tool","tool_call_id":"c1"})");
}

TEST(ToolCallJson, TaggedFormsAndRefusals) {
  // The type field selects the variant and may stand anywhere in an object, but must come first in
  // an array. Lengths in the errors count what follows the tag: ["function"] has length 0, and
  // ["function","c1",["f","{}"],1] has length 3 where 2 are expected. The first route also takes
  // the variant's index, so 0 means function and 1 is out of range; the second refuses any number
  // here. The arguments are a string holding JSON and pass through unparsed.
  const std::vector<ChatCase> cases = {
      {R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}})",
       R"(ok: {"type":"function","id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}})"},
      {R"(["function","c1",["f","{}"]])", R"(ok: {"type":"function","id":"c1","function":{"name":"f","arguments":"{}"}})"},
      {R"({"type":0,"id":"c1","function":{"name":"f","arguments":""}})",
       R"(ok: {"type":"function","id":"c1","function":{"name":"f","arguments":""}} | invalid type: integer `0`, expected variant identifier)"},
      {R"({"type":1,"id":"c1"})", "invalid value: integer `1`, expected variant index 0 <= i < 1 | invalid type: integer `1`, expected variant identifier"},
      {R"({"id":"c1","type":"function","function":{"name":"f"}})", "missing field `arguments`"},
      {R"({"id":"c1","function":{"name":"f","arguments":""}})", "missing field `type`"},
      {R"({"type":"function","type":"function","id":"c1"})", "duplicate field `type` | missing field `function`"},
      {R"({"type":"fn"})", "unknown variant `fn`, expected `function`"},
      {"[]", "missing field `type`"},
      {R"(["function"])", "invalid length 0, expected struct variant ToolCall::Function with 2 elements"},
      {R"(["function","c1",["f","{}"],1])", "invalid length 3, expected 2 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ToolCall"},
  };
  for (const ChatCase& c : cases) EXPECT_EQ(chat_read<ToolCall>(c.text), c.expected) << c.text;
}

TEST(ToolJson, FunctionDefinitionsKeepTheirParameters) {
  // The parameters are free-form JSON: their object keys come back sorted at each depth, while
  // arrays keep their order, so {"z":1,"b":2} returns as {"b":2,"z":1}. A null for parameters
  // counts as absent and is dropped. In the array form ["f"] is enough for a function, since its
  // name is the sole required field.
  const std::vector<ChatCase> cases = {
      {R"({"function":{"name":"f"},"type":"function"})", R"(ok: {"type":"function","function":{"name":"f"}})"},
      {R"(["function",{"name":"f","parameters":null}])", R"(ok: {"type":"function","function":{"name":"f"}})"},
      {R"({"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object","a":[1,{"z":1,"b":2}]},"strict":true}})",
       R"(ok: {"type":"function","function":{"name":"f","description":"d","parameters":{"a":[1,{"b":2,"z":1}],"type":"object"},"strict":true}})"},
      {R"({"type":0,"function":["f"]})", R"(ok: {"type":"function","function":{"name":"f"}} | invalid type: integer `0`, expected variant identifier)"},
      {R"({"type":1,"function":["f"]})",
       "invalid value: integer `1`, expected variant index 0 <= i < 1 | invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"function"})", "missing field `function`"},
      {R"({"function":{"name":"f"}})", "missing field `type`"},
      {R"({"type":"fn","function":{"name":"f"}})", "unknown variant `fn`, expected `function`"},
      {R"(["function"])", "invalid length 0, expected struct variant Tool::Function with 1 element"},
      {R"(["function",[]])", "invalid length 0, expected struct FunctionDef with 4 elements"},
      {R"({"type":"function","function":{"name":"f","strict":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {"null", "invalid type: null, expected internally tagged enum Tool"},
  };
  for (const ChatCase& c : cases) EXPECT_EQ(chat_read<Tool>(c.text), c.expected) << c.text;
}

TEST(ToolChoiceJson, UntaggedWithOneRefusalText) {
  // An untagged choice is matched by shape against its variants, and when none fits the cause is
  // not passed on. A function without a name, an unknown word and a plain number therefore give
  // the same text. Unlike a message's role, {"auto":{}} is refused by both routes.
  const std::string refused = "data did not match any variant of untagged enum ToolChoice";
  const std::vector<ChatCase> cases = {
      {R"("required")", R"(ok: "required")"},
      {R"("auto")", R"(ok: "auto")"},
      {R"({"none":null})", R"(ok: "none")"},
      {R"({"type":"function","function":{"name":"f"}})", R"(ok: {"type":"function","function":{"name":"f"}})"},
      {R"(["function",{"name":"f"}])", R"(ok: {"type":"function","function":{"name":"f"}})"},
      {R"(["function",["f"]])", R"(ok: {"type":"function","function":{"name":"f"}})"},
      {R"({"auto":{}})", refused},
      {R"("any")", refused},
      {R"({"type":"function"})", refused},
      {R"({"type":"function","function":{}})", refused},
      {"3", refused},
      {"null", refused},
  };
  for (const ChatCase& c : cases) EXPECT_EQ(chat_read<ToolChoice>(c.text), c.expected) << c.text;
}

TEST(ResponseFormatJson, ThreeVariantsAndSchemas) {
  // The variants without content ignore what follows the tag, so ["json_object",1,2] is accepted
  // where other arrays would be too long. The schema is required, yet null is a valid schema and
  // is written back. The length in a refusal is the position of the first required element not
  // found: ["report"] has one element, the optional second is passed over, and the third, the
  // schema, gives "invalid length 2".
  const std::vector<ChatCase> cases = {
      {R"({"type":"text","extra":1})", R"(ok: {"type":"text"})"},
      {R"(["json_object",1,2])", R"(ok: {"type":"json_object"})"},
      {R"({"type":"json_schema","json_schema":{"name":"report","schema":null}})",
       R"(ok: {"type":"json_schema","json_schema":{"name":"report","schema":null}})"},
      {R"({"type":2,"json_schema":["report",null,{"b":1,"a":2}]})",
       R"(ok: {"type":"json_schema","json_schema":{"name":"report","schema":{"a":2,"b":1}}} | invalid type: integer `2`, expected variant identifier)"},
      {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3 | invalid type: integer `3`, expected variant identifier"},
      {R"({"type":"json_schema"})", "missing field `json_schema`"},
      {R"({"type":"json_schema","json_schema":{"name":"report"}})", "missing field `schema`"},
      {R"({"type":"json_schema","json_schema":["report"]})", "invalid length 2, expected struct JsonSchemaSpec with 4 elements"},
      {R"(["json_schema"])", "invalid length 0, expected struct variant ResponseFormat::JsonSchema with 1 element"},
      {R"({"type":"json"})", "unknown variant `json`, expected one of `text`, `json_object`, `json_schema`"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ResponseFormat"},
  };
  for (const ChatCase& c : cases) EXPECT_EQ(chat_read<ResponseFormat>(c.text), c.expected) << c.text;
}

TEST(ModelConfigJson, DebugTextAndPooling) {
  auto content = json::parse_content(R"({"n_gpu_layers":-1,"pooling":"cls"})");
  ASSERT_TRUE(content.has_value());
  auto config = ModelConfig::deserialize(*content);
  ASSERT_TRUE(config.has_value());
  // Unset fields appear as None and set ones inside Some, in declaration order, so a field added
  // to ModelConfig changes this text.
  EXPECT_EQ(debug_string(*config),
            "ModelConfig { n_ctx: None, n_gpu_layers: Some(-1), n_batch: None, n_threads: None, flash_attn: None, "
            "pooling: Some(Cls), chat_format: None }");
  config->chat_format = "chat\"ml";
  // A flag set to false must show as Some(false), distinct from the None of an unset flag.
  config->flash_attn = false;
  EXPECT_NE(debug_string(*config).find(R"(flash_attn: Some(false), pooling: Some(Cls), chat_format: Some("chat\"ml"))"),
            std::string::npos);
  // Eight elements for seven fields. The first seven are acceptable, so the length alone causes
  // the refusal.
  EXPECT_EQ(chat_read<ModelConfig>(R"([1,2,3,4,false,"rank","x",9])"),
            "invalid length 8, expected 7 elements in sequence | invalid length 8, expected fewer elements in array");
  EXPECT_EQ(chat_read<ModelConfig>(R"({"n_ctx":1,"n_ctx":2})"), "duplicate field `n_ctx` | ok: {\"n_ctx\":2}");
}

}  // namespace chat_request_test
}  // namespace morvex::inference::wire
