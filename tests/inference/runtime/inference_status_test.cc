// The inference status report: each provider's readiness and the sources of
// its key and base URL from the environment and from the settings file, the
// settings file's state, the models directory's counts, and the report's
// JSON form. No rendering of the report ever holds a key.
#include "inference/runtime/inference_status.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <memory>
#include <string>
#include <string_view>

#include "core/json/json_parser.h"
#include "core/json/json_writer.h"
#include "fixtures/file_util.h"
#include "fixtures/wire_round_trip.h"
#include "inference/resolve/resolved_model.h"
#include "inference/runtime/runtime_test_support.h"

namespace morvex::inference::runtime {
namespace inference_status_test {
namespace {

namespace cj = core::json;
using morvex::testing::EnvThenFileAnswers;
using morvex::testing::RuntimeSurroundings;
using morvex::testing::ScopedEnv;
using settings::ConfigFileState;
using settings::ProviderKind;

std::string text_of(const InferenceStatus& status) {
  std::string text;
  cj::JsonWriter writer(text);
  EXPECT_TRUE(status.serialize(writer));
  return text;
}

std::string provider_text(const ProviderStatus& status) { return morvex::testing::wire_text_of(status); }

TEST(InferenceStatusReport, WithNoKeyAnywhereNothingIsReadyAndTheDefaultsAreInForce) {
  RuntimeSurroundings env;
  ScopedEnv openai_base("OPENAI_BASE_URL", nullptr);
  ScopedEnv anthropic_base("ANTHROPIC_BASE_URL", nullptr);
  ScopedEnv google_base("GOOGLE_GEMINI_BASE_URL", nullptr);
  const InferenceStatus status = env.runtime()->status();
  ASSERT_EQ(status.providers.size(), 4u);
  const std::string expected[] = {
      R"({"provider":"openai","feature_enabled":true,"requires_api_key":true,"key_present":false,)"
      R"("key_env_var":"OPENAI_API_KEY","key_source":null,"base_url":")" +
          std::string(*settings::default_base_url(ProviderKind::openai)) +
          R"(","base_url_env_var":"OPENAI_BASE_URL","base_url_source":null,"ready":false,"model_prefix":"openai:"})",
      R"({"provider":"anthropic","feature_enabled":true,"requires_api_key":true,"key_present":false,)"
      R"("key_env_var":"ANTHROPIC_API_KEY","key_source":null,"base_url":")" +
          std::string(*settings::default_base_url(ProviderKind::anthropic)) +
          R"(","base_url_env_var":"ANTHROPIC_BASE_URL","base_url_source":null,"ready":false,)"
          R"("model_prefix":"anthropic:"})",
      R"({"provider":"google","feature_enabled":true,"requires_api_key":true,"key_present":false,)"
      R"("key_env_var":"GOOGLE_API_KEY","key_source":null,"base_url":")" +
          std::string(*settings::default_base_url(ProviderKind::google)) +
          R"(","base_url_env_var":"GOOGLE_GEMINI_BASE_URL","base_url_source":null,"ready":false,)"
          R"("model_prefix":"google:"})",
      R"({"provider":"local","feature_enabled":false,"requires_api_key":false,"key_present":false,)"
      R"("key_env_var":null,"key_source":null,"base_url":null,"base_url_env_var":null,"base_url_source":null,)"
      R"("ready":false,"model_prefix":"local:"})",
  };
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(provider_text(status.providers[i]), expected[i]);
  EXPECT_FALSE(status.local_execution);
  EXPECT_FALSE(status.model_download);
  EXPECT_EQ(status.models_dir, env.models_dir());
  EXPECT_EQ(status.models_downloaded, 0u);
  EXPECT_EQ(status.models_catalogued, 11u);
  ASSERT_TRUE(status.local_remedy);
  EXPECT_EQ(*status.local_remedy, resolve::kCloudOnlyRemedy);
  EXPECT_EQ(status.local_remedy->size(), 241u);
  EXPECT_EQ(status.config_file, std::nullopt);

  morvex::testing::write_file(env.models_dir() / "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf", "weights");
  EXPECT_EQ(env.runtime()->status().models_downloaded, 1u);
}

