// Where the inference runtime finds each cloud provider's API key and base
// URL: the process environment first, then the user's global configuration
// file (`[providers.<name>]` with `api_key` and `base_url`); the project file
// is never consulted for these. Nothing is cached: every question reads the
// environment and, when needed, the file again. An unreadable or malformed
// file only hides its settings (one warning per lookup that reaches it).
//
// API:
//   ProviderKind, SettingSource, ProviderKey, ProviderBaseUrl, ConfigFileStatus
//   ProviderSettings                      the runtime's view of the settings
//   EnvProviderSettings                   environment only
//   EnvThenConfig(config_path)            environment, then the global file
//   EnvThenConfig::from_process()         with global_config_path()
//
// Immutable after creation; any thread may ask.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "executor/executor/user_config.h"

namespace morvex::executor::executor {

enum class ProviderKind : uint8_t { local, anthropic, openai, google };

struct EnvironmentVariable {
  std::string name;
  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};
struct ConfigFile {
  std::filesystem::path path;
  friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
};
using SettingSource = std::variant<EnvironmentVariable, ConfigFile>;

struct ProviderKey {
  std::string value;
  SettingSource source;
  friend bool operator==(const ProviderKey&, const ProviderKey&) = default;
};
struct ProviderBaseUrl {
  std::string value;
  SettingSource source;
  friend bool operator==(const ProviderBaseUrl&, const ProviderBaseUrl&) = default;
};
struct ConfigFileStatus {
  std::filesystem::path path;
  ConfigFileState state = ConfigFileState::absent;
  friend bool operator==(const ConfigFileStatus&, const ConfigFileStatus&) = default;
};

class ProviderSettings {
 public:
  virtual ~ProviderSettings() = default;
  virtual std::optional<ProviderKey> key(ProviderKind provider) const = 0;
  virtual std::optional<ConfigFileStatus> config_file() const = 0;
  virtual std::optional<ProviderBaseUrl> base_url(ProviderKind provider) const = 0;
};

// Keys from ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY; base URLs from
// ANTHROPIC_BASE_URL, OPENAI_BASE_URL, GOOGLE_GEMINI_BASE_URL. An empty value
// counts as unset.
class EnvProviderSettings final : public ProviderSettings {
 public:
  std::optional<ProviderKey> key(ProviderKind provider) const override;
  std::optional<ConfigFileStatus> config_file() const override { return std::nullopt; }
  std::optional<ProviderBaseUrl> base_url(ProviderKind provider) const override;
};

enum class StoredSetting : uint8_t { api_key, base_url };

class EnvThenConfig final : public ProviderSettings {
 public:
  explicit EnvThenConfig(std::optional<std::filesystem::path> config_path) : config_path_(std::move(config_path)) {}
  static EnvThenConfig from_process() { return EnvThenConfig(global_config_path()); }

  std::optional<ProviderKey> key(ProviderKind provider) const override;
  std::optional<ConfigFileStatus> config_file() const override;
  // A stored value loses every trailing "/".
  std::optional<ProviderBaseUrl> base_url(ProviderKind provider) const override;

  // The file's value with the file as its source; none for `local`, without
  // a file path, for an empty value, or when the file cannot be read.
  std::optional<std::pair<std::filesystem::path, std::string>> stored(ProviderKind provider,
                                                                      StoredSetting setting) const;

 private:
  std::optional<std::filesystem::path> config_path_;
  EnvProviderSettings environment_;
};

// The value a file read gives: a non-empty string, else none; a failed read
// logs the warning and gives none.
std::optional<std::string> setting_from_config(const std::filesystem::path& path,
                                               const Result<std::optional<std::string>, std::string>& outcome);

}  // namespace morvex::executor::executor
