// The OpenAI chat client against a scripted server on 127.0.0.1 reached
// through OPENAI_BASE_URL: the exact request each chat request becomes, the
// ChatResponse each reply gives, and the refusals and reply-reading failures
// with their messages.
#include "inference/provider/openai_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/captured_log.h"
#include "fixtures/loopback_http_server.h"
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

// Smallest reply the request test needs: generate_chat must succeed, because expect_requests
// asserts a value before it looks at what the server received.
constexpr const char* kOpenAIReply =
    R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"ok","role":"assistant"}}],"model":"gpt-x"})";

// A provider for `server` with the base URL the settings find in the environment.
OpenAIProvider openai_for(const LoopbackHttpServer& server, RecordingTransport& recorder) {
  // The base URL ends in a slash on purpose: the request test expects the target
  // "/v1/chat/completions", so joining must not produce a double slash. The environment variable
  // is set just for the duration of client_for, which reads it and hands the URL to the client, so
  // later calls don't depend on it. "gpt-4o-mini" returns as "model" in the request bodies and in
  // responses whose reply names no model, and "sk-test-key" returns in the Authorization header;
  // changing either here breaks those expectations.
  return morvex::testing::client_for<OpenAIProvider>(settings::ProviderKind::openai, "OPENAI_BASE_URL",
                                                     server.base_url() + "/v1/", recorder, "sk-test-key", "gpt-4o-mini");
}

// Bodies are compared as exact strings, so key order and number formatting are part of the
// expectation. Keys come out sorted at each level, even inside a tool's parameters, where type, b,
// a is sent as a, b, type.
TEST(OpenAIProvider, BuildsTheExactChatCompletionsRequest) {
  // The sampling case shows which settings vanish: empty stop and tools lists are dropped while an
  // empty logit_bias is still sent as {}, a text response_format is left out, and top_k, mirostat,
  // stop_token_ids and min_p are not sent. With logprobs false, top_logprobs 5 goes too; with
  // logprobs true, 3 is sent. Fractions pass through single precision before being printed as
  // doubles, so 0.7 becomes 0.699999988079071 and 0.1 becomes 0.10000000149011612, while 0.25 and
  // -0.5 are exact in binary and stay as written.
  const std::vector<morvex::testing::ChatRequestCase> cases{
      {"prompt only", R"({"prompt":"Hi"})", R"({"messages":[{"content":"Hi","role":"user"}],"model":"gpt-4o-mini"})"},
      {"prompt wins over messages", R"({"prompt":"P","messages":[{"role":"system","content":"S"}]})",
       R"({"messages":[{"content":"P","role":"user"}],"model":"gpt-4o-mini"})"},
      {"sampling and empty lists",
       R"({"messages":[{"role":"system","content":"be brief"},{"role":"user","content":"Hi","name":"ann"}],
           "max_tokens":64,"temperature":0.7,"top_p":0.25,"seed":7,"frequency_penalty":0.1,"presence_penalty":-0.5,
           "stop":[],"tools":[],"logit_bias":{},"top_k":40,"mirostat":{"mode":2,"tau":5,"eta":0.1},
           "stop_token_ids":[3],"min_p":0.05,"logprobs":false,"top_logprobs":5,"response_format":{"type":"text"}})",
       R"({"frequency_penalty":0.10000000149011612,"logit_bias":{},"max_tokens":64,"messages":[{"content":"be brief","role":"system"},{"content":"Hi","name":"ann","role":"user"}],"model":"gpt-4o-mini","presence_penalty":-0.5,"seed":7,"temperature":0.699999988079071,"top_p":0.25})"},
      {"tools, choice, bias, stop, log probabilities",
       R"({"messages":[{"role":"user","content":"weather?"},
           {"role":"assistant","content":"","tool_calls":[{"type":"function","id":"c1","function":{"name":"get","arguments":"{\"q\":1}"}}]},
           {"role":"tool","content":"sunny","tool_call_id":"c1"}],
           "tools":[{"type":"function","function":{"name":"get","description":"look up","parameters":{"type":"object","b":1,"a":2},"strict":true}}],
           "tool_choice":{"type":"function","function":{"name":"get"}},"logit_bias":{"50256":-100,"7":1.5},
           "stop":["END","\n"],"logprobs":true,"top_logprobs":3})",
       R"({"logit_bias":{"50256":-100.0,"7":1.5},"logprobs":true,"messages":[{"content":"weather?","role":"user"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"q\":1}","name":"get"},"id":"c1","type":"function"}]},{"content":"sunny","role":"tool","tool_call_id":"c1"}],"model":"gpt-4o-mini","stop":["END","\n"],"tool_choice":{"function":{"name":"get"},"type":"function"},"tools":[{"function":{"description":"look up","name":"get","parameters":{"a":2,"b":1,"type":"object"},"strict":true},"type":"function"}],"top_logprobs":3})"},
      {"logprobs without top", R"({"prompt":"x","logprobs":true,"tool_choice":"required"})",
       R"({"logprobs":true,"messages":[{"content":"x","role":"user"}],"model":"gpt-4o-mini","tool_choice":"required"})"},
      {"json object", R"({"prompt":"x","response_format":{"type":"json_object"}})",
       R"({"messages":[{"content":"x","role":"user"}],"model":"gpt-4o-mini","response_format":{"type":"json_object"}})"},
      {"json schema",
       R"({"prompt":"x","response_format":{"type":"json_schema","json_schema":{"name":"out","description":"d","schema":{"type":"object"},"strict":false}}})",
       R"({"messages":[{"content":"x","role":"user"}],"model":"gpt-4o-mini","response_format":{"json_schema":{"description":"d","name":"out","schema":{"type":"object"},"strict":false},"type":"json_schema"}})"},
  };
  // The provider posts to this server's port, so the server has to stay alive until the last case
  // has run.
  LoopbackHttpServer server;
  RecordingTransport recorder;
  // Headers are compared as an ordered list. chosen_headers starts collecting at the content type,
  // so that entry comes first and Authorization must follow it, with nothing else but the length,
  // which is skipped.
  morvex::testing::expect_requests(openai_for(server, recorder), server, recorder, cases, kOpenAIReply,
                                   "/v1/chat/completions",
                                   {{"content-type", "application/json"}, {"Authorization", "Bearer sk-test-key"}});
}

