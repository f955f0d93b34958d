// The inference runtime against a scripted provider on 127.0.0.1: chats and
// embeddings reach the provider the model string names and answer with the
// caller's model string, every refusal comes with its code and message before anything is
// sent, and the capability, pull, cache and unload answers.
#include "inference/runtime/inference_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/json_parser.h"
#include "fixtures/captured_log.h"
#include "fixtures/file_util.h"
#include "inference/provider/provider_test_support.h"
#include "inference/runtime/runtime_test_support.h"

namespace morvex::inference::runtime {
namespace inference_runtime_test {
namespace {

using morvex::testing::chat_request;
using morvex::testing::json_answer;
using morvex::testing::RecordedRequest;
using morvex::testing::RuntimeSurroundings;
using morvex::testing::ScopedEnv;
using morvex::testing::ScriptedResponse;
using registry::AvailabilityKind;
using settings::ProviderKind;

// Each provider's reply names a model of its own; the runtime must not pass it on.
ScriptedResponse provider_reply(const RecordedRequest& request) {
  if (request.target == "/v1/chat/completions")
    return json_answer(R"({"model":"gpt-4o-mini-2024-07-18","choices":[{"index":0,"message":)"
                       R"({"role":"assistant","content":"from openai"},"finish_reason":"stop"}]})");
  if (request.target == "/v1/messages")
    return json_answer(R"({"model":"claude-x-2025","type":"message","content":[{"type":"text","text":"from anthropic"}],)"
                       R"("stop_reason":"end_turn"})");
  if (request.target.ends_with(":generateContent"))
    return json_answer(R"({"modelVersion":"gemini-x-001","candidates":[{"content":{"parts":[{"text":"from google"}]},)"
                       R"("finishReason":"STOP"}]})");
  if (request.target == "/v1/embeddings") {
    auto tree = core::json::parse_value_tree(request.body);
    std::string body = R"({"data":[)";
    const size_t count = tree && (*tree)["input"].is_array() ? (*tree)["input"].size() : 1;
    for (size_t i = 0; i < count; ++i)
      body += (i > 0 ? "," : "") + std::string(R"({"index":)") + std::to_string(i) + R"(,"embedding":[3,)" +
              std::to_string(4 * (i + 1)) + "]}";
    return json_answer(body + "]}");
  }
  return json_answer(R"({"error":{"message":"no such route"}})", 404);
}

template <class T>
std::string refusal(const InferenceResult<T>& result) {
  if (result) return "succeeded";
  return std::string(result.error().code()) + ": " + result.error().public_message();
}

wire::EmbeddingsRequest one_text() {
  wire::EmbeddingsRequest request;
  request.input = wire::EmbedInput::single("text");
  return request;
}

TEST(InferenceRuntime, ChatReachesTheNamedProviderAndAnswersWithTheCallersSpec) {
  RuntimeSurroundings env(provider_reply);
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-test");
  ScopedEnv anthropic("ANTHROPIC_API_KEY", "sk-ant-test");
  ScopedEnv google("GOOGLE_API_KEY", "AIza-google-test");
  morvex::testing::CapturedLog log;
  auto runtime = env.runtime();
  struct Case {
    std::string spec;
    std::string target;
    std::string text;
    std::string provider;
    std::string model;
  };
  const Case cases[] = {
      {"openai:gpt-4o-mini", "/v1/chat/completions", "from openai", "openai", "gpt-4o-mini"},
      {"  openai:gpt-4o-mini", "/v1/chat/completions", "from openai", "openai", "gpt-4o-mini"},
      {"Anthropic:claude-x", "/v1/messages", "from anthropic", "anthropic", "claude-x"},
      {"google:gemini-x ", "/v1beta/models/gemini-x:generateContent", "from google", "google", "gemini-x"},
  };
  for (const auto& c : cases) {
    const size_t before = env.server().request_count();
    auto response = runtime->chat(c.spec, chat_request(R"({"prompt":"hi"})"));
    ASSERT_TRUE(response) << c.spec << ": " << response.error().public_message();
    EXPECT_EQ(response->model, c.spec);
    ASSERT_EQ(response->choices.size(), 1u) << c.spec;
    EXPECT_EQ(response->choices[0].message.content, c.text) << c.spec;
    ASSERT_EQ(env.server().request_count(), before + 1) << c.spec;
    EXPECT_EQ(env.server().requests().back().target, c.target) << c.spec;
    const auto ready = log.events(kRuntimeLogTarget);
    ASSERT_FALSE(ready.empty()) << c.spec;
    EXPECT_EQ(ready.back().message, "Cloud generation engine ready");
    EXPECT_EQ(morvex::testing::field_of(ready.back(), "provider"), c.provider);
    EXPECT_EQ(morvex::testing::field_of(ready.back(), "model"), c.model);
  }
  // Every chat built its own client; nothing is cached.
  EXPECT_EQ(log.events(kRuntimeLogTarget).size(), std::size(cases));
  EXPECT_EQ(runtime->cache_status(), ModelCacheStatus{});
}

TEST(InferenceRuntime, ChatsAndEmbeddingsFromSeveralThreadsRunSideBySide) {
  RuntimeSurroundings env(provider_reply);
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-test");
  ScopedEnv google("GOOGLE_API_KEY", "AIza-google-test");
  auto runtime = env.runtime();
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 3;
  std::atomic<int> answered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string spec = t % 2 == 0 ? "openai:gpt-4o-mini" : "google:gemini-x";
        for (int i = 0; i < kCallsEach; ++i) {
          auto chat = runtime->chat(spec, chat_request(R"({"prompt":"hi"})"));
          if (chat && chat->model == spec) answered.fetch_add(1);
          auto embedded = runtime->embeddings("openai:text-embedding-3-small", one_text());
          if (embedded && embedded->data.size() == 1) answered.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(answered.load(), 2 * kThreads * kCallsEach);
  EXPECT_EQ(env.server().request_count(), static_cast<size_t>(2 * kThreads * kCallsEach));
  EXPECT_EQ(runtime->cache_status(), ModelCacheStatus{});
}

TEST(InferenceRuntime, KeysAndBaseUrlsAreAskedOfTheSettingsAtEachCall) {
  RuntimeSurroundings env(provider_reply);
  ScopedEnv openai_base("OPENAI_BASE_URL", nullptr);
  auto settings =
      std::make_shared<morvex::testing::EnvThenFileAnswers>(env.home() / "config.toml", settings::ConfigFileState::readable);
  settings->keys[ProviderKind::openai] = "key-from-the-file";
  settings->base_urls[ProviderKind::openai] = env.server().base_url() + "/v1/";
  auto runtime = InferenceRuntime::with_settings({env.models_dir(), true}, settings);
  auto url = runtime->base_url(ProviderKind::openai);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, env.server().base_url() + "/v1");

  auto response = runtime->chat("openai:gpt-4o-mini", chat_request(R"({"prompt":"hi"})"));
  ASSERT_TRUE(response) << response.error().public_message();
  ASSERT_EQ(env.server().request_count(), 1u);
  EXPECT_EQ(env.server().requests()[0].header("Authorization"), "Bearer key-from-the-file");

  // The environment wins at the next call; nothing was kept from the first.
  ScopedEnv openai_key("OPENAI_API_KEY", "key-from-the-environment");
  ASSERT_TRUE(runtime->chat("openai:gpt-4o-mini", chat_request(R"({"prompt":"hi"})")));
  ASSERT_EQ(env.server().request_count(), 2u);
  EXPECT_EQ(env.server().requests()[1].header("Authorization"), "Bearer key-from-the-environment");
}

TEST(InferenceRuntime, RefusalsComeBeforeAnythingIsSent) {
  RuntimeSurroundings env(provider_reply);
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-test");
  auto runtime = env.runtime();
  auto offline = env.runtime(false);
  const auto prompt = chat_request(R"({"prompt":"hi"})");
  const std::string cloud_remedy(resolve::kCloudOnlyRemedy);
  struct Case {
    std::string what;
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {"an empty request, even with a bad spec", refusal(runtime->chat("", chat_request("{}"))),
       "inference.invalid_request: invalid model spec: request must set either `messages` or `prompt`"},
      {"a local catalogue model", refusal(runtime->chat("tinyllama", prompt)),
       "inference.unsupported_operation: not supported: `tinyllama` is a local model, and this build has no local "
       "model execution: " +
           cloud_remedy + " `morvex inference status` shows which of those are ready."},
      {"a missing key", refusal(runtime->chat("anthropic:claude-x", prompt)),
       "inference.missing_api_key: provider error: " +
           resolve::missing_api_key_message(ProviderKind::anthropic, "ANTHROPIC_API_KEY")},
      {"the network switched off", refusal(offline->chat("anthropic:claude-x", prompt)),
       "inference.unsupported_operation: not supported: `anthropic:claude-x` is a cloud model, and network access is "
       "disabled for this runtime"},
      {"embeddings from anthropic", refusal(runtime->embeddings("anthropic:claude-x", one_text())),
       "inference.unsupported_operation: not supported: `anthropic:claude-x` is served by anthropic, which cannot "
       "embed."},
      {"tokenizing with openai", refusal(runtime->tokenize("openai:gpt-4o", "some text", true)),
       "inference.unsupported_operation: not supported: `openai:gpt-4o` is served by openai, which cannot "
       "tokenize."},
      {"detokenizing with openai", refusal(runtime->detokenize("openai:gpt-4o", {1, 2})),
       "inference.unsupported_operation: not supported: `openai:gpt-4o` is served by openai, which cannot "
       "tokenize."},
      {"ranking with openai", refusal(runtime->rank("openai:gpt-4o", {"q", {"a"}})),
       "inference.unsupported_operation: not supported: `openai:gpt-4o` is served by openai, which cannot rank."},
      {"the local provider's key", refusal(runtime->api_key(ProviderKind::local)),
       "inference.unsupported_provider: not supported: the local provider does not use API keys"},
      {"the local provider's base URL", refusal(runtime->base_url(ProviderKind::local)),
       "inference.unsupported_provider: not supported: the local provider is not reached over HTTP"},
      {"a later missing key", refusal(runtime->api_key(ProviderKind::google)),
       "inference.missing_api_key: provider error: " +
           resolve::missing_api_key_message(ProviderKind::google, "GOOGLE_API_KEY")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(env.server().request_count(), 0u);
  EXPECT_EQ(runtime->cache_status(), ModelCacheStatus{});

  // The key-missing refusal of resolution carries the facts a caller shows;
  // it names the variable and the configuration key.
  auto missing = runtime->chat("anthropic:claude-x", prompt);
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().details(), nullptr);
  EXPECT_EQ(missing.error().details()->key_env_var.value_or(""), "ANTHROPIC_API_KEY");
  EXPECT_EQ(missing.error().details()->config_key.value_or(""), "anthropic.api_key");
  EXPECT_NE(missing.error().message().find("ANTHROPIC_API_KEY"), std::string::npos);
  EXPECT_NE(missing.error().message().find("anthropic.api_key"), std::string::npos);
}

TEST(InferenceRuntime, EmbeddingsKeepInputOrderWithUnitVectorsAndTheCallersSpec) {
  RuntimeSurroundings env(provider_reply);
  ScopedEnv openai("OPENAI_API_KEY", "sk-openai-test");
  auto runtime = env.runtime();
  wire::EmbeddingsRequest request;
  request.input = wire::EmbedInput::batch({"one", "two", "three"});
  auto response = runtime->embeddings("openai:text-embedding-3-small", request);
  ASSERT_TRUE(response) << response.error().public_message();
  EXPECT_EQ(response->model, "openai:text-embedding-3-small");
  EXPECT_EQ(response->dimension, 2u);
  EXPECT_EQ(response->usage, wire::Usage{});
  ASSERT_EQ(response->data.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(response->data[i].index, i);
    const float y = 4.0f * static_cast<float>(i + 1);
    const float norm = std::sqrt(9.0f + y * y);
    ASSERT_EQ(response->data[i].embedding.size(), 2u);
    EXPECT_FLOAT_EQ(response->data[i].embedding[0], 3.0f / norm);
    EXPECT_FLOAT_EQ(response->data[i].embedding[1], y / norm);
  }
  ASSERT_EQ(env.server().request_count(), 1u);
  EXPECT_EQ(env.server().requests()[0].target, "/v1/embeddings");

  auto single = runtime->embed_batch(" openai:text-embedding-3-small", {"alone"});
  ASSERT_TRUE(single) << single.error().public_message();
  ASSERT_EQ(single->outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<EmbedOk>(single->outcomes[0]));
  EXPECT_EQ(single->dimension, 2u);
}

TEST(InferenceRuntime, CapabilitiesFollowTheProvider) {
  RuntimeSurroundings env;
  auto runtime = env.runtime();
  struct Case {
    std::string spec;
    ProviderKind provider;
    AvailabilityKind availability;
    bool can_generate, can_embed, requires_api_key, supports_json_object, supports_logprobs;
    uint64_t embedding_dim;
  };
  const Case cases[] = {
      {"openai:gpt-4o", ProviderKind::openai, AvailabilityKind::ready, true, true, true, true, true, 0},
      {"anthropic:claude-x", ProviderKind::anthropic, AvailabilityKind::ready, true, false, true, false, false, 0},
      {"google:gemini-x", ProviderKind::google, AvailabilityKind::ready, true, true, true, true, true, 0},
      {"tinyllama", ProviderKind::local, AvailabilityKind::not_downloaded, false, false, false, true, false, 0},
      {"miniLM", ProviderKind::local, AvailabilityKind::not_downloaded, false, false, false, true, false, 384},
  };
  for (const auto& c : cases) {
    auto cap = runtime->capability(c.spec);
    ASSERT_TRUE(cap) << c.spec << ": " << cap.error().public_message();
    EXPECT_EQ(cap->provider, c.provider) << c.spec;
    EXPECT_EQ(cap->availability, c.availability) << c.spec;
    EXPECT_EQ(cap->can_generate, c.can_generate) << c.spec;
    EXPECT_EQ(cap->can_embed, c.can_embed) << c.spec;
    EXPECT_EQ(cap->requires_api_key, c.requires_api_key) << c.spec;
    EXPECT_EQ(cap->requires_network, c.requires_api_key) << c.spec;
    EXPECT_EQ(cap->provider_feature_enabled, c.requires_api_key) << c.spec;
    EXPECT_EQ(cap->supports_json_object, c.supports_json_object) << c.spec;
    EXPECT_EQ(cap->supports_logprobs, c.supports_logprobs) << c.spec;
    EXPECT_EQ(cap->embedding_dim, c.embedding_dim) << c.spec;
    EXPECT_TRUE(cap->supports_tools && cap->supports_json_schema) << c.spec;
    EXPECT_FALSE(cap->can_tokenize || cap->can_rank) << c.spec;
    EXPECT_TRUE(cap->network_enabled) << c.spec;
  }
  EXPECT_EQ(runtime->capability("openai:gpt-4o")->model, "gpt-4o");
  EXPECT_FALSE(env.runtime(false)->capability("openai:gpt-4o")->network_enabled);

  morvex::testing::write_file(env.models_dir() / "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf", "weights");
  auto present = runtime->capability("tinyllama");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->availability, AvailabilityKind::ready);
  EXPECT_FALSE(present->can_generate);
  EXPECT_EQ(runtime->list_local_models().size(), 1u);
  EXPECT_EQ(runtime->list_models().size(), 11u);
}

TEST(InferenceRuntime, PullingNeverDownloadsAndReportsAFileAlreadyThere) {
  RuntimeSurroundings env;
  auto runtime = env.runtime();
  auto download = runtime->pull_model("tinyllama");
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().code(), "inference.download_disabled");
  EXPECT_EQ(download.error().message(),
            "model download is not built into this binary: " + std::string(resolve::kCloudOnlyRemedy) +
                " To use `tinyllama` anyway, place `tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf` from " +
                std::string(resolve::kModelHubBase) +
                "/quennix-org/TinyLlama-1.1B-Chat-v1.0-GGUF in the models directory yourself \xE2\x80\x94 `morvex "
                "inference status` shows the directory.");
  ASSERT_NE(download.error().details(), nullptr);
  EXPECT_EQ(download.error().details()->availability, AvailabilityKind::not_downloaded);

