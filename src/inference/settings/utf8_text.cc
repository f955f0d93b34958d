/*
 * Walks bytes one UTF-8 sequence at a time: a shared scanner measures the sequence at a position,
 * the check stops at the first failure, and the display form substitutes a replacement character
 * and goes on.
 */
#include "inference/settings/utf8_text.h"

#include <cstddef>

namespace morvex::inference::settings {

namespace {

// Length of the valid sequence starting at `at`, 0 when none starts there.
// Overlong forms, surrogates and code points past U+10FFFF are invalid.
size_t valid_sequence(std::string_view bytes, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const size_t left = bytes.size() - at;
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Bounds for the second byte alone; some lead bytes narrow them. E0 requires A0 or more, so the
  // overlong E0 80 80 fails, and ED stops at 9F, which shuts out the surrogates from U+D800.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past the end on a cut-off sequence.
  if (left < length) return 0;
  if (b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = valid_sequence(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const size_t length = valid_sequence(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace morvex::inference::settings