// Both sides pass through ChatResponse and are written back by compact before comparison, so
// spacing and key order in the expected texts don't matter.
TEST(OpenAIProvider, ReadsRepliesIntoOneChoice) {
  // The total is computed from the two counts, so 10 and 5 give 15 although the reply says 99.
  // Counts keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1, and 1 + 4294967295 wraps
  // to a total of 0. Negative or fractional counts read as 0. A tool call without an id or a
  // function name is dropped; one without arguments gets "". A missing finish reason becomes
  // tool_calls when calls remain, otherwise stop. Token bytes drop -1, 2.5 and "x", while 300
  // keeps its low eight bits, 44.
  const std::vector<morvex::testing::ChatReplyCase> cases{
      {"content, usage, reply model, second choice ignored",
       R"({"model":"gpt-4o-2024","choices":[{"message":{"content":"Hello"},"finish_reason":"length"},{"message":{"content":"x"}}],
           "usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":99}})",
       R"({"model":"gpt-4o-2024","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"length"}],"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15}})"},
      {"null content with a tool call, no finish reason, no model, no usage",
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get","arguments":"{\"q\":1}"}},
           {"type":"function","function":{"name":"no id"}},{"id":"c2","function":{}},{"id":"c3","function":{"name":"bare"}}]}}]})",
       R"({"model":"gpt-4o-mini","choices":[{"index":0,"message":{"role":"assistant","content":"","tool_calls":[{"type":"function","id":"call_1","function":{"name":"get","arguments":"{\"q\":1}"}},{"type":"function","id":"c3","function":{"name":"bare","arguments":""}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"content filter, counts of the wrong kinds",
       R"({"choices":[{"message":{"content":"x"},"finish_reason":"content_filter"}],"usage":{"prompt_tokens":-3,"completion_tokens":2.5}})",
       R"({"model":"gpt-4o-mini","choices":[{"index":0,"message":{"role":"assistant","content":"x"},"finish_reason":"content_filter"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"low 32 bits of a count",
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":4294967297,"completion_tokens":4294967295}})",
       R"({"model":"gpt-4o-mini","choices":[{"index":0,"message":{"role":"assistant","content":"x"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":4294967295,"total_tokens":0}})"},
      {"log probabilities",
       R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop","logprobs":{"content":[
           {"token":"h","logprob":-0.5,"bytes":[104,-1,2.5,"x",300],"top_logprobs":[{"token":"H","logprob":-2,"bytes":[72]},{"logprob":"bad"}]},
           {"logprob":-1}]}}]})",
       R"({"model":"gpt-4o-mini","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop","logprobs":{"content":[{"token":"h","logprob":-0.5,"bytes":[104,44],"top_logprobs":[{"token":"H","logprob":-2.0,"bytes":[72]},{"token":"","logprob":0.0}]},{"token":"","logprob":-1.0}]}}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"empty log-probability content is kept, a null one is absent",
       R"({"choices":[{"message":{"content":"a"},"logprobs":{"content":[]}}]})",
       R"({"model":"gpt-4o-mini","choices":[{"index":0,"message":{"role":"assistant","content":"a"},"finish_reason":"stop","logprobs":{"content":[]}}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"null log probabilities", R"({"choices":[{"message":{"content":"a"},"logprobs":null}]})",
       R"({"model":"gpt-4o-mini","choices":[{"index":0,"message":{"role":"assistant","content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  // No case sets its own request, so expect_replies sends the prompt "x" for all of them and the
  // replies alone account for the differences.
  morvex::testing::expect_replies(openai_for(server, recorder), server, cases);
}

