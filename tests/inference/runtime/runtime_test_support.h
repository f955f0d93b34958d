// The surroundings every runtime test needs: a loopback server standing in
// for all three providers (OPENAI_BASE_URL, ANTHROPIC_BASE_URL and
// GOOGLE_GEMINI_BASE_URL point at it), no key in the environment unless a
// test sets one, and temporary directories as MORVEX_MODELS_DIR, HOME and
// XDG_CONFIG_HOME, so nothing of the machine's own setup leaks in.
#pragma once

#include <filesystem>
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
