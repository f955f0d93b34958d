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

// The file's text; an error when it cannot be read (only its state is
// reported, never the text of the error).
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
  auto value = hub::read_provider_setting(path, table, setting);
  if (!value) return std::unexpected(std::move(value.error().message));
  return std::move(*value);
}

}  // namespace morvex::executor::executor