  EXPECT_EQ(refusal(env.runtime(false)->pull_model("tinyllama")),
            "inference.download_disabled: registry error: model download requires network access");
  EXPECT_EQ(refusal(runtime->pull_model("openai:gpt-4o")),
            "inference.unsupported_operation: not supported: `openai:gpt-4o` is a cloud model; there is nothing to "
            "pull. Only local catalog models are fetched to disk.");

  const auto file = env.models_dir() / "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf";
  morvex::testing::write_file(file, "weights");
  auto pulled = runtime->pull_model(" tinyllama ");
  ASSERT_TRUE(pulled) << pulled.error().public_message();
  EXPECT_EQ(pulled->model, "tinyllama");
  EXPECT_EQ(pulled->path, file);
  EXPECT_EQ(morvex::testing::read_file(file), "weights");
}

TEST(InferenceRuntime, AFreshRuntimeHoldsNoEnginesToUnload) {
  RuntimeSurroundings env;
  auto runtime = env.runtime();
  for (const std::optional<std::string_view> model : {std::optional<std::string_view>(), std::optional<std::string_view>(" x ")}) {
    auto unloaded = runtime->unload(model);
    ASSERT_TRUE(unloaded);
    EXPECT_FALSE(*unloaded);
  }
  EXPECT_EQ(runtime->cache_status(), ModelCacheStatus{});
  EXPECT_EQ(runtime->registry().models_dir(), env.models_dir());
  const auto elsewhere = env.home() / "other-models";
  EXPECT_EQ(InferenceRuntime::with_settings({elsewhere, true}, std::make_shared<settings::EnvProviderSettings>())
                ->registry()
                .models_dir(),
            elsewhere);
}

TEST(InferenceRuntime, TheKeyItUsedNeverLeavesInAMessageOrLogEvent) {
  // A key without a known prefix, echoed back by the provider in every failure.
  const std::string key = "plainsecretvalue1234567";
  RuntimeSurroundings env([&](const RecordedRequest&) {
    return json_answer(R"({"error":{"message":"key plainsecretvalue1234567 is not valid"}})", 401);
  });
  ScopedEnv openai("OPENAI_API_KEY", key.c_str());
  ScopedEnv google("GOOGLE_API_KEY", key.c_str());
  morvex::testing::CapturedLog log;
  auto runtime = env.runtime();
  wire::EmbeddingsRequest request;
  request.input = wire::EmbedInput::single("text");
  std::vector<std::string> seen;
  for (const auto& spec : {"openai:gpt-4o-mini", "google:gemini-x"}) {
    auto chat = runtime->chat(spec, chat_request(R"({"prompt":"hi"})"));
    ASSERT_FALSE(chat) << spec;
    seen.push_back(chat.error().message());
    seen.push_back(chat.error().public_message());
  }
  for (const auto& spec : {"openai:text-embedding-3-small", "google:text-embedding-004"}) {
    auto embedded = runtime->embeddings(spec, request);
    ASSERT_FALSE(embedded) << spec;
    seen.push_back(embedded.error().message());
  }
  for (const auto& event : log.all()) {
    seen.push_back(event.message);
    for (const auto& field : event.fields) seen.push_back(field.value);
  }
  ASSERT_EQ(env.server().request_count(), 4u);
  for (const auto& text : seen) EXPECT_EQ(text.find(key), std::string::npos) << text;
  EXPECT_NE(seen[0].find("[REDACTED]"), std::string::npos) << seen[0];
}

}  // namespace
}  // namespace inference_runtime_test
}  // namespace morvex::inference::runtime