TEST(InferenceStatusReport, KeysFromTheEnvironmentAndTheFileShowOnlyTheirSources) {
  RuntimeSurroundings env;
  const std::string env_key = "sk-ant-environment-secret-1";
  const std::string file_key = "filesecretwithoutprefix9876";
  ScopedEnv anthropic("ANTHROPIC_API_KEY", env_key.c_str());
  ScopedEnv openai_base("OPENAI_BASE_URL", "http://127.0.0.1:9/v1//");
  ScopedEnv anthropic_base("ANTHROPIC_BASE_URL", nullptr);
  ScopedEnv google_base("GOOGLE_GEMINI_BASE_URL", nullptr);
  const auto config_path = env.home() / "morvex" / "config.toml";
  auto settings = std::make_shared<EnvThenFileAnswers>(config_path, ConfigFileState::readable);
  settings->keys[ProviderKind::openai] = file_key;
  settings->keys[ProviderKind::anthropic] = "the environment wins over this";
  settings->keys[ProviderKind::local] = "a local key is ignored";
  settings->base_urls[ProviderKind::google] = "http://file.example/gemini/";
  auto runtime = InferenceRuntime::with_settings({env.models_dir(), true}, settings);
  const InferenceStatus status = runtime->status();

  const auto& openai = status.providers[0];
  EXPECT_TRUE(openai.key_present && openai.ready);
  EXPECT_EQ(openai.key_source, config_path.string());
  EXPECT_EQ(openai.base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(openai.base_url_source, "OPENAI_BASE_URL");
  const auto& anthropic_status = status.providers[1];
  EXPECT_TRUE(anthropic_status.key_present && anthropic_status.ready);
  EXPECT_EQ(anthropic_status.key_source, "ANTHROPIC_API_KEY");
  EXPECT_EQ(anthropic_status.base_url_source, std::nullopt);
  const auto& google = status.providers[2];
  EXPECT_FALSE(google.key_present || google.ready);
  EXPECT_EQ(google.key_source, std::nullopt);
  EXPECT_EQ(google.base_url, "http://file.example/gemini");
  EXPECT_EQ(google.base_url_source, config_path.string());
  const auto& local = status.providers[3];
  EXPECT_FALSE(local.key_present || local.ready);
  EXPECT_EQ(local.key_source, std::nullopt);
  EXPECT_EQ(status.config_file, (settings::ConfigFileStatus{config_path, ConfigFileState::readable}));

  const std::string text = text_of(status);
  auto tree = status.to_value_tree();
  ASSERT_TRUE(tree);
  const std::string tree_text = cj::to_compact_text(*tree);
  for (const std::string& rendering : {text, tree_text}) {
    EXPECT_EQ(rendering.find(env_key), std::string::npos) << rendering;
    EXPECT_EQ(rendering.find(file_key), std::string::npos) << rendering;
    EXPECT_EQ(rendering.find("the environment wins"), std::string::npos) << rendering;
    EXPECT_EQ(rendering.find("a local key"), std::string::npos) << rendering;
  }
  EXPECT_NE(text.find(R"("config_file":{"path":")" + config_path.string() + R"(","state":"readable"}})"),
            std::string::npos)
      << text;
  // The value tree keeps every object's members in name order.
  EXPECT_TRUE(tree_text.starts_with(R"({"config_file":{"path":)")) << tree_text;
  auto again = InferenceStatus::deserialize(*tree);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, status);
  auto content = cj::parse_content(text);
  ASSERT_TRUE(content);
  auto from_text = InferenceStatus::deserialize(*content);
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(*from_text, status);
}

TEST(InferenceStatusReport, TheSettingsFileStateIsReportedAsItsWord) {
  RuntimeSurroundings env;
  for (const auto& [state, word] : {std::pair{ConfigFileState::absent, "absent"},
                                    std::pair{ConfigFileState::unreadable, "unreadable"},
                                    std::pair{ConfigFileState::malformed, "malformed"}}) {
    auto settings = std::make_shared<EnvThenFileAnswers>(env.home() / "config.toml", state);
    const std::string text = text_of(InferenceRuntime::with_settings({env.models_dir(), true}, settings)->status());
    EXPECT_NE(text.find(std::string(R"("state":")") + word + "\"}"), std::string::npos) << text;
  }
}

