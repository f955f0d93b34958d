/*
 * Picks the hub's base URL from a snapshot of the process's settings, and reads single settings
 * out of TOML configuration files. HubUrlInputs::from_process takes the snapshot and
 * resolve_hub_url walks the layers over it, sending flag and environment text through parse_layer
 * and files through read_config_hub_url. Each file is read whole, checked as UTF-8 and then
 * parsed, a path that read_provider_setting shares. Throughout, an empty optional means "not set
 * here" and lets the search go on, while a HubUrlError ends it.
 */
#include "hub/hub_url_resolution.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// Header-only and without exceptions, so that a malformed file is a returned
// error and not a throw.
#define TOML_HEADER_ONLY 1
// Has to be defined before the include. With exceptions on, toml++ makes parse_result the table
// itself, and the tests for failure in read_toml_file would not compile.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

namespace morvex::hub {

namespace fs = std::filesystem;

std::string to_string(const HubUrlError& error) { return error.origin + ": " + error.message; }

std::string_view name(HubUrlSourceKind kind) {
  switch (kind) {
    case HubUrlSourceKind::flag:
      return "flag";
    case HubUrlSourceKind::environment:
      return "environment";
    case HubUrlSourceKind::project_file:
      return "project_file";
    case HubUrlSourceKind::global_file:
      return "global_file";
    case HubUrlSourceKind::built_in_default:
      return "built_in_default";
  }
  return "built_in_default";
}

namespace {

// One code point decoded from `text` at `at`, advancing it; none for a
// malformed, overlong or surrogate sequence.
std::optional<char32_t> next_config_code_point(std::string_view text, size_t& at) {
  // The lead byte is read without a bounds test, so callers keep `at` below text.size(). On
  // failure `at` stays where it was.
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    return std::nullopt;
  }
  // Refuses a sequence cut off by the end of the text before the loop reads past it.
  if (at + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives
    // 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by sequence length, with the first two slots as filler. C0 80 decodes to 0 with length
  // 2, which is below 0x80, so it is refused as overlong.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  at += length;
  return value;
}

bool is_config_utf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    if (!next_config_code_point(text, at)) return false;
  }
  return true;
}

// The range stops at 0x200A on purpose of the Unicode property: the zero width space U+200B is not
// white space, so a value holding it is not whitespace-only.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string config_os_error_text(int error) { return std::system_category().message(error) + " (os error " + std::to_string(error) + ")"; }

// The whole file as UTF-8 text; "unreadable: <why>" otherwise.
Result<std::string, HubUrlError> read_config_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(HubUrlError{path.string(), "unreadable: " + config_os_error_text(errno)});
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(HubUrlError{path.string(), "unreadable: " + config_os_error_text(error)});
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  // Checked on the whole text and not per read, since a multi-byte character can straddle two
  // 8192-byte chunks.
  if (!is_config_utf8(text))
    return std::unexpected(HubUrlError{path.string(), "unreadable: stream did not contain valid UTF-8"});
  return text;
}

Result<toml::table, HubUrlError> read_toml_file(const fs::path& path) {
  MORVEX_ASSIGN_OR_RETURN(auto text, read_config_text(path));
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    std::optional<std::pair<uint64_t, uint64_t>> position;
    const toml::source_position begin = error.source().begin;
    // Positions count from 1, so a zero in either field means there is no position to report.
    if (begin.line > 0 && begin.column > 0) position = std::pair<uint64_t, uint64_t>(begin.line, begin.column);
    return std::unexpected(HubUrlError{path.string(), malformed_toml_detail(error.description(), position)});
  }
  return std::move(parsed).table();
}

bool is_config_file(const fs::path& path) {
  std::error_code error;
  // The error_code overload does not throw for a path that cannot be examined; such a path counts
  // as no configuration file.
  return fs::is_regular_file(path, error);
}

bool has_git_entry(const fs::path& path) {
  std::error_code error;
  // Any kind of entry counts, not just a directory: in a linked worktree or a submodule `.git` is
  // a file.
  return fs::exists(fs::status(path, error)) && !error;
}

}  // namespace

// Empty text gives true, as the loop never runs, so resolve_hub_url rules out an empty value
// before asking.
bool is_unicode_whitespace_only(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto c = next_config_code_point(text, at);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

std::string malformed_toml_detail(std::string_view message, std::optional<std::pair<uint64_t, uint64_t>> line_column) {
  if (!line_column) return "malformed TOML: " + std::string(message);
  return "malformed TOML at line " + std::to_string(line_column->first) + ", column " +
         std::to_string(line_column->second) + ": " + std::string(message);
}

std::optional<fs::path> global_config_path() {
  std::optional<fs::path> base;
  // A relative or empty XDG_CONFIG_HOME is passed over and not an error: with the value `conf` and
  // HOME `/home/u` the result is /home/u/.config/morvex/config.toml. The file need not exist.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    base = fs::path(xdg);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".config";
  }
  if (!base) return std::nullopt;
  return *base / "morvex" / "config.toml";
}

