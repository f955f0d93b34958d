// The executor's provider settings for its inference runtime: the process
// environment first, then the user's global configuration file
// (`[providers.<name>]` with `api_key` and `base_url`); the project file is
// never consulted for these. Nothing is cached: every question reads the
// environment and, when needed, the file again. A file that cannot be read or
// parsed, or an entry that is not a string, only hides its setting (one
// warning per lookup that reaches it).
//
// API:
//   EnvThenConfig(config_path)            environment, then the global file
//   EnvThenConfig::from_process()         with global_config_path()
//
// Immutable after creation; any thread may ask.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "executor/inference/user_config.h"
#include "inference/settings/provider_settings.h"

namespace morvex::executor::executor {

enum class StoredSetting : uint8_t { api_key, base_url };

class EnvThenConfig final : public inference::settings::ProviderSettings {
 public:
  explicit EnvThenConfig(std::optional<std::filesystem::path> config_path) : config_path_(std::move(config_path)) {}
  static EnvThenConfig from_process() { return EnvThenConfig(global_config_path()); }

  std::optional<inference::settings::ProviderKey> key(inference::settings::ProviderKind provider) const override;
  std::optional<inference::settings::ConfigFileStatus> config_file() const override;
  // A stored value loses every trailing "/".
  std::optional<inference::settings::ProviderBaseUrl> base_url(
      inference::settings::ProviderKind provider) const override;

  // The file's value; none for `local`, without a file path, for an empty
  // value, or when the file or entry cannot be read (warned).
  std::optional<std::string> stored(inference::settings::ProviderKind provider, StoredSetting setting) const;

 private:
  std::optional<std::filesystem::path> config_path_;
  inference::settings::EnvProviderSettings environment_;
};

// The value a file read gives: a non-empty string, else none; a failed read
// logs the warning and gives none.
std::optional<std::string> setting_from_config(const std::filesystem::path& path,
                                               const Result<std::optional<std::string>, std::string>& outcome);

}  // namespace morvex::executor::executor
