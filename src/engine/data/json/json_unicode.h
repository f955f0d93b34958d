// The character-level rules of the JSON document model: splitting text into
// characters with their bytes (path parsing keeps quoted keys byte for byte),
// which characters a bare path key may hold, and the lowercase form that tag
// and text index keys compare by. Letters, numbers and case beyond ASCII come
// from the C library's UTF-8 character tables, read without touching the
// process-wide locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex::engine::data::json {

// One character with the bytes it came from. A byte that does not start a
// well-formed UTF-8 sequence stands alone with code kInvalidChar.
struct Utf8Char {
  char32_t code;
  std::string_view bytes;
};
inline constexpr char32_t kInvalidChar = 0xFFFFFFFF;

std::vector<Utf8Char> split_utf8_chars(std::string_view text);

// ASCII letters and digits, "-", "_", and Unicode letters and digits.
bool is_path_key_char(char32_t c);

// The lowercase form of every character; malformed bytes are kept as they are.
std::string to_lowercase(std::string_view text);

}  // namespace morvex::engine::data::json
