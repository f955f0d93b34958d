/*
 * Looks up API keys and base-URL overrides in the process environment and labels each with the
 * variable it came from. A lookup takes the variable name from the provider kind's constants,
 * reads and checks the value, then wraps it with its source; no name or no usable value gives an
 * empty result. The source labels also feed the base-URL report and the debug text of a key, where
 * the redaction text stands in for the value.
 */
#include "inference/settings/provider_settings.h"

#include <ostream>

#include "inference/error/redact_secrets.h"
#include "inference/settings/utf8_text.h"

namespace morvex::inference::settings {

namespace {

// provider_key_info hands out pointers into this table, which stay valid because it has static
// storage. The variable names also stand in the constants EnvProviderSettings looks up, so both
// copies must change together.
constexpr std::array<ProviderKeyInfo, 3> kKeyInfo{{
    {"openai", "OPENAI_API_KEY", "OPENAI_BASE_URL", "https://platform.openai.com/api-keys"},
    {"anthropic", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "https://console.anthropic.com/settings/keys"},
    {"google", "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL", "https://aistudio.google.com/app/apikey"},
}};

constexpr std::array<std::string_view, 4> kConfigFileStateNames{"absent", "readable", "unreadable", "malformed"};

// A set, non-empty, valid UTF-8 variable; anything else counts as unset.
std::optional<std::string> environment(std::optional<std::string_view> variable) {
  if (!variable) return std::nullopt;
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary.
  const char* value = std::getenv(std::string(*variable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied at once, as a later change to the environment may invalidate the pointer.
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

std::string label(const SettingSource& source) {
  if (const auto* variable = std::get_if<EnvVar>(&source)) return variable->name;
  if (const auto* file = std::get_if<ConfigFile>(&source)) return lossy_utf8(file->path.native());
  return "application";
}

std::string to_string(const ProviderKey&) { return std::string(error::kRedacted); }

std::string debug_string(const ProviderKey& key) {
  return "ProviderKey { source: " + label(key.source) + ", value: " + std::string(error::kRedacted) + " }";
}

std::ostream& operator<<(std::ostream& out, const ProviderKey& key) { return out << debug_string(key); }

std::string_view name(ConfigFileState state) { return kConfigFileStateNames[static_cast<size_t>(state)]; }

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<ProviderKey> EnvProviderSettings::key(ProviderKind provider) const {
  const auto variable = key_variable(provider);
  auto value = environment(variable);
  // A value implies that a variable name was present, so the dereference below is valid.
  if (!value) return std::nullopt;
  return ProviderKey{EnvVar{std::string(*variable)}, std::move(*value)};
}

std::optional<ProviderBaseUrl> EnvProviderSettings::base_url(ProviderKind provider) const {
  const auto variable = base_url_variable(provider);
  auto value = environment(variable);
  if (!value) return std::nullopt;
  return ProviderBaseUrl{EnvVar{std::string(*variable)}, strip_trailing_slashes(std::move(*value))};
}

const ProviderKeyInfo* provider_key_info(std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  for (const ProviderKeyInfo& info : kKeyInfo)
    if (equal_folded(trimmed, info.provider)) return &info;
  return nullptr;
}

ReportedBaseUrl reported_base_url(std::optional<std::string_view> default_url, const ProviderBaseUrl* override_url) {
  // The default is tested first, so a provider without one reports nothing even when an override
  // is passed.
  if (!default_url) return {};
  if (override_url != nullptr) return {override_url->value, label(override_url->source)};
  return {std::string(*default_url), std::nullopt};
}

}  // namespace morvex::inference::settings
