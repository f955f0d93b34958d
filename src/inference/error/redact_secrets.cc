#include "inference/error/redact_secrets.h"

#include <array>
#include <cstddef>

namespace morvex::inference::error {

namespace {

// Anthropic's prefix in both spellings, OpenAI's secret-key prefix (which
// Anthropic's hyphen form also starts with) and Google's API key prefix,
// all lower case.
constexpr std::array<std::string_view, 4> kKeyPrefixes{"sk-ant", "sk_ant", "sk-", "aiza"};

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower_ascii(text[i]) != prefix[i]) return false;
  return true;
}

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Bytes from `at` that make up one whole character: the lead byte and the
// continuation bytes that follow it, so a broken sequence never swallows an
// ASCII byte that might start a key.
size_t char_length(std::string_view text, size_t at) {
  size_t length = 1;
  if (static_cast<unsigned char>(text[at]) < 0xC0) return length;
  while (at + length < text.size() && length < 4 && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    bool secret = false;
    for (std::string_view prefix : kKeyPrefixes) secret = secret || starts_with_folded(rest, prefix);
    if (secret) {
      out += kRedacted;
      while (at < text.size() && key_char(text[at])) ++at;
      continue;
    }
    const size_t length = char_length(text, at);
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace morvex::inference::error
