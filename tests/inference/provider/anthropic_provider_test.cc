// The Anthropic chat client against a scripted server on 127.0.0.1 reached
// through ANTHROPIC_BASE_URL: the exact messages request each chat request
// becomes (system prompts joined, tool results grouped, the 1024-token
// default, JSON-schema answers as a forced tool), the ChatResponse each
// reply gives, and the refusals and reply-reading failures.
#include "inference/provider/anthropic_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/loopback_http_server.h"
#include "inference/provider/google_provider.h"
#include "inference/provider/openai_provider.h"
#include "inference/provider/provider_test_support.h"
#include "inference/settings/provider_settings.h"

namespace morvex::inference::provider {
namespace {

using error::InferenceError;
using morvex::testing::chat_request;
using morvex::testing::chat_response;
using morvex::testing::json_answer;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordingTransport;

constexpr const char* kAnthropicReply = R"({"type":"message","content":[{"type":"text","text":"ok"}]})";

AnthropicProvider anthropic_for(const LoopbackHttpServer& server, RecordingTransport& recorder) {
  return morvex::testing::client_for<AnthropicProvider>(settings::ProviderKind::anthropic, "ANTHROPIC_BASE_URL",
                                                        server.base_url() + "//", recorder, "sk-ant-api03-key",
                                                        "claude-3-5-haiku");
}

TEST(AnthropicProvider, BuildsTheExactMessagesRequest) {
  const std::vector<morvex::testing::ChatRequestCase> cases{
      {"prompt only", R"({"prompt":"Hi"})",
       R"({"max_tokens":1024,"messages":[{"content":"Hi","role":"user"}],"model":"claude-3-5-haiku"})"},
      {"system prompts joined, sampling",
       R"({"messages":[{"role":"system","content":"A"},{"role":"user","content":"q"},{"role":"system","content":"B"},{"role":"system","content":""}],
           "max_tokens":50,"temperature":0.7,"top_k":5,"stop":["x"],"seed":1,"logprobs":true,"logit_bias":{"1":2}})",
       R"({"max_tokens":50,"messages":[{"content":"q","role":"user"}],"model":"claude-3-5-haiku","stop_sequences":["x"],"system":"A\nB\n","temperature":0.699999988079071,"top_k":5})"},
      {"empty first system prompt adds no line feed",
       R"({"messages":[{"role":"system","content":""},{"role":"system","content":"B"},{"role":"user","content":"q"}],"top_p":0.5,"stop":[]})",
       R"({"max_tokens":1024,"messages":[{"content":"q","role":"user"}],"model":"claude-3-5-haiku","system":"B","top_p":0.5})"},
      {"tool use and grouped results",
       R"({"messages":[{"role":"user","content":"go"},
           {"role":"assistant","content":"calling","tool_calls":[{"type":"function","id":"t1","function":{"name":"f","arguments":"{\"b\":1,\"a\":2}"}},
             {"type":"function","id":"t2","function":{"name":"g","arguments":"not json"}}]},
           {"role":"tool","content":"r1","tool_call_id":"t1"},{"role":"tool","content":"r2","tool_call_id":"t2"},
           {"role":"user","content":"and?"},{"role":"assistant","content":"","tool_calls":[]},
           {"role":"assistant","content":"","tool_calls":[{"type":"function","id":"t3","function":{"name":"h","arguments":"[1]"}}]},
           {"role":"tool","content":"r3","tool_call_id":"t3"}],
           "tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object"},"strict":true}},{"type":"function","function":{"name":"g"}}],
           "tool_choice":"required"})",
       R"({"max_tokens":1024,"messages":[{"content":"go","role":"user"},{"content":[{"text":"calling","type":"text"},{"id":"t1","input":{"a":2,"b":1},"name":"f","type":"tool_use"},{"id":"t2","input":{},"name":"g","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"r1","tool_use_id":"t1","type":"tool_result"},{"content":"r2","tool_use_id":"t2","type":"tool_result"}],"role":"user"},{"content":"and?","role":"user"},{"content":"","role":"assistant"},{"content":[{"id":"t3","input":[1],"name":"h","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"r3","tool_use_id":"t3","type":"tool_result"}],"role":"user"}],"model":"claude-3-5-haiku","tool_choice":{"type":"any"},"tools":[{"description":"d","input_schema":{"type":"object"},"name":"f"},{"input_schema":{"properties":{},"type":"object"},"name":"g"}]})"},
      {"named choice, empty tools list", R"({"prompt":"x","tools":[],"tool_choice":{"type":"function","function":{"name":"f"}}})",
       R"({"max_tokens":1024,"messages":[{"content":"x","role":"user"}],"model":"claude-3-5-haiku","tool_choice":{"name":"f","type":"tool"}})"},
      {"none and auto", R"({"prompt":"x","tool_choice":"none","response_format":{"type":"text"}})",
       R"({"max_tokens":1024,"messages":[{"content":"x","role":"user"}],"model":"claude-3-5-haiku","tool_choice":{"type":"none"}})"},
      {"json schema as a forced tool",
       R"({"prompt":"x","response_format":{"type":"json_schema","json_schema":{"name":"out","description":"the answer","schema":{"type":"object"},"strict":true}}})",
       R"({"max_tokens":1024,"messages":[{"content":"x","role":"user"}],"model":"claude-3-5-haiku","tool_choice":{"name":"out","type":"tool"},"tools":[{"description":"the answer","input_schema":{"type":"object"},"name":"out"}]})"},
      {"empty messages", R"({"messages":[]})", R"({"max_tokens":1024,"messages":[],"model":"claude-3-5-haiku"})"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  morvex::testing::expect_requests(
      anthropic_for(server, recorder), server, recorder, cases, kAnthropicReply, "/v1/messages",
      {{"content-type", "application/json"}, {"x-api-key", "sk-ant-api03-key"}, {"anthropic-version", "2023-06-01"}});
}

TEST(AnthropicProvider, RefusesWhatItCannotExpressBeforeSending) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"prompt":"x","grammar":"root ::= x"})",
       "Anthropic: GBNF `grammar` is local-only; use `response_format` for cloud models"},
      {R"({"prompt":"x","temperature":0.5,"top_p":0.5})", "Anthropic: set `temperature` or `top_p`, not both"},
      {R"({"messages":[{"role":"tool","content":"r"}]})", "Anthropic: `tool` message is missing `tool_call_id`"},
      {R"({"prompt":"x","response_format":{"type":"json_object"}})",
       "Anthropic: json_object is unsupported; use response_format json_schema or prompt for JSON"},
      {R"({"prompt":"x","tools":[],"response_format":{"type":"json_schema","json_schema":{"name":"n","schema":{}}}})",
       "Anthropic: response_format json_schema cannot be combined with `tools` or `tool_choice`"},
      {R"({"prompt":"x","tool_choice":"auto","response_format":{"type":"json_schema","json_schema":{"name":"n","schema":{}}}})",
       "Anthropic: response_format json_schema cannot be combined with `tools` or `tool_choice`"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  morvex::testing::expect_refusals(anthropic_for(server, recorder), server, cases);
  auto blank = AnthropicProvider::create("   ", " ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "Anthropic API key is empty");
  auto no_model = AnthropicProvider::create("k", "");
  ASSERT_FALSE(no_model.has_value());
  EXPECT_EQ(no_model.error().message(), "Anthropic model name is empty");
}

TEST(AnthropicProvider, ReadsRepliesIntoOneChoice) {
  const std::vector<morvex::testing::ChatReplyCase> cases{
      {"text blocks joined, usage, reply model ignored",
       R"({"model":"other","content":[{"type":"text","text":"Hel"},{"type":5},{"type":"image"},{"type":"text","text":"lo"}],"stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":7}})",
       R"({"model":"claude-3-5-haiku","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})"},
      {"tool use",
       R"({"content":[{"type":"text","text":"let me"},{"type":"tool_use","id":"tu_1","name":"get","input":{"q":"a","b":[1]}},{"type":"tool_use","name":"bare"}],"stop_reason":"tool_use"})",
       R"({"model":"claude-3-5-haiku","choices":[{"index":0,"message":{"role":"assistant","content":"let me","tool_calls":[{"type":"function","id":"tu_1","function":{"name":"get","arguments":"{\"b\":[1],\"q\":\"a\"}"}},{"type":"function","id":"","function":{"name":"bare","arguments":"{}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"tool_use stop reason without a block",
       R"({"content":[],"stop_reason":"tool_use"})",
       R"({"model":"claude-3-5-haiku","choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"max tokens", R"({"content":[{"type":"text","text":"a"}],"stop_reason":"max_tokens","usage":{"input_tokens":-1}})",
       R"({"model":"claude-3-5-haiku","choices":[{"index":0,"message":{"role":"assistant","content":"a"},"finish_reason":"length"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"json schema answer through the forced tool",
       R"({"content":[{"type":"text","text":"here"},{"type":"tool_use","id":"a","name":"other","input":{}},{"type":"tool_use","id":"b","name":"out","input":{"z":1,"a":[true]}}],"stop_reason":"tool_use"})",
       R"({"model":"claude-3-5-haiku","choices":[{"index":0,"message":{"role":"assistant","content":"{\"a\":[true],\"z\":1}"},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})",
       R"({"prompt":"x","response_format":{"type":"json_schema","json_schema":{"name":"out","schema":{}}}})"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  morvex::testing::expect_replies(anthropic_for(server, recorder), server, cases);
}

TEST(AnthropicProvider, ReplyReadingFailuresAreProviderErrors) {
  LoopbackHttpServer server;
  RecordingTransport recorder;
  morvex::testing::expect_reply_failures(
      anthropic_for(server, recorder), server,
      {
          {"<html>", "Anthropic: invalid JSON response: "},
          {R"({"type":"error"})", "Anthropic API error: unknown error"},
          {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"},"content":[]})",
           "Anthropic API error: Overloaded"},
          {R"({"type":"message"})", "Anthropic: missing or invalid 'content' array"},
          {R"({"content":"text"})", "Anthropic: missing or invalid 'content' array"},
      });
}

// A reply whose content is of the wrong shape is no empty answer: each chat
// client refuses it, and the refusal is a malformed response.
TEST(AnthropicProvider, RefusesAReplyOfTheWrongShapeAsTheOtherClientsDo) {
  using Reader = std::function<Result<wire::ChatResponse, InferenceError>(std::string_view)>;
  const Reader anthropic_reader = [](std::string_view text) {
    return anthropic::parse_chat_response_json(text, "claude", std::nullopt);
  };
  const Reader openai_reader = [](std::string_view text) { return openai::parse_chat_response_json(text, "gpt", "k"); };
  const Reader google_reader = [](std::string_view text) { return google::parse_chat_response_json(text, "gemini", "k"); };
  struct Case {
    const char* client;
    const Reader* read;
    const char* reply;
  } cases[] = {
      {"Anthropic", &anthropic_reader, R"({"type":"message","content":[null],"stop_reason":"end_turn"})"},
      {"Anthropic", &anthropic_reader, R"({"content":[{"type":"text","text":"a"},7]})"},
      {"Anthropic", &anthropic_reader, R"({"content":[["text"]]})"},
      {"Anthropic", &anthropic_reader, R"({"content":[{"type":"text","text":null}]})"},
      {"Anthropic", &anthropic_reader, R"({"content":[{"type":"text"}]})"},
      {"OpenAI", &openai_reader, R"({"choices":[null],"model":"gpt"})"},
      {"OpenAI", &openai_reader, R"({"choices":[{"message":null,"finish_reason":"stop"}]})"},
      {"Google", &google_reader, R"({"candidates":[null]})"},
      {"Google", &google_reader, R"({"candidates":[7]})"},
      {"Google", &google_reader, R"({"candidates":[{"content":{"parts":[null]},"finishReason":"STOP"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.client) + ": " + c.reply);
    auto response = (*c.read)(c.reply);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().code(), "inference.provider_malformed_response") << response.error().message();
    EXPECT_TRUE(response.error().message().starts_with(c.client)) << response.error().message();
  }
  // Blocks of a type the reader does not know still pass, as do replies
  // with none and a candidate without content.
  for (const char* reply : {R"({"content":[{"type":"thinking","thinking":"t"},{"type":"text","text":"a"}]})",
                            R"({"content":[{"type":5},{"type":"text","text":"a"}]})", R"({"content":[]})"}) {
    EXPECT_TRUE(anthropic_reader(reply).has_value()) << reply;
  }
  for (const char* reply : {R"({"candidates":[{"finishReason":"SAFETY"}]})",
                            R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"a"}]}}]})"}) {
    EXPECT_TRUE(google_reader(reply).has_value()) << reply;
  }
}

}  // namespace
}  // namespace morvex::inference::provider
