#include "executor/inference/user_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "inference/settings/utf8_text.h"

// Header-only and without exceptions, so that a malformed file is a returned
// error and not a throw.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace morvex::executor::executor {

namespace fs = std::filesystem;

namespace {

// The file's text; an error when it cannot be read.
Result<std::string, std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  // The file is UTF-8 text or it is not read at all.
  if (!inference::settings::is_valid_utf8(text.view())) return std::unexpected(path.string() + " is not UTF-8 text");
  return text.str();
}

Result<toml::table, std::string> parse(const fs::path& path) {
  MORVEX_ASSIGN_OR_RETURN(auto text, read_text(path));
  toml::parse_result parsed = toml::parse(text, path.string());
  if (!parsed) return std::unexpected(std::string(parsed.error().description()));
  return std::move(parsed).table();
}

}  // namespace

ConfigFileState inspect_config(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return ConfigFileState::absent;
  auto text = read_text(path);
  if (!text || fs::is_directory(path, error)) return ConfigFileState::unreadable;
  return toml::parse(*text, path.string()) ? ConfigFileState::readable : ConfigFileState::malformed;
}

Result<std::optional<std::string>, std::string> read_provider_setting(const fs::path& path, std::string_view table,
                                                                      std::string_view setting) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(auto document, parse(path));
  auto node = document["providers"][table][setting];
  if (!node) return std::optional<std::string>();
  auto value = node.value<std::string>();
  if (!node.is_string() || !value)
    return std::unexpected("providers." + std::string(table) + "." + std::string(setting) + " is not a string");
  return std::optional<std::string>(std::move(*value));
}

}  // namespace morvex::executor::executor
