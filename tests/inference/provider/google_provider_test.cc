// The Google chat client against a scripted server on 127.0.0.1 reached
// through GOOGLE_GEMINI_BASE_URL: the exact generateContent request each
// chat request becomes (system instruction, function calls, grouped
// function responses, tool-choice modes, generation settings), the
// ChatResponse each reply gives, the warning on an unknown finish reason,
// and the refusals and reply-reading failures.
#include "inference/provider/google_provider.h"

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

constexpr const char* kGoogleReply = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})";

GoogleProvider google_for(const LoopbackHttpServer& server, RecordingTransport& recorder,
                          std::string model = "gemini-2.0-flash") {
  return morvex::testing::client_for<GoogleProvider>(settings::ProviderKind::google, "GOOGLE_GEMINI_BASE_URL",
                                                     server.base_url(), recorder, "AIzaSyKey-1", std::move(model));
}

constexpr const char* kNoThinking = R"("thinkingConfig":{"thinkingBudget":0})";

TEST(GoogleProvider, BuildsTheExactGenerateContentRequest) {
  const std::vector<morvex::testing::ChatRequestCase> cases{
      {"prompt only", R"({"prompt":"Hi"})",
       R"({"contents":[{"parts":[{"text":"Hi"}],"role":"user"}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})"},
      {"system prompts wherever they stand, sampling",
       R"({"messages":[{"role":"system","content":"A"},{"role":"user","content":"","name":"n"},{"role":"assistant","content":"r"},{"role":"system","content":"B"}],
           "max_tokens":9,"temperature":0.7,"top_p":0.5,"top_k":3,"stop":["s"],"seed":4,"frequency_penalty":1,"logprobs":true,"top_logprobs":3})",
       R"({"contents":[{"parts":[{"text":""}],"role":"user"},{"parts":[{"text":"r"}],"role":"model"}],"generationConfig":{"logprobs":3,"maxOutputTokens":9,"responseLogprobs":true,"stopSequences":["s"],"temperature":0.699999988079071,"thinkingConfig":{"thinkingBudget":0},"topK":3,"topP":0.5},"system_instruction":{"parts":[{"text":"A\nB"}]}})"},
      {"only empty system prompts, top_logprobs without logprobs",
       R"({"messages":[{"role":"system","content":""},{"role":"user","content":"q"}],"top_logprobs":3,"stop":[],"tools":[]})",
       R"({"contents":[{"parts":[{"text":"q"}],"role":"user"}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})"},
      {"function calls and grouped responses",
       R"({"messages":[{"role":"user","content":"go"},
           {"role":"assistant","content":"","tool_calls":[{"type":"function","id":"c1","function":{"name":"f","arguments":"{\"b\":1,\"a\":2}"}},
             {"type":"function","id":"c2","function":{"name":"g","arguments":"nope"}}]},
           {"role":"tool","content":"{\"z\":0,\"y\":1}","tool_call_id":"c1"},{"role":"tool","content":"42","tool_call_id":"c2"},
           {"role":"user","content":"next"},
           {"role":"assistant","content":"again","tool_calls":[{"type":"function","id":"c3","function":{"name":"h","arguments":"[1]"}}]},
           {"role":"tool","content":"\"s\"","tool_call_id":"c3"},{"role":"tool","content":"not json","tool_call_id":"c1"}],
           "tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object","properties":{}},"strict":true}},{"type":"function","function":{"name":"g"}}],
           "tool_choice":"required"})",
       R"({"contents":[{"parts":[{"text":"go"}],"role":"user"},{"parts":[{"functionCall":{"args":{"a":2,"b":1},"name":"f"}},{"functionCall":{"args":{},"name":"g"}}],"role":"model"},{"parts":[{"functionResponse":{"name":"f","response":{"y":1,"z":0}}},{"functionResponse":{"name":"g","response":{"result":"42"}}}],"role":"user"},{"parts":[{"text":"next"}],"role":"user"},{"parts":[{"text":"again"},{"functionCall":{"args":[1],"name":"h"}}],"role":"model"},{"parts":[{"functionResponse":{"name":"h","response":{"result":"\"s\""}}},{"functionResponse":{"name":"f","response":{"result":"not json"}}}],"role":"user"}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}},"toolConfig":{"functionCallingConfig":{"mode":"ANY"}},"tools":[{"functionDeclarations":[{"description":"d","name":"f","parameters":{"properties":{},"type":"object"}},{"name":"g","parameters":{"type":"object"}}]}]})"},
      {"named choice without tools", R"({"prompt":"x","tool_choice":{"type":"function","function":{"name":"f"}}})",
       R"({"contents":[{"parts":[{"text":"x"}],"role":"user"}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}},"toolConfig":{"functionCallingConfig":{"allowedFunctionNames":["f"],"mode":"ANY"}}})"},
      {"none", R"({"prompt":"x","tool_choice":"none","response_format":{"type":"text"}})",
       R"({"contents":[{"parts":[{"text":"x"}],"role":"user"}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}},"toolConfig":{"functionCallingConfig":{"mode":"NONE"}}})"},
      {"auto and json object", R"({"prompt":"x","tool_choice":"auto","response_format":{"type":"json_object"}})",
       R"({"contents":[{"parts":[{"text":"x"}],"role":"user"}],"generationConfig":{"responseMimeType":"application/json","thinkingConfig":{"thinkingBudget":0}},"toolConfig":{"functionCallingConfig":{"mode":"AUTO"}}})"},
      {"json schema", R"({"prompt":"x","response_format":{"type":"json_schema","json_schema":{"name":"n","description":"d","schema":{"type":"object","b":1,"a":0},"strict":true}}})",
       R"({"contents":[{"parts":[{"text":"x"}],"role":"user"}],"generationConfig":{"responseMimeType":"application/json","responseSchema":{"a":0,"b":1,"type":"object"},"thinkingConfig":{"thinkingBudget":0}}})"},
      {"empty messages", R"({"messages":[]})", R"({"contents":[],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}})"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  // A stored "models/" prefix gives the same path; the response keeps the stored name.
  for (const char* model : {"gemini-2.0-flash", "models/gemini-2.0-flash"}) {
    SCOPED_TRACE(model);
    const auto provider = google_for(server, recorder, model);
    morvex::testing::expect_requests(provider, server, recorder, cases, kGoogleReply,
                                     "/v1beta/models/gemini-2.0-flash:generateContent",
                                     {{"content-type", "application/json"}, {"x-goog-api-key", "AIzaSyKey-1"}});
    server.enqueue(json_answer(kGoogleReply));
    auto response = provider.generate_chat(chat_request(R"({"prompt":"x","max_tokens":1})"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->model, model);
    EXPECT_NE(server.requests().back().body.find(kNoThinking), std::string::npos);
  }
}

TEST(GoogleProvider, RefusesWhatItCannotExpressBeforeSending) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"prompt":"x","grammar":"g"})", "Google: GBNF `grammar` is local-only; use `response_format` for cloud models"},
      {R"({"messages":[{"role":"tool","content":"r"}]})", "Google: `tool` message is missing `tool_call_id`"},
      {R"({"messages":[{"role":"tool","content":"r","tool_call_id":"c9"},
           {"role":"assistant","content":"","tool_calls":[{"type":"function","id":"c9","function":{"name":"f","arguments":"{}"}}]}]})",
       "Google: `tool` message references unknown tool_call_id `c9`; no preceding assistant tool_call declared it"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  morvex::testing::expect_refusals(google_for(server, recorder), server, cases);
  auto blank = GoogleProvider::create("\t", "");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "Google API key is empty");
  auto no_model = GoogleProvider::create("k", " ");
  ASSERT_FALSE(no_model.has_value());
  EXPECT_EQ(no_model.error().message(), "Google model name is empty");
}

