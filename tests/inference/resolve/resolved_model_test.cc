// Model resolution against a real models directory: model-string parsing, the
// availability of cloud, catalogue and file models for each use, the exact
// refusals with their codes and details, and what pulling would do.
#include "inference/resolve/resolved_model.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"

namespace morvex::inference::resolve {
namespace {

using registry::AvailabilityKind;
using registry::ModelTask;
using settings::ProviderKind;

constexpr const char* kCloudOnlyText =
    "this build runs cloud models only, and a bare model name means a local model. Either name a cloud model "
    "instead \xE2\x80\x94 `openai:<model>`, `google:<model>` or `anthropic:<model>` \xE2\x80\x94 or run `morvex "
    "inference install-local` to add local execution.";

// Runs each case from inside the models directory, so relative paths are its.
class ModelResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory(dir_.path() / "adir");
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  void place(const std::string& name, size_t bytes) {
    std::ofstream out(dir_.path() / name, std::ios::binary);
    out << std::string(bytes, 'g');
  }
  Result<ResolvedModel, error::InferenceError> run(std::string_view spec, std::optional<ModelUse> use,
                                                   bool network = true, bool keys = true) const {
    return resolve(registry_, network, [keys](ProviderKind) { return keys; }, spec, use);
  }

  morvex::testing::ScopedTempDir dir_;
  registry::ModelRegistry registry_{dir_.path()};
  std::filesystem::path previous_;
};

TEST_F(ModelResolution, ParsesSpecs) {
  struct Case {
    const char* spec;
    ProviderKind provider;
    const char* model;
  };
  for (const Case& c : {Case{" OpenAI : gpt-4o ", ProviderKind::openai, "gpt-4o"},
                        Case{"google:models/gemini:x", ProviderKind::google, "models/gemini:x"},
                        Case{"local:tinyllama", ProviderKind::local, "tinyllama"},
                        Case{"foo:bar", ProviderKind::local, "foo:bar"}, Case{"qwen3:8b", ProviderKind::local, "qwen3:8b"}}) {
    auto parsed = parse_model_spec(c.spec);
    ASSERT_TRUE(parsed.has_value()) << c.spec;
    EXPECT_EQ(parsed->provider, c.provider) << c.spec;
    EXPECT_EQ(parsed->model, c.model) << c.spec;
  }
  for (const auto& [spec, message] : std::vector<std::pair<const char*, const char*>>{
           {"", "model spec is empty"},
           {" \t ", "model spec is empty"},
           {"openai:", "model name is empty in spec \"openai:\""},
           {" openai:   ", "model name is empty in spec \"openai:\""}}) {
    auto parsed = parse_model_spec(spec);
    ASSERT_FALSE(parsed.has_value()) << spec;
    EXPECT_EQ(parsed.error().message(), message);
    EXPECT_EQ(parsed.error().code(), "inference.invalid_request");
  }
}

struct ResolveCase {
  const char* spec;
  std::optional<ModelUse> use;
  bool network;
  bool keys;
  AvailabilityKind kind;
  const char* code;     // of require_ready; nullptr when ready
  const char* message;  // exact, or nullptr to skip
};

TEST_F(ModelResolution, DecidesAvailabilityAndRefusesWithExactMessages) {
  place("tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf", 4);
  place("model.gguf", 0);
  const auto gen = ModelUse::run(ModelTask::generate);
  const auto embed = ModelUse::run(ModelTask::embed);
  const auto rank = ModelUse::run(ModelTask::rank);
  const std::string local_refusal = std::string("`tinyllama` is a local model, and this build has no local model "
                                                "execution: ") + kCloudOnlyText +
                                    " `morvex inference status` shows which of those are ready.";
  const std::vector<ResolveCase> cases{
      {"openai:gpt-4o", gen, true, true, AvailabilityKind::ready, nullptr, nullptr},
      {"openai:gpt-4o", std::nullopt, false, false, AvailabilityKind::ready, nullptr, nullptr},
      {"anthropic:claude", embed, true, false, AvailabilityKind::task_not_supported, "inference.unsupported_operation",
       "`anthropic:claude` is served by anthropic, which cannot embed."},
      {"google:g", ModelUse::tokenizing(), true, true, AvailabilityKind::task_not_supported,
       "inference.unsupported_operation", "`google:g` is served by google, which cannot tokenize."},
      {"openai:o", rank, true, true, AvailabilityKind::task_not_supported, "inference.unsupported_operation",
       "`openai:o` is served by openai, which cannot rank."},
      {"openai:o", gen, false, false, AvailabilityKind::network_disabled, "inference.unsupported_operation",
       "`openai:o` is a cloud model, and network access is disabled for this runtime"},
      {"google:gemini", embed, true, false, AvailabilityKind::key_missing, "inference.missing_api_key",
       "GOOGLE_API_KEY is not set: the google API key is missing. Get a key at https://aistudio.google.com/app/apikey, "
       "then set it with `morvex config set google.api_key <KEY>` or by exporting GOOGLE_API_KEY."},
      {"tinyllama", gen, true, true, AvailabilityKind::local_execution_not_built, "inference.unsupported_operation",
       local_refusal.c_str()},
      {"tinyllama", ModelUse::tokenizing(), true, true, AvailabilityKind::local_execution_not_built,
       "inference.unsupported_operation", local_refusal.c_str()},
      {"tinyllama", rank, true, true, AvailabilityKind::task_not_supported, "inference.unsupported_operation",
       "`tinyllama`'s task is `generate`; it cannot rank. Run `morvex inference models list` to see each model's task."},
      {"TinyLlama", std::nullopt, true, true, AvailabilityKind::ready, nullptr, nullptr},
      {"tiny-llama", std::nullopt, true, true, AvailabilityKind::ready, nullptr, nullptr},
      {"local:tinyllama", std::nullopt, true, true, AvailabilityKind::ready, nullptr, nullptr},
      {"tinyllama:q5_k_m", gen, true, true, AvailabilityKind::not_in_catalog, "inference.unknown_model",
       "Unknown quant in `tinyllama:q5_k_m`: `tinyllama` is available as q4_k_m, q8_0. Run `morvex inference models "
       "list` to see every model and quant."},
      {"foo:bar", gen, true, true, AvailabilityKind::not_in_catalog, "inference.unknown_model",
       "Unknown model `foo:bar`. Run `morvex inference models list` to see the catalog, or pass the path of a GGUF "
       "file."},
      {"model.GGUF", std::nullopt, true, true, AvailabilityKind::not_in_catalog, "inference.unknown_model", nullptr},
      {"missing.gguf", std::nullopt, true, true, AvailabilityKind::path_missing, "inference.unknown_model",
       "No model file at `missing.gguf`. Pass the path of a GGUF file, or a catalog name from `morvex inference "
       "models list`."},
      {"adir", gen, true, true, AvailabilityKind::path_missing, "inference.unknown_model", nullptr},
      {"model.gguf", std::nullopt, true, true, AvailabilityKind::ready, nullptr, nullptr},
      {"./model.gguf", embed, true, true, AvailabilityKind::local_execution_not_built, "inference.unsupported_operation",
       nullptr},
      {"tinyllama:q8_0", std::nullopt, true, true, AvailabilityKind::not_downloaded, "inference.missing_model", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    auto resolved = run(c.spec, c.use, c.network, c.keys);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
    EXPECT_EQ(resolved->availability.kind, c.kind);
    EXPECT_EQ(resolved->details().availability, c.kind);
    auto ready = resolved->require_ready();
    if (c.code == nullptr) {
      EXPECT_TRUE(ready.has_value()) << ready.error().message();
      continue;
    }
    ASSERT_FALSE(ready.has_value());
    EXPECT_EQ(ready.error().code(), c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(ready.error().message(), c.message);
    }
    ASSERT_NE(ready.error().details(), nullptr);
    EXPECT_EQ(*ready.error().details(), resolved->details());
  }
}

TEST_F(ModelResolution, KeepsTheTrimmedSpecAndReportsDetails) {
  auto cloud = run(" OpenAI : gpt-4o ", ModelUse::run(ModelTask::generate), true, false);
  ASSERT_TRUE(cloud.has_value());
  EXPECT_EQ(cloud->spec, "OpenAI : gpt-4o");
  EXPECT_EQ(cloud->model, "gpt-4o");
  EXPECT_EQ(cloud->provider, ProviderKind::openai);
  const auto d = cloud->details();
  EXPECT_EQ(d.key_env_var, std::optional<std::string>("OPENAI_API_KEY"));
  EXPECT_EQ(d.config_key, std::optional<std::string>("openai.api_key"));
  EXPECT_FALSE(d.pull_spec.has_value());

  struct Pull {
    const char* spec;
    const char* pull_spec;
    uint64_t size;
  };
  for (const Pull& p : {Pull{"tinyllama:q8_0", "tinyllama:q8_0", 1100000000}, Pull{"tinyllama", "tinyllama", 670000000},
                        Pull{"gpt2:Q8_0", "gpt2", 178000000}}) {
    auto resolved = run(p.spec, std::nullopt);
    ASSERT_TRUE(resolved.has_value());
    const auto details = resolved->details();
    EXPECT_EQ(details.pull_spec, std::optional<std::string>(p.pull_spec)) << p.spec;
    EXPECT_EQ(details.size_bytes, std::optional<uint64_t>(p.size)) << p.spec;
  }
  auto missing = run("tinyllama:q8_0", std::nullopt);
  ASSERT_TRUE(missing.has_value());
  auto refusal = missing->require_ready();
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error().message(),
            "Model `tinyllama:q8_0` is not downloaded.\n\nTo download it (1.1 GB, requires internet):\n  morvex "
            "inference models pull tinyllama:q8_0\n\nOr place the GGUF file at:\n  " +
                (dir_.path() / "tinyllama-1.1b-chat-v1.0.Q8_0.gguf").string() +
                "\n\nExpected file: tinyllama-1.1b-chat-v1.0.Q8_0.gguf\nSource: " + std::string(kModelHubBase) +
                "/quennix-org/TinyLlama-1.1B-Chat-v1.0-GGUF");
}

TEST_F(ModelResolution, DecidesWhatPullingWouldDo) {
  place("gpt2.Q8_0.gguf", 2);
  auto cloud = run("openai:gpt-4o", std::nullopt);
  ASSERT_TRUE(cloud.has_value());
  auto nothing = cloud->pull_action(true);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message(),
            "`openai:gpt-4o` is a cloud model; there is nothing to pull. Only local catalog models are fetched to disk.");
  EXPECT_EQ(nothing.error().code(), "inference.unsupported_operation");

