/*
 * Answers each question for a cloud provider's key or base URL from the environment, and turns to
 * the configuration file only when the environment has nothing. Both lookups reach the file
 * through one helper, which reduces a failed read to a logged warning and no value, so a caller
 * cannot tell an unreadable file from a missing setting.
 */
#include "executor/executor/inference_settings.h"

#include "executor/error/error_log.h"

namespace morvex::executor::executor {

namespace settings = inference::settings;

std::optional<std::string> setting_from_config(const std::filesystem::path& path,
                                               const Result<std::optional<std::string>, std::string>& outcome) {
  if (!outcome) {
    error::log_event({error::LogLevel::Warn, "morvex_executor::inference_settings",
                      "the user config file could not be read; settings stored in it are unavailable",
                      {{"path", path.string()}, {"reason", outcome.error()}}});
    return std::nullopt;
  }
  // The outer level tells whether the read worked, the inner one whether the setting is present. A
  // stored "" therefore gives none without a warning.
  if (!*outcome || (*outcome)->empty()) return std::nullopt;
  return **outcome;
}

std::optional<std::string> EnvThenConfig::stored(settings::ProviderKind provider, StoredSetting setting) const {
  // Returning before the read means that `local` never touches the file or logs a warning.
  if (provider == settings::ProviderKind::local || !config_path_) return std::nullopt;
  auto outcome = read_provider_setting(*config_path_, settings::name(provider),
                                       setting == StoredSetting::api_key ? "api_key" : "base_url");
  return setting_from_config(*config_path_, outcome);
}

std::optional<settings::ProviderKey> EnvThenConfig::key(settings::ProviderKind provider) const {
  if (auto found = environment_.key(provider)) return found;
  auto value = stored(provider, StoredSetting::api_key);
  if (!value) return std::nullopt;
  // config_path_ is set here, because stored() gives a value only when there is a path.
  return settings::ProviderKey{settings::ConfigFile{*config_path_}, std::move(*value)};
}

std::optional<settings::ProviderBaseUrl> EnvThenConfig::base_url(settings::ProviderKind provider) const {
  if (auto found = environment_.base_url(provider)) return found;
  auto value = stored(provider, StoredSetting::base_url);
  if (!value) return std::nullopt;
  return settings::ProviderBaseUrl{settings::ConfigFile{*config_path_},
                                   settings::strip_trailing_slashes(std::move(*value))};
}

std::optional<settings::ConfigFileStatus> EnvThenConfig::config_file() const {
  if (!config_path_) return std::nullopt;
  return settings::ConfigFileStatus{*config_path_, inspect_config(*config_path_)};
}

}  // namespace morvex::executor::executor