TEST(InferenceStatusReport, APathThatIsNotUtf8MakesTheReportUnwritable) {
  RuntimeSurroundings env;
  InferenceStatus status = env.runtime()->status();
  status.models_dir = std::filesystem::path(std::string("/models/\xc3\x28"));
  std::string text;
  cj::JsonWriter writer(text);
  auto written = status.serialize(writer);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(text, "");
  status.models_dir = env.models_dir();
  status.config_file = settings::ConfigFileStatus{std::string("/cfg/\xff.toml"), ConfigFileState::readable};
  auto tree = status.to_value_tree();
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "path contains invalid UTF-8 characters");
}

constexpr std::string_view kProviderTail =
    R"("feature_enabled":true,"requires_api_key":true,"key_present":false,"key_env_var":null,"key_source":null,)"
    R"("base_url":null,"base_url_env_var":null,"base_url_source":null,"ready":false,"model_prefix":"openai:"})";

TEST(InferenceStatusReport, RecordsAndEnumerationsReadInBothForms) {
  const std::string full = R"({"provider":"openai",)" + std::string(kProviderTail);
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {full, "ok: " + full},
      {R"({"extra":[1,{"a":2}],)" + full.substr(1), "ok: " + full},
      {R"({"provider":{"openai":null},)" + std::string(kProviderTail), "ok: " + full},
      {R"({"provider":"openai"})", "missing field `feature_enabled`"},
      {R"({"provider":"OpenAI",)" + std::string(kProviderTail),
       "unknown variant `OpenAI`, expected one of `local`, `anthropic`, `openai`, `google`"},
      {R"({"provider":{},)" + std::string(kProviderTail), "invalid value: map, expected map with a single key"},
      {R"({"provider":3,)" + std::string(kProviderTail), "invalid type: integer `3`, expected string or map"},
      {std::string(full).replace(full.find(R"("ready":false)"), 13, R"("ready":"yes")"),
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["openai",true,true,false,null,null,null,null,null,false,"openai:"])", "ok: " + full},
      {R"(["openai",true,true,false,null,null,null,null,null,false])",
       "invalid length 10, expected struct ProviderStatus with 11 elements"},
      {R"(["openai",true,true,false,null,null,null,null,null,false,"openai:",1])",
       "invalid length 12, expected 11 elements in sequence | invalid length 12, expected fewer elements in array"},
      {R"("openai")", "invalid type: string \"openai\", expected struct ProviderStatus"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(morvex::testing::wire_read_both_ways<ProviderStatus>(c.text), c.expected) << c.text;

  struct StatusCase {
    std::string text;
    std::string expected;  // the refusal, or "ok"
  };
  const StatusCase status_cases[] = {
      {R"({"local_execution":false,"model_download":false,"providers":[],"models_dir":"/m","models_downloaded":0,)"
       R"("models_catalogued":11})",
       "ok"},
      {R"({"local_execution":false,"model_download":false,"providers":[],"models_dir":"/m","models_downloaded":0})",
       "missing field `models_catalogued`"},
      {R"({"local_execution":false,"model_download":false,"providers":[],"models_dir":"/m","models_downloaded":-1,)"
       R"("models_catalogued":11})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"local_execution":false,"model_download":false,"providers":[],"models_dir":5,"models_downloaded":0,)"
       R"("models_catalogued":11})",
       "invalid type: integer `5`, expected path string"},
      {R"([false,false,[],"/m",0,11,null,{"path":"/c","state":"malformed"}])", "ok"},
      {R"([false,false,[],"/m",0,11,null,{"path":"/c","state":"broken"}])",
       "unknown variant `broken`, expected one of `absent`, `readable`, `unreadable`, `malformed`"},
      {R"([false,false,[],"/m",0,11,null,["/c"]])", "invalid length 1, expected struct ConfigFileStatus with 2 elements"},
      {R"([false,false,[],"/m",0,11])", "invalid length 6, expected struct InferenceStatus with 8 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct InferenceStatus"},
  };
  for (const auto& c : status_cases) {
    auto content = cj::parse_content(c.text);
    auto tree = cj::parse_value_tree(c.text);
    ASSERT_TRUE(content && tree) << c.text;
    auto buffered = InferenceStatus::deserialize(*content);
    auto from_tree = InferenceStatus::deserialize(*tree);
    EXPECT_EQ(buffered ? "ok" : buffered.error().message(), c.expected) << c.text;
    EXPECT_EQ(from_tree ? "ok" : from_tree.error().message(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace inference_status_test
}  // namespace morvex::inference::runtime
