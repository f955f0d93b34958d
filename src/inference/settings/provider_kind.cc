/*
 * Maps provider kinds to their names and constants, and parses a name back to its kind. The
 * enumerator's value is the index into both the name table and the constants table, so enum and
 * tables must keep one order. Parsing trims both ends with one white-space scanner, folds ASCII
 * letters and compares with the name table.
 */
#include "inference/settings/provider_kind.h"

#include "core/json/json_writer.h"
#include "inference/error/inference_error.h"

namespace morvex::inference::settings {

namespace {

struct ProviderConstants {
  std::string_view key_variable;
  std::string_view base_url_variable;
  std::string_view default_base_url;
};

// Indexed by ProviderKind; `local` has none of them.
constexpr std::array<ProviderConstants, 4> kConstants{{
    {},
    {"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "https://api.anthropic.com"},
    {"OPENAI_API_KEY", "OPENAI_BASE_URL", "https://api.openai.com/v1"},
    {"GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL", "https://generativelanguage.googleapis.com"},
}};

// Turns an empty table entry into no value, which is how the blank row for `local` reports none.
std::optional<std::string_view> present(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Unicode white space at either end, as UTF-8: the ASCII set, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
size_t leading_space(std::string_view text) {
  // Plain char may be signed, in which case a byte such as 0xC2 would be negative and match none
  // of the constants below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  const unsigned char c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (text.size() >= 2 && c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (text.size() >= 3) {
    const unsigned char b1 = byte(1), b2 = byte(2);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  }
  return 0;
}

// Tries the last one, two and three bytes and accepts a suffix only when one white-space character
// fills it exactly. For a text ending in C2 A0, length 1 sees a lone A0 and fails, then length 2
// matches. A suffix of space plus letter yields 1, not 2, and is passed over.
size_t trailing_space(std::string_view text) {
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length)
    if (leading_space(text.substr(text.size() - length)) == length) return length;
  return 0;
}

}  // namespace

std::string_view name(ProviderKind kind) { return kProviderKindNames[static_cast<size_t>(kind)]; }
std::string to_string(ProviderKind kind) { return std::string(name(kind)); }

// The result is a view into the caller's bytes, so it must not outlive them; text of white space
// alone comes back empty.
std::string_view trim_unicode_space(std::string_view text) {
  while (size_t n = leading_space(text)) text.remove_prefix(n);
  while (size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

Result<ProviderKind, error::InferenceError> parse_provider_kind(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  std::string folded(trimmed);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // For example, " OpenAI " trims and folds to "openai", found at index 2, which is
  // ProviderKind::openai.
  for (size_t i = 0; i < kProviderKindNames.size(); ++i)
    if (folded == kProviderKindNames[i]) return static_cast<ProviderKind>(i);
  std::string quoted;
  core::json::append_json_string(quoted, trimmed);
  return std::unexpected(error::InferenceError::invalid_model_spec(
      "unknown provider: " + quoted + " (expected: local, anthropic, openai, google)"));
}

std::optional<std::string_view> key_variable(ProviderKind kind) {
  return present(kConstants[static_cast<size_t>(kind)].key_variable);
}
std::optional<std::string_view> base_url_variable(ProviderKind kind) {
  return present(kConstants[static_cast<size_t>(kind)].base_url_variable);
}
std::optional<std::string_view> default_base_url(ProviderKind kind) {
  return present(kConstants[static_cast<size_t>(kind)].default_base_url);
}

}  // namespace morvex::inference::settings
