// The model providers the inference runtime knows: `local` (models run on
// this machine, which this system never does) and the three cloud providers.
// Each has one lower-case word as its text, its JSON string and its parsed
// name; the per-provider constants every settings lookup uses live here too.
//
// API:
//   ProviderKind, name(kind) / to_string(kind)    "local", "anthropic", "openai", "google"
//   parse_provider_kind(text)                     trimmed, ASCII case ignored; else
//                                                 InvalidModelSpec "unknown provider: ..."
//   kProviderKindNames                            for the JSON frame (UnitVariantKind)
//   key_variable / base_url_variable / default_base_url(kind)   none for `local`
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvex::inference::error {
class InferenceError;
}

namespace morvex::inference::settings {

enum class ProviderKind : uint8_t { local, anthropic, openai, google };

inline constexpr std::array<std::string_view, 4> kProviderKindNames{"local", "anthropic", "openai", "google"};

std::string_view name(ProviderKind kind);
std::string to_string(ProviderKind kind);

Result<ProviderKind, error::InferenceError> parse_provider_kind(std::string_view text);

// Unicode white space removed at both ends (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

std::optional<std::string_view> key_variable(ProviderKind kind);
std::optional<std::string_view> base_url_variable(ProviderKind kind);
std::optional<std::string_view> default_base_url(ProviderKind kind);

}  // namespace morvex::inference::settings
