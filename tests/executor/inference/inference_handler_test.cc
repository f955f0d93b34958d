// The inference commands through the executor reach its own runtime: a
// loopback server stands in for the providers, and the environment, the
// models directory and the configuration directories are the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "core/json/json_parser.h"
#include "executor/executor_test_support.h"
#include "executor/output/output.h"
#include "inference/provider/provider_test_support.h"
#include "inference/resolve/resolved_model.h"
#include "inference/runtime/runtime_test_support.h"

namespace morvex::executor::executor {
namespace {

using morvex::testing::json_answer;
using morvex::testing::RecordedRequest;
using morvex::testing::RuntimeSurroundings;
using morvex::testing::ScopedEnv;
using morvex::testing::ScriptedResponse;

// OpenAI's chat and embeddings routes; the reply names a model of its own,
// which the answer must not pass on.
ScriptedResponse openai_reply(const RecordedRequest& request) {
  if (request.target == "/v1/chat/completions")
    return json_answer(R"({"model":"gpt-4o-mini-2024-07-18","choices":[{"index":0,"message":)"
                       R"({"role":"assistant","content":"from openai"},"finish_reason":"stop"}]})");
  if (request.target == "/v1/embeddings") {
    auto tree = core::json::parse_value_tree(request.body);
    const size_t count = tree && (*tree)["input"].is_array() ? (*tree)["input"].size() : 1;
    std::string body = R"({"data":[)";
    for (size_t i = 0; i < count; ++i)
      body += (i > 0 ? "," : "") + std::string(R"({"index":)") + std::to_string(i) + R"(,"embedding":[3,)" +
              std::to_string(4 * (i + 1)) + "]}";
    return json_answer(body + "]}");
  }
  return json_answer(R"({"error":{"message":"no such route"}})", 404);
}

TEST(InferenceHandler, GenerateAnswersTheProvidersChatUnderTheCallersSpec) {
  RuntimeSurroundings env(openai_reply);
  ScopedEnv key("OPENAI_API_KEY", "sk-openai-handler-test");
  Executor executor = testing::open();
  auto result = testing::run(
      executor, R"({"type":"inference_generate","model":"openai:gpt-4o-mini","request":{"prompt":"hi"}})");
  ASSERT_TRUE(result) << result.error().to_string();
  const auto* generation = result->get_if<output::InferenceGeneration>();
  ASSERT_NE(generation, nullptr) << result->tag();
  EXPECT_EQ(generation->value.model, "openai:gpt-4o-mini");
  ASSERT_EQ(generation->value.choices.size(), 1u);
  EXPECT_EQ(generation->value.choices[0].message.content, "from openai");
  ASSERT_EQ(env.server().request_count(), 1u);
  EXPECT_EQ(env.server().requests()[0].target, "/v1/chat/completions");
  EXPECT_EQ(env.server().requests()[0].header("Authorization"), "Bearer sk-openai-handler-test");
}

TEST(InferenceHandler, EmbedGivesOneUnitVectorPerTextInOneRequest) {
  RuntimeSurroundings env(openai_reply);
  ScopedEnv key("OPENAI_API_KEY", "sk-openai-handler-test");
  Executor executor = testing::open();
  auto result = testing::run(executor, R"({"type":"inference_embed","model":"openai:text-embedding-3-small",)"
                                       R"("request":{"input":["a","b","c"]}})");
  ASSERT_TRUE(result) << result.error().to_string();
  const auto* embeddings = result->get_if<output::InferenceEmbeddings>();
  ASSERT_NE(embeddings, nullptr) << result->tag();
  EXPECT_EQ(embeddings->value.model, "openai:text-embedding-3-small");
  ASSERT_EQ(embeddings->value.data.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& v = embeddings->value.data[i].embedding;
    ASSERT_EQ(v.size(), 2u);
    const float length = 3.0f * 3.0f + static_cast<float>(4 * (i + 1) * 4 * (i + 1));
    EXPECT_NEAR(v[0], 3.0f / std::sqrt(length), 1e-6) << i;
  }
  EXPECT_EQ(env.server().request_count(), 1u);
}

TEST(InferenceHandler, ModelsListIsTheCatalogue) {
  RuntimeSurroundings env;
  Executor executor = testing::open();
  auto result = testing::run(executor, R"({"type":"inference_models_list"})");
  ASSERT_TRUE(result) << result.error().to_string();
  const auto* models = result->get_if<output::InferenceModels>();
  ASSERT_NE(models, nullptr) << result->tag();
  EXPECT_EQ(models->items.size(), 11u);
  EXPECT_EQ(env.server().request_count(), 0u);
}

TEST(InferenceHandler, RuntimeRefusalsKeepTheirCodeAndPublicMessage) {
  RuntimeSurroundings env(openai_reply);
  Executor executor = testing::open();
  struct Case {
    std::string command;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {R"({"type":"inference_generate","model":"anthropic:claude-x","request":{"prompt":"hi"}})",
       "inference.missing_api_key",
       "provider error: " + inference::resolve::missing_api_key_message(inference::settings::ProviderKind::anthropic,
                                                                         "ANTHROPIC_API_KEY")},
      {R"({"type":"inference_tokenize","model":"openai:gpt-4o","text":"some text"})", "inference.unsupported_operation",
       "not supported: `openai:gpt-4o` is served by openai, which cannot tokenize."},
  };
  for (const auto& c : cases) {
    auto result = testing::run(executor, c.command);
    ASSERT_FALSE(result) << c.command;
    EXPECT_EQ(result.error().code(), c.code) << c.command;
    EXPECT_EQ(result.error().message(), c.message) << c.command;
  }
  EXPECT_EQ(env.server().request_count(), 0u);
}

TEST(InferenceHandler, StatusNamesWhereTheKeyComesFromNeverTheKey) {
  RuntimeSurroundings env;
  const std::string secret = "sk-openai-status-secret-4711";
  ScopedEnv key("OPENAI_API_KEY", secret.c_str());
  Executor executor = testing::open();
  auto result = testing::run(executor, R"({"type":"inference_status"})");
  ASSERT_TRUE(result) << result.error().to_string();
  const auto* report = result->get_if<output::InferenceStatusReport>();
  ASSERT_NE(report, nullptr) << result->tag();
  const auto& providers = report->value.record().providers;
  auto openai = std::find_if(providers.begin(), providers.end(), [](const auto& p) {
    return p.provider == inference::settings::ProviderKind::openai;
  });
  ASSERT_NE(openai, providers.end());
  EXPECT_TRUE(openai->key_present);
  EXPECT_TRUE(openai->ready);
  const std::string text = result->to_text();
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(result->to_value_tree().dump().find(secret), std::string::npos);
  // The text reads back as the same result.
  auto tree = core::json::parse_value_tree(text);
  ASSERT_TRUE(tree);
  auto read = Output::deserialize(*tree);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, *result);
}

}  // namespace
}  // namespace morvex::executor::executor
