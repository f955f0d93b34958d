/*
 * Splits UTF-8 text into code points and, on top of that, lowercases strings and tests path key
 * characters. ASCII is handled by plain comparisons, while other characters go through one shared
 * locale. If that locale cannot be created, non-ASCII characters are refused in keys and, apart
 * from U+0130, left unchanged by lowercasing.
 */
#include "engine/data/json/json_unicode.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace morvex::engine::data::json {

namespace {

// Created once on first use and kept for the life of the process; a failed creation is remembered
// as zero, which callers must test for.
locale_t utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Expects a valid code point and checks nothing. U+00E9 takes the second branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::vector<Utf8Char> split_utf8_chars(std::string_view text) {
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  std::vector<Utf8Char> chars;
  chars.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    auto lead = static_cast<unsigned char>(text[pos]);
    // Four marks a byte that cannot start a character.
    size_t extra = 4;
    char32_t code = 0;
    if (lead < 0x80) extra = 0, code = lead;
    else if ((lead & 0xE0) == 0xC0) extra = 1, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) extra = 2, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) extra = 3, code = lead & 0x07;
    bool ok = extra < 4 && pos + extra < text.size();
    for (size_t i = 1; ok && i <= extra; ++i) {
      auto next = static_cast<unsigned char>(text[pos + i]);
      ok = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past the Unicode range; C0 80 decodes to 0,
    // below the two-byte minimum of 0x80.
    if (ok && (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
    if (!ok) {
      // Consumes a single byte, so decoding resumes at the very next one.
      chars.push_back({kInvalidChar, text.substr(pos, 1)});
      ++pos;
    } else {
      chars.push_back({code, text.substr(pos, extra + 1)});
      pos += extra + 1;
    }
  }
  return chars;
}

bool is_path_key_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  if (c > 0x10FFFF || utf8_locale() == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), utf8_locale()) != 0;
}

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const Utf8Char& c : split_utf8_chars(text)) {
    if (c.code == kInvalidChar) {
      // Invalid bytes pass through unchanged.
      out.append(c.bytes);
    } else if (c.code < 0x80) {
      out += static_cast<char>(c.code >= 'A' && c.code <= 'Z' ? c.code + 32 : c.code);
    } else if (c.code == 0x130) {
      // Capital I with dot above is the one character whose full lowercase
      // mapping is two characters: i and a combining dot above.
      out += "i\xCC\x87";
    } else if (utf8_locale() == static_cast<locale_t>(0)) {
      out.append(c.bytes);
    } else {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.code), utf8_locale())));
    }
  }
  return out;
}

}  // namespace morvex::engine::data::json
