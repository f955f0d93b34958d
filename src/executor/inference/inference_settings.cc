/*
 * Answers each provider question from the environment and falls back to the configuration file.
 * `key` and `base_url` both go through `stored`, which reads one entry and lets
 * `setting_from_config` reduce the outcome to a value or none.
 */
#include "executor/inference/inference_settings.h"

#include "executor/error/error_log.h"

namespace morvex::executor::executor {


std::optional<std::string> setting_from_config(const std::filesystem::path& path,
                                               const Result<std::optional<std::string>, std::string>& outcome) {
  if (!outcome) {
    error::log_event({error::LogLevel::Warn, "morvex_executor::inference_settings",
                      "the user config file could not be read; settings stored in it are unavailable",
                      {{"path", path.string()}, {"reason", outcome.error()}}});
    return std::nullopt;
  }
  // Two cases count as not set: no entry (the inner optional is empty) and an entry holding an
  // empty string. Neither logs a warning.
  if (!*outcome || (*outcome)->empty()) return std::nullopt;
  return **outcome;
}

std::optional<std::string> EnvThenConfig::stored(inference::settings::ProviderKind provider, StoredSetting setting) const {
  // Checked before the path is dereferenced below; for `local` the file is not read at all.
  if (provider == inference::settings::ProviderKind::local || !config_path_) return std::nullopt;
  auto outcome = read_provider_setting(*config_path_, inference::settings::name(provider),
                                       setting == StoredSetting::api_key ? "api_key" : "base_url");
  return setting_from_config(*config_path_, outcome);
}

std::optional<inference::settings::ProviderKey> EnvThenConfig::key(inference::settings::ProviderKind provider) const {
  // A hit in the environment returns before the file is touched, so a broken file causes no
  // warning here.
  if (auto found = environment_.key(provider)) return found;
  auto value = stored(provider, StoredSetting::api_key);
  if (!value) return std::nullopt;
  // A value from `stored` implies that `config_path_` is set, so the dereference holds. The path
  // travels with the key as its source.
  return inference::settings::ProviderKey{inference::settings::ConfigFile{*config_path_}, std::move(*value)};
}

std::optional<inference::settings::ProviderBaseUrl> EnvThenConfig::base_url(inference::settings::ProviderKind provider) const {
  if (auto found = environment_.base_url(provider)) return found;
  auto value = stored(provider, StoredSetting::base_url);
  if (!value) return std::nullopt;
  return inference::settings::ProviderBaseUrl{inference::settings::ConfigFile{*config_path_},
                                   inference::settings::strip_trailing_slashes(std::move(*value))};
}

// Inspects the file anew on each call; without a path there is no status at all, which differs
// from a path whose file is absent.
std::optional<inference::settings::ConfigFileStatus> EnvThenConfig::config_file() const {
  if (!config_path_) return std::nullopt;
  return inference::settings::ConfigFileStatus{*config_path_, inspect_config(*config_path_)};
}

}  // namespace morvex::executor::executor