  auto present = run("gpt2", std::nullopt);
  ASSERT_TRUE(present.has_value());
  auto here = present->pull_action(false);
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(std::get<PullPresent>(*here).path, dir_.path() / "gpt2.Q8_0.gguf");

  auto absent = run("gpt2:q4_k_m", std::nullopt);
  ASSERT_TRUE(absent.has_value());
  auto download = absent->pull_action(true);
  ASSERT_TRUE(download.has_value());
  EXPECT_EQ(std::get<PullDownload>(*download).quant->file, "gpt2.Q4_K_M.gguf");
  auto offline = absent->pull_action(false);
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().message(), "model download requires network access");
  EXPECT_EQ(offline.error().code(), "inference.download_disabled");

  auto unknown = run("nope", std::nullopt);
  ASSERT_TRUE(unknown.has_value());
  auto refused = unknown->pull_action(true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "inference.unknown_model");
}

TEST(MissingApiKeyMessage, NamesTheVariableAndTheConfigurationKey) {
  EXPECT_EQ(missing_api_key_message(ProviderKind::anthropic, "ANTHROPIC_API_KEY"),
            "ANTHROPIC_API_KEY is not set: the anthropic API key is missing. Get a key at "
            "https://console.anthropic.com/settings/keys, then set it with `morvex config set anthropic.api_key <KEY>` "
            "or by exporting ANTHROPIC_API_KEY.");
  EXPECT_EQ(missing_api_key_message(ProviderKind::local, "X"), "X is not set: the local API key is missing.");
}

}  // namespace
}  // namespace morvex::inference::resolve
