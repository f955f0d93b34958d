// Where the dataset hub is: the base URL every hub command talks to, decided
// from up to four layers in a fixed precedence (the caller's value,
// MORVEX_HUB_URL, the nearest project `.morvex/config.toml`, the global
// `morvex/config.toml`) before the built-in default. The first layer that
// applies decides and its error ends the resolution: a broken project file is
// reported, never silently skipped for the global one. Runs on the caller's
// thread, reads files and the environment, writes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/url.h"

namespace morvex::hub {

// The built-in hub, used when no layer names one.
inline constexpr std::string_view kDefaultHubUrl = "https://hub.morvex.dev/";

// What was being read (`origin`: "--hub", "MORVEX_HUB_URL" or a file's path)
// and what is wrong with it; displayed "origin: message".
struct HubUrlError {
  std::string origin;
  std::string message;
  bool operator==(const HubUrlError&) const = default;
};
std::string to_string(const HubUrlError& error);

enum class HubUrlSourceKind { flag, environment, project_file, global_file, built_in_default };
std::string_view name(HubUrlSourceKind kind);

// The layer that gave the URL; the two file layers carry the file's path.
struct HubUrlSource {
  HubUrlSourceKind kind = HubUrlSourceKind::built_in_default;
  std::optional<std::filesystem::path> path;
  bool operator==(const HubUrlSource&) const = default;
};

struct ResolvedHubUrl {
  core::Url url;
  HubUrlSource source;
};

// Everything the resolution reads from the process, gathered once and not
// validated, so that tests can hand in their own.
struct HubUrlInputs {
  std::optional<std::string> flag;
  // MORVEX_HUB_URL; absent when unset or not valid UTF-8.
  std::optional<std::string> env;
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> global_config;

  static HubUrlInputs from_process(std::optional<std::string> flag);
};

Result<ResolvedHubUrl, HubUrlError> resolve_hub_url(const HubUrlInputs& inputs);

// `text` parsed as an absolute URL of any scheme; a failure is
// (label, "not a valid URL: <parser text>").
Result<ResolvedHubUrl, HubUrlError> parse_layer(std::string_view text, HubUrlSource source, std::string_view label);

// `[hub].url` of one configuration file; none when the file has no such key.
Result<std::optional<core::Url>, HubUrlError> read_config_hub_url(const std::filesystem::path& path);

// The message for a TOML document that failed to parse: with the fault's line
// and column (both from 1, the column in characters) when the reader gave a
// position, else the reader's message alone.
std::string malformed_toml_detail(std::string_view message, std::optional<std::pair<uint64_t, uint64_t>> line_column);

// `[providers.<provider>].<key>` of a configuration file (the global file's
// provider settings); none when the path is no regular file or a level is
// missing or no table. A file that cannot be read or parsed fails as
// `read_config_hub_url` does; a value that is no string fails with
// "[providers.<provider>].<key> is not a string".
Result<std::optional<std::string>, HubUrlError> read_provider_setting(const std::filesystem::path& path,
                                                                      std::string_view provider, std::string_view key);
// $XDG_CONFIG_HOME when absolute, else $HOME/.config, joined with
// morvex/config.toml; none without either.
std::optional<std::filesystem::path> global_config_path();

// True when every code point of `text` is Unicode white space; false for
// text that is not UTF-8.
bool is_unicode_whitespace_only(std::string_view text);

}  // namespace morvex::hub
