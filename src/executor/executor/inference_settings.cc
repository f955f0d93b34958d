#include "executor/executor/inference_settings.h"

#include <cstdlib>

#include "executor/error/error_log.h"

namespace morvex::executor::executor {

namespace {

const char* key_variable(ProviderKind provider) {
  switch (provider) {
    case ProviderKind::anthropic: return "ANTHROPIC_API_KEY";
    case ProviderKind::openai: return "OPENAI_API_KEY";
    case ProviderKind::google: return "GOOGLE_API_KEY";
    case ProviderKind::local: return nullptr;
  }
  return nullptr;
}

const char* base_url_variable(ProviderKind provider) {
  switch (provider) {
    case ProviderKind::anthropic: return "ANTHROPIC_BASE_URL";
    case ProviderKind::openai: return "OPENAI_BASE_URL";
    case ProviderKind::google: return "GOOGLE_GEMINI_BASE_URL";
    case ProviderKind::local: return nullptr;
  }
  return nullptr;
}

const char* table_name(ProviderKind provider) {
  switch (provider) {
    case ProviderKind::anthropic: return "anthropic";
    case ProviderKind::openai: return "openai";
    case ProviderKind::google: return "google";
    case ProviderKind::local: return nullptr;
  }
  return nullptr;
}

std::optional<std::string> environment(const char* variable) {
  if (variable == nullptr) return std::nullopt;
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<ProviderKey> EnvProviderSettings::key(ProviderKind provider) const {
  const char* variable = key_variable(provider);
  auto value = environment(variable);
  if (!value) return std::nullopt;
  return ProviderKey{std::move(*value), EnvironmentVariable{variable}};
}

std::optional<ProviderBaseUrl> EnvProviderSettings::base_url(ProviderKind provider) const {
  const char* variable = base_url_variable(provider);
  auto value = environment(variable);
  if (!value) return std::nullopt;
  return ProviderBaseUrl{std::move(*value), EnvironmentVariable{variable}};
}

std::optional<std::string> setting_from_config(const std::filesystem::path& path,
                                               const Result<std::optional<std::string>, std::string>& outcome) {
  if (!outcome) {
    error::log_event({error::LogLevel::Warn, "morvex_executor::inference_settings",
                      "the user config file could not be read; settings stored in it are unavailable",
                      {{"path", path.string()}}});
    return std::nullopt;
  }
  if (!*outcome || (*outcome)->empty()) return std::nullopt;
  return **outcome;
}

std::optional<std::pair<std::filesystem::path, std::string>> EnvThenConfig::stored(ProviderKind provider,
                                                                                   StoredSetting setting) const {
  const char* table = table_name(provider);
  if (table == nullptr || !config_path_) return std::nullopt;
  auto outcome =
      read_provider_setting(*config_path_, table, setting == StoredSetting::api_key ? "api_key" : "base_url");
  auto value = setting_from_config(*config_path_, outcome);
  if (!value) return std::nullopt;
  return std::make_pair(*config_path_, std::move(*value));
}

std::optional<ProviderKey> EnvThenConfig::key(ProviderKind provider) const {
  if (auto found = environment_.key(provider)) return found;
  auto stored_key = stored(provider, StoredSetting::api_key);
  if (!stored_key) return std::nullopt;
  return ProviderKey{std::move(stored_key->second), ConfigFile{std::move(stored_key->first)}};
}

std::optional<ProviderBaseUrl> EnvThenConfig::base_url(ProviderKind provider) const {
  if (auto found = environment_.base_url(provider)) return found;
  auto stored_url = stored(provider, StoredSetting::base_url);
  if (!stored_url) return std::nullopt;
  std::string value = std::move(stored_url->second);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return ProviderBaseUrl{std::move(value), ConfigFile{std::move(stored_url->first)}};
}

std::optional<ConfigFileStatus> EnvThenConfig::config_file() const {
  if (!config_path_) return std::nullopt;
  return ConfigFileStatus{*config_path_, inspect_config(*config_path_)};
}

}  // namespace morvex::executor::executor