TEST(GoogleProvider, ReadsTheFirstCandidateIntoOneChoice) {
  const std::vector<morvex::testing::ChatReplyCase> cases{
      {"text parts joined, usage",
       R"({"candidates":[{"content":{"parts":[{"text":"Hel"},{"inlineData":{}},{"text":"lo"}]},"finishReason":"MAX_TOKENS"},{"content":{"parts":[{"text":"no"}]}}],
           "usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":7,"totalTokenCount":100}})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"length"}],"usage":{"prompt_tokens":5,"completion_tokens":7,"total_tokens":12}})"},
      {"function calls numbered, args sorted",
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"b":1,"a":2}}},{"text":"mid"},{"functionCall":{"name":"g"}},{"functionCall":{"args":[1]}}]},"finishReason":"STOP"}],
           "usageMetadata":{"promptTokenCount":-5,"candidatesTokenCount":1.5}})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":"mid","tool_calls":[{"type":"function","id":"call_0","function":{"name":"f","arguments":"{\"a\":2,\"b\":1}"}},{"type":"function","id":"call_1","function":{"name":"g","arguments":"{}"}},{"type":"function","id":"call_2","function":{"name":"","arguments":"[1]"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"safety", R"({"candidates":[{"content":{"parts":[]},"finishReason":"SAFETY"}]})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"content_filter"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"recitation without content", R"({"candidates":[{"finishReason":"RECITATION"}]})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":""},"finish_reason":"content_filter"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"no finish reason", R"({"candidates":[{"content":{"parts":[{"text":"a"}]}}]})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"log probabilities",
       R"({"candidates":[{"content":{"parts":[{"text":"ab"}]},"finishReason":"STOP","logprobsResult":{
           "chosenCandidates":[{"token":"a","logProbability":-0.5},{"token":"b"}],
           "topCandidates":[{"candidates":[{"token":"a","logProbability":-0.5},{"token":"c","logProbability":-2}]}]}}]})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":"ab"},"finish_reason":"stop","logprobs":{"content":[{"token":"a","logprob":-0.5,"top_logprobs":[{"token":"a","logprob":-0.5},{"token":"c","logprob":-2.0}]},{"token":"b","logprob":0.0}]}}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"log probabilities without chosen candidates",
       R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"logprobsResult":{"topCandidates":[]}}]})",
       R"({"model":"gemini-2.0-flash","choices":[{"index":0,"message":{"role":"assistant","content":"a"},"finish_reason":"stop"}],"usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
  };
  LoopbackHttpServer server;
  RecordingTransport recorder;
  const auto provider = google_for(server, recorder);
  morvex::testing::CapturedLog log;
  morvex::testing::expect_replies(provider, server, cases);
  EXPECT_TRUE(log.events(kGoogleLogTarget).empty());

  server.enqueue(json_answer(R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"BLOCKLIST"}]})"));
  auto unknown = provider.generate_chat(chat_request(R"({"prompt":"x"})"));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->choices[0].finish_reason, wire::FinishReason::stop);
  const auto events = log.events(kGoogleLogTarget);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::LogLevel::Warn);
  EXPECT_EQ(events[0].message, "Unknown finish reason from Google, defaulting to Stop");
  EXPECT_EQ(morvex::testing::field_of(events[0], "reason"), "BLOCKLIST");
}

TEST(GoogleProvider, ReplyReadingFailuresAreProviderErrors) {
  LoopbackHttpServer server;
  RecordingTransport recorder;
  morvex::testing::expect_reply_failures(
      google_for(server, recorder), server,
      {
          {"{", "Google: invalid JSON response: "},
          {R"({"error":{"code":429,"message":"M"},"candidates":[]})", "Google API error (code 429): M"},
          {R"({"error":{"code":"RESOURCE_EXHAUSTED","message":"M"}})", "Google API error: M"},
          {R"({"error":null})", "Google API error: unknown error"},
          {R"({"candidates":{}})", "Google: missing or invalid 'candidates' array"},
          {R"({"promptFeedback":{}})", "Google: missing or invalid 'candidates' array"},
          {R"({"candidates":[]})", "Google: empty candidates array in response"},
      });
}

}  // namespace
}  // namespace morvex::inference::provider
