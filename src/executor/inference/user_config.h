// The user's global configuration file (`morvex/config.toml` under the user's
// configuration directory) as far as provider settings need it: where it is,
// what state it is in, and one string setting of a `[providers.<name>]`
// table. Reads the file on every call; nothing is cached. Never throws: the
// TOML parser runs in its non-throwing mode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "hub/hub_url_resolution.h"
#include "inference/settings/provider_settings.h"

namespace morvex::executor::executor {

using inference::settings::ConfigFileState;

// $XDG_CONFIG_HOME (when absolute), else $HOME/.config, joined with
// morvex/config.toml; none without either. The hub's URL resolution reads
// the same file.
using hub::global_config_path;

ConfigFileState inspect_config(const std::filesystem::path& path);

// The string value of `[providers.<table>].<setting>`, read by the hub
// module's configuration reading; none when the path is not a file or the
// key is missing. An unreadable, non-UTF-8 or malformed file, and an entry
// that is not a string, are errors whose text says why ("unreadable: ...",
// "malformed TOML at line L, column C: ...", "[providers.X].Y is not a
// string"); the file's path is not repeated in it.
Result<std::optional<std::string>, std::string> read_provider_setting(const std::filesystem::path& path,
                                                                      std::string_view table,
                                                                      std::string_view setting);

}  // namespace morvex::executor::executor