HubUrlInputs HubUrlInputs::from_process(std::optional<std::string> flag) {
  HubUrlInputs inputs;
  inputs.flag = std::move(flag);
  if (const char* env = std::getenv("MORVEX_HUB_URL"); env != nullptr && is_config_utf8(env)) inputs.env = env;
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  // Without a current directory the field stays absent, and the resolution skips the project
  // layer.
  if (!error) inputs.cwd = std::move(cwd);
  inputs.global_config = global_config_path();
  return inputs;
}

Result<ResolvedHubUrl, HubUrlError> parse_layer(std::string_view text, HubUrlSource source, std::string_view label) {
  auto url = core::Url::parse(text);
  if (!url) return std::unexpected(HubUrlError{std::string(label), "not a valid URL: " + url.error().to_string()});
  return ResolvedHubUrl{std::move(*url), std::move(source)};
}

Result<std::optional<core::Url>, HubUrlError> read_config_hub_url(const fs::path& path) {
  MORVEX_ASSIGN_OR_RETURN(auto document, read_toml_file(path));
  // Null both when `hub` is missing and when it is not a table; either way the file counts as
  // naming no URL.
  const toml::table* hub = document["hub"].as_table();
  if (hub == nullptr) return std::optional<core::Url>();
  const toml::node* url = hub->get("url");
  if (url == nullptr) return std::optional<core::Url>();
  // A key that is present must be a string: `url = 5` is an error, whereas a missing key lets the
  // next layer decide.
  const auto* text = url->as_string();
  if (text == nullptr) return std::unexpected(HubUrlError{path.string(), "[hub].url is not a string"});
  auto parsed = core::Url::parse(text->get());
  if (!parsed)
    return std::unexpected(HubUrlError{path.string(), "[hub].url is not a valid URL: " + parsed.error().to_string()});
  return std::optional<core::Url>(std::move(*parsed));
}

Result<std::optional<std::string>, HubUrlError> read_provider_setting(const fs::path& path, std::string_view provider,
                                                                      std::string_view key) {
  if (!is_config_file(path)) return std::optional<std::string>();
  MORVEX_ASSIGN_OR_RETURN(auto document, read_toml_file(path));
  const toml::table* providers = document["providers"].as_table();
  // Each level is looked up only if the one above it was a table, so a gap anywhere ends as a null
  // value.
  const toml::table* table = providers == nullptr ? nullptr : (*providers)[provider].as_table();
  const toml::node* value = table == nullptr ? nullptr : table->get(key);
  if (value == nullptr) return std::optional<std::string>();
  const auto* text = value->as_string();
  if (text == nullptr)
    return std::unexpected(HubUrlError{
        path.string(), "[providers." + std::string(provider) + "]." + std::string(key) + " is not a string"});
  return std::optional<std::string>(text->get());
}

Result<ResolvedHubUrl, HubUrlError> resolve_hub_url(const HubUrlInputs& inputs) {
  // A flag decides even when it is empty, and its text goes straight to the parser. An empty
  // environment value, by contrast, counts as unset.
  if (inputs.flag) return parse_layer(*inputs.flag, HubUrlSource{HubUrlSourceKind::flag, {}}, "--hub");
  if (inputs.env && !inputs.env->empty()) {
    if (is_unicode_whitespace_only(*inputs.env))
      return std::unexpected(HubUrlError{"MORVEX_HUB_URL", "value is whitespace-only"});
    return parse_layer(*inputs.env, HubUrlSource{HubUrlSourceKind::environment, {}}, "MORVEX_HUB_URL");
  }
  if (inputs.cwd) {
    // The nearest project file decides, and a repository's root is the last
    // directory looked at: a checkout never picks up a file from above it.
    for (fs::path dir = *inputs.cwd;;) {
      const fs::path candidate = dir / ".morvex" / "config.toml";
      if (is_config_file(candidate)) {
        MORVEX_ASSIGN_OR_RETURN(auto url, read_config_hub_url(candidate));
        if (url) return ResolvedHubUrl{std::move(*url), HubUrlSource{HubUrlSourceKind::project_file, candidate}};
        // A project file without a URL still ends the climb; the search moves on to the global
        // file and not to a parent directory.
        break;
      }
      // Tested after the configuration file, so that the root's own file is seen. From /a/b/c with
      // the repository at /a/b, the directories tried are /a/b/c and /a/b, never /a.
      if (has_git_entry(dir / ".git")) break;
      fs::path parent = dir.parent_path();
      // The parent of `/` is `/` itself, and that of a single relative name is empty; without both
      // tests the loop might not end.
      if (parent.empty() || parent == dir) break;
      dir = std::move(parent);
    }
  }
  if (inputs.global_config && is_config_file(*inputs.global_config)) {
    MORVEX_ASSIGN_OR_RETURN(auto url, read_config_hub_url(*inputs.global_config));
    if (url) return ResolvedHubUrl{std::move(*url), HubUrlSource{HubUrlSourceKind::global_file, *inputs.global_config}};
  }
  auto url = core::Url::parse(kDefaultHubUrl);
  // The text is a constant of this program, so a failed parse is a programming error and not a
  // HubUrlError.
  MORVEX_CHECK(url.has_value(), "the built-in hub URL parses");
  return ResolvedHubUrl{std::move(*url), HubUrlSource{HubUrlSourceKind::built_in_default, {}}};
}

}  // namespace morvex::hub