// A finish reason the client doesn't know must not fail the chat: the answer is still delivered,
// and the log is the one place where the original value survives.
TEST(OpenAIProvider, AnUnknownFinishReasonIsStopWithOneWarning) {
  LoopbackHttpServer server;
  RecordingTransport recorder;
  const auto provider = openai_for(server, recorder);
  // Set up before generate_chat, since the warning is raised while that call reads the reply.
  morvex::testing::CapturedLog log;
  server.enqueue(json_answer(R"({"choices":[{"message":{"content":"a"},"finish_reason":"paused"}]})"));
  auto response = provider.generate_chat(chat_request(R"({"prompt":"x"})"));
  // Asserted rather than expected, because the next check dereferences the response.
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->choices[0].finish_reason, wire::FinishReason::stop);
  const auto events = log.events(kOpenAILogTarget);
  // Exactly one event: a second warning for the same reply would fail here, and an empty list
  // stops the test before events[0] is touched.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::LogLevel::Warn);
  EXPECT_EQ(events[0].message, "Unknown finish_reason from OpenAI, defaulting to Stop");
  // The unknown value travels in a field of its own, which keeps the message text constant
  // whatever the service sends.
  EXPECT_EQ(morvex::testing::field_of(events[0], "reason"), "paused");
}

// The server answers these with status 200, so the failures come from reading the body. The
// presence of "error" decides before "choices" is considered: a null error next to a usable choice
// still fails, with "unknown error" for want of a message. In the tool-call case the call has no
// id, so it doesn't count, and the empty content leaves nothing to return.
TEST(OpenAIProvider, ReplyReadingFailuresAreProviderErrors) {
  LoopbackHttpServer server;
  RecordingTransport recorder;
  // The first expected text ends in ": ", which makes expect_message treat it as a prefix that
  // must be followed by the parser's own reason. The other texts must match in full.
  morvex::testing::expect_reply_failures(
      openai_for(server, recorder), server,
      {
          {R"({"choices":)", "OpenAI: invalid JSON response: "},
          {R"({"error":null,"choices":[{"message":{"content":"a"}}]})", "OpenAI API error: unknown error"},
          {R"({"error":{"message":"quota gone"}})", "OpenAI API error: quota gone"},
          {R"({"choices":{}})", "OpenAI: missing or invalid 'choices' array"},
          {R"({"choices":[]})", "OpenAI: empty choices array in response"},
          {R"({"choices":[{"text":"a"}]})", "OpenAI: choice missing 'message'"},
          {R"({"choices":[{"message":{"content":"","tool_calls":[{"function":{"name":"f"}}]}}]})",
           "OpenAI: response missing message content"},
          {R"({"choices":[{"message":{"tool_calls":[]}}]})", "OpenAI: response missing message content"},
      });
}

TEST(OpenAIProvider, RefusesBlankCredentialsAndGrammarsBeforeSending) {
  // Both arguments are blank here, and the key's message is the one reported, so the key is
  // checked before the model. Spaces and tabs alone count as empty.
  auto blank_key = OpenAIProvider::create(" \t", "");
  ASSERT_FALSE(blank_key.has_value());
  EXPECT_EQ(blank_key.error().message(), "OpenAI API key is empty");
  EXPECT_EQ(blank_key.error().code(), "inference.missing_api_key");
  // U+3000 is the ideographic space, so the blank check has to recognise Unicode white space and
  // not just the ASCII kind.
  auto blank_model = OpenAIProvider::create("k", "\u3000");
  ASSERT_FALSE(blank_model.has_value());
  EXPECT_EQ(blank_model.error().message(), "OpenAI model name is empty");

  LoopbackHttpServer server;
  RecordingTransport recorder;
  const auto provider = openai_for(server, recorder);
  // The grammar is an empty string: its presence is what gets refused, not its content. No reply
  // is enqueued because the request should not reach the server.
  auto refused = provider.generate_chat(chat_request(R"({"prompt":"x","grammar":""})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "OpenAI: GBNF `grammar` is local-only; use `response_format` for cloud models");
  // Confirms that the refusal came from the client before any request reached the server.
  EXPECT_EQ(server.request_count(), 0u);
  // The debug text of a provider may end up in logs, so the API key must not appear in it.
  EXPECT_EQ(debug_string(provider).find("sk-test-key"), std::string::npos);
}

}  // namespace
}  // namespace morvex::inference::provider
