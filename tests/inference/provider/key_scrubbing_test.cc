// No provider client lets its API key out: a fake provider on 127.0.0.1
// echoes the key it was sent into every error body, 2xx error object and
// finish reason it answers, and everything the clients produce (error
// messages in every rendering, warning events, debug renderings) is searched
// for the key, with and without a provider's prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fixtures/captured_log.h"
#include "fixtures/loopback_http_server.h"
#include "inference/cloud_embed/cloud_embedding_engine.h"
#include "inference/error/secret_scrub.h"
#include "inference/provider/anthropic_provider.h"
#include "inference/provider/google_provider.h"
#include "inference/provider/openai_provider.h"
#include "inference/provider/provider_test_support.h"

namespace morvex::inference::provider {
namespace {

using error::InferenceError;
using morvex::testing::chat_request;
using morvex::testing::json_answer;
using morvex::testing::LoopbackHttpServer;
using morvex::testing::RecordedRequest;
using morvex::testing::ScriptedResponse;

std::string key_sent(const RecordedRequest& request) {
  if (auto bearer = request.header("Authorization")) return bearer->substr(std::string_view("Bearer ").size());
  if (auto anthropic = request.header("x-api-key")) return *anthropic;
  return request.header("x-goog-api-key").value_or("");
}

std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The n-th answer for the key it was sent, in turn: a failed status with the
// key in the message, a 2xx error object with it, a finish reason made of it.
ScriptedResponse echo(const RecordedRequest& request, size_t n) {
  const std::string key = quoted(key_sent(request));
  const bool google = request.target.find("/v1beta/") != std::string::npos;
  const bool anthropic = request.target == "/v1/messages";
  switch (n % 3) {
    case 0:
      return json_answer(R"({"error":{"message":"Incorrect API key provided: )" + key + R"(","type":"invalid_request_error","code":"invalid_api_key"}})", 401);
    case 1:
      if (anthropic) return json_answer(R"({"type":"error","error":{"message":"bad key )" + key + R"("}})");
      return json_answer(R"({"error":{"code":400,"message":"key )" + key + R"( refused"}})");
    default:
      if (google) {
        return json_answer(R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":")" + key + R"("}],"embedding":{"values":[1]},"embeddings":[{"values":[1]}]})");
      }
      if (anthropic) return json_answer(R"({"content":"key )" + key + R"("})");
      return json_answer(R"({"choices":[{"message":{"content":"a"},"finish_reason":")" + key + R"("}],"data":"key )" + key + R"("})");
  }
}

TEST(ProviderKeys, NoClientLetsItsKeyOutInAnyMessageEventOrRendering) {
  const std::vector<std::string> keys{"sk-proj-Abc123_def", "sk-ant-api03-XYZ", "AIzaSyD-key_9",
                                      "corp-token-7f3a9c", "plain key/with.dots+and \"quotes\""};
  std::atomic<size_t> answered{0};
  LoopbackHttpServer server([&answered](const RecordedRequest& request) { return echo(request, answered++); });
  morvex::testing::CapturedLog log;
  std::vector<std::string> produced;
  const auto keep = [&produced](const InferenceError& e) {
    produced.push_back(e.message());
    produced.push_back(to_string(e));
    produced.push_back(e.public_message());
  };
  const auto request = chat_request(R"({"prompt":"x"})");
  size_t redacted = 0;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    auto openai = OpenAIProvider::create(key, "gpt-4o-mini");
    auto anthropic = AnthropicProvider::create(key, "claude");
    auto google = GoogleProvider::create(key, "gemini");
    auto openai_embed = cloud_embed::CloudEmbeddingEngine::create(settings::ProviderKind::openai, key, "e");
    auto google_embed = cloud_embed::CloudEmbeddingEngine::create(settings::ProviderKind::google, key, "e");
    ASSERT_TRUE(openai && anthropic && google && openai_embed && google_embed);
    const auto o = std::move(*openai).with_base_url(server.base_url() + "/v1");
    const auto a = std::move(*anthropic).with_base_url(server.base_url());
    const auto g = std::move(*google).with_base_url(server.base_url());
    const auto oe = std::move(*openai_embed).with_base_url(server.base_url() + "/v1");
    const auto ge = std::move(*google_embed).with_base_url(server.base_url());
    produced.push_back(debug_string(o));
    produced.push_back(debug_string(a));
    produced.push_back(debug_string(g));
    produced.push_back(debug_string(oe));
    produced.push_back(debug_string(ge));
    for (int round = 0; round < 3; ++round) {
      answered.store(static_cast<size_t>(round));
      if (auto r = o.generate_chat(request); !r) keep(r.error());
      answered.store(static_cast<size_t>(round));
      if (auto r = a.generate_chat(request); !r) keep(r.error());
      answered.store(static_cast<size_t>(round));
      if (auto r = g.generate_chat(request); !r) keep(r.error());
      for (const std::vector<std::string>& texts : {std::vector<std::string>{"t"}, std::vector<std::string>{"t", "u"}}) {
        answered.store(static_cast<size_t>(round));
        if (auto r = oe.embed_batch(texts); !r) keep(r.error());
        answered.store(static_cast<size_t>(round));
        if (auto r = ge.embed_batch(texts); !r) keep(r.error());
      }
    }
    for (const auto& event : log.all()) {
      produced.push_back(event.message);
      for (const auto& field : event.fields) produced.push_back(field.value);
    }
    for (const auto& text : produced) {
      EXPECT_EQ(text.find(key), std::string::npos) << text;
      if (text.find("[REDACTED]") != std::string::npos) ++redacted;
    }
    produced.clear();
  }
  // The key really came back in the answers, and was taken out each time.
  EXPECT_GT(redacted, 5 * keys.size());
  EXPECT_EQ(log.events(kOpenAILogTarget).size(), keys.size());
  EXPECT_EQ(log.events(kGoogleLogTarget).size(), keys.size());
}

TEST(ProviderKeys, ScrubbingKeepsTheErrorsKindAndEveryOtherByte) {
  const auto failure = InferenceError::provider_failure(error::ProviderErrorKind::auth_failed,
                                                        "OpenAI: key k3y and k3yk3y (HTTP 401)");
  const auto scrubbed = error::scrub_secret(failure, "k3y");
  EXPECT_EQ(scrubbed.message(), "OpenAI: key [REDACTED] and [REDACTED][REDACTED] (HTTP 401)");
  EXPECT_EQ(scrubbed.code(), "inference.provider_auth_failed");
  EXPECT_EQ(error::scrub_secret(failure, ""), failure);
  EXPECT_EQ(error::scrub_secret("caf\xc3\xa9 k", "k"), "caf\xc3\xa9 [REDACTED]");
}

}  // namespace
}  // namespace morvex::inference::provider
