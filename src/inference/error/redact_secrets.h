// Removes anything that looks like a provider API key from a text before it
// is shown (error messages, logs, status). A key is recognised by its
// provider's prefix alone, anywhere in the text, letter case ignored; the
// run of ASCII letters, digits, "_" and "-" that starts with the prefix
// becomes "[REDACTED]", everything else is copied byte for byte.
//
// API:
//   redact_secrets(text)      an owned copy with each key run replaced
#pragma once

#include <string>
#include <string_view>

namespace morvex::inference::error {

inline constexpr std::string_view kRedacted = "[REDACTED]";

std::string redact_secrets(std::string_view text);

}  // namespace morvex::inference::error
