// Where a cloud provider's API key and base-URL override come from, and the
// interface through which the runtime asks for them. Every answer carries its
// source so that reports can name the variable or file without showing a key;
// a setting that cannot be had is simply absent, never an error.
//
// API:
//   SettingSource = EnvVar{name} | ConfigFile{path} | Application;  label(source)
//   ProviderKey{source, value}       renders as "[REDACTED]" everywhere (to_string,
//                                    debug_string, operator<<): the value never prints
//   ProviderBaseUrl{source, value}   value without a trailing "/" (may be empty)
//   ConfigFileState, ConfigFileStatus{path, state}
//   ProviderSettings                 key(p), config_file(), base_url(p)
//   EnvProviderSettings              the process environment only
//   ProviderKeyInfo, provider_key_info(name)     the three cloud rows
//   reported_base_url(default_url, override)     {base_url, base_url_source}
//   strip_trailing_slashes(text)
// Implementations hold no mutable state; any thread may ask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "inference/settings/provider_kind.h"

namespace morvex::inference::settings {

struct EnvVar {
  std::string name;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};
struct ConfigFile {
  std::filesystem::path path;
  friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
};
struct Application {
  friend bool operator==(const Application&, const Application&) = default;
};
using SettingSource = std::variant<EnvVar, ConfigFile, Application>;

// The variable name, the file path for display (invalid UTF-8 as U+FFFD) or "application".
std::string label(const SettingSource& source);

struct ProviderKey {
  SettingSource source;
  std::string value;  // never empty, exactly as found (no trimming)
  friend bool operator==(const ProviderKey&, const ProviderKey&) = default;
};
std::string to_string(const ProviderKey& key);     // "[REDACTED]"
std::string debug_string(const ProviderKey& key);  // source label and "[REDACTED]"
std::ostream& operator<<(std::ostream& out, const ProviderKey& key);

struct ProviderBaseUrl {
  SettingSource source;
  std::string value;
  friend bool operator==(const ProviderBaseUrl&, const ProviderBaseUrl&) = default;
};

enum class ConfigFileState : uint8_t { absent, readable, unreadable, malformed };
std::string_view name(ConfigFileState state);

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

// Keys from the provider's key variable, overrides from its base-URL
// variable; unset, empty and non-UTF-8 values are absent. A key keeps its
// white space; an override loses every trailing "/" (after the emptiness
// test, so "/" is an empty override). Reads no file.
class EnvProviderSettings final : public ProviderSettings {
 public:
  std::optional<ProviderKey> key(ProviderKind provider) const override;
  std::optional<ConfigFileStatus> config_file() const override { return std::nullopt; }
  std::optional<ProviderBaseUrl> base_url(ProviderKind provider) const override;
};

struct ProviderKeyInfo {
  std::string_view provider;
  std::string_view key_env_var;
  std::string_view base_url_env_var;
  std::string_view key_page;
};

// Trimmed, ASCII case ignored: "openai", "google", "anthropic"; none else ("local" included).
const ProviderKeyInfo* provider_key_info(std::string_view name);

struct ReportedBaseUrl {
  std::optional<std::string> base_url;
  std::optional<std::string> base_url_source;
  friend bool operator==(const ReportedBaseUrl&, const ReportedBaseUrl&) = default;
};
// No default (local): nothing; an override: its value and source label;
// otherwise the default without a source.
ReportedBaseUrl reported_base_url(std::optional<std::string_view> default_url, const ProviderBaseUrl* override_url);

std::string strip_trailing_slashes(std::string text);

}  // namespace morvex::inference::settings
