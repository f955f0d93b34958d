// The surroundings every runtime test needs: a loopback server standing in
// for all three providers (OPENAI_BASE_URL, ANTHROPIC_BASE_URL and
// GOOGLE_GEMINI_BASE_URL point at it), no key in the environment unless a
// test sets one, and temporary directories as MORVEX_MODELS_DIR, HOME and
// XDG_CONFIG_HOME, so nothing of the machine's own setup leaks in. Beside
// it, settings that answer from the environment first and then from given
// settings-file values, as the executor's layering does.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "fixtures/loopback_http_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/scoped_temp_dir.h"
#include "inference/runtime/inference_runtime.h"
#include "inference/settings/provider_settings.h"

namespace morvex::testing {

// The environment first, then the answers of a settings file, as the
// executor's layering does; the file's contents are given per provider.
class EnvThenFileAnswers final : public inference::settings::ProviderSettings {
 public:
  EnvThenFileAnswers(std::filesystem::path path, inference::settings::ConfigFileState state) : path_(std::move(path)), state_(state) {}
  std::map<inference::settings::ProviderKind, std::string> keys;
  std::map<inference::settings::ProviderKind, std::string> base_urls;

  std::optional<inference::settings::ProviderKey> key(inference::settings::ProviderKind provider) const override {
    if (auto found = env_.key(provider)) return found;
    const auto stored = keys.find(provider);
    if (stored == keys.end()) return std::nullopt;
    return inference::settings::ProviderKey{inference::settings::ConfigFile{path_}, stored->second};
  }
  std::optional<inference::settings::ConfigFileStatus> config_file() const override {
    return inference::settings::ConfigFileStatus{path_, state_};
  }
  std::optional<inference::settings::ProviderBaseUrl> base_url(inference::settings::ProviderKind provider) const override {
    if (auto found = env_.base_url(provider)) return found;
    const auto stored = base_urls.find(provider);
    if (stored == base_urls.end()) return std::nullopt;
    return inference::settings::ProviderBaseUrl{inference::settings::ConfigFile{path_}, inference::settings::strip_trailing_slashes(stored->second)};
  }

 private:
  inference::settings::EnvProviderSettings env_;
  std::filesystem::path path_;
  inference::settings::ConfigFileState state_;
};

class RuntimeSurroundings {
 public:
  explicit RuntimeSurroundings(LoopbackHttpServer::Handler handler = {})
      : server_(std::move(handler)),
        openai_url_(server_.base_url() + "/v1"),
        google_url_(server_.base_url()),
        openai_base_("OPENAI_BASE_URL", openai_url_.c_str()),
        anthropic_base_("ANTHROPIC_BASE_URL", google_url_.c_str()),
        google_base_("GOOGLE_GEMINI_BASE_URL", google_url_.c_str()),
        openai_key_("OPENAI_API_KEY", nullptr),
        anthropic_key_("ANTHROPIC_API_KEY", nullptr),
        google_key_("GOOGLE_API_KEY", nullptr),
        models_dir_("MORVEX_MODELS_DIR", models_.path().c_str()),
        home_("HOME", home_dir_.path().c_str()),
        config_home_("XDG_CONFIG_HOME", home_dir_.path().c_str()) {}

  LoopbackHttpServer& server() { return server_; }
  const std::filesystem::path& models_dir() const { return models_.path(); }
  const std::filesystem::path& home() const { return home_dir_.path(); }

  // A runtime on the environment's settings and MORVEX_MODELS_DIR.
  std::unique_ptr<inference::runtime::InferenceRuntime> runtime(bool network_enabled = true) const {
    return inference::runtime::InferenceRuntime::with_settings(
        {std::nullopt, network_enabled}, std::make_shared<inference::settings::EnvProviderSettings>());
  }

 private:
  LoopbackHttpServer server_;
  ScopedTempDir models_;
  ScopedTempDir home_dir_;
  std::string openai_url_;
  std::string google_url_;
  ScopedEnv openai_base_, anthropic_base_, google_base_;
  ScopedEnv openai_key_, anthropic_key_, google_key_;
  ScopedEnv models_dir_, home_, config_home_;
};

}  // namespace morvex::testing
