#include "engine/data/text_rules.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace morvex::engine::data {

namespace {

// Decodes one UTF-8 character at `pos`, advancing it; none for a malformed,
// overlong, surrogate or out-of-range sequence.
std::optional<char32_t> decode_one(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  uint8_t lead = byte(pos);
  size_t extra;
  char32_t value;
  char32_t minimum;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos <= extra) return std::nullopt;
  for (size_t i = 1; i <= extra; ++i) {
    uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += extra + 1;
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank_text(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    auto c = decode_one(text, pos);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  size_t first = text.size();
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    auto c = decode_one(text, pos);
    if (!c) pos = start + 1;
    if (c && is_white_space(*c)) continue;
    if (first == text.size()) first = start;
    end = pos;
  }
  return first < end ? text.substr(first, end - first) : std::string_view{};
}

bool has_control_character(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Names and ids are mostly ASCII: eight bytes without a high bit, none
    // below 0x20 and none 0x7F, are eight characters that pass, taken in one
    // step (a graph load checks two ids and a type per edge).
    while (text.size() - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHighs = 0x8080808080808080ULL;
      // A high bit in `below` or `del` marks a byte below 0x20 or equal to
      // 0x7F, read only where the byte's own high bit is clear.
      const uint64_t below = word - kOnes * 0x20;
      const uint64_t del = (word ^ (kOnes * 0x7F)) - kOnes;
      if (((below | del | word) & kHighs) != 0) break;
      pos += 8;
    }
    if (pos == text.size()) break;
    auto c = decode_one(text, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

bool is_valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Most text is ASCII: eight bytes without a high bit are eight valid
    // characters, taken in one step.
    while (text.size() - pos >= 8) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    if (pos == text.size()) break;
    if (!decode_one(text, pos)) return false;
  }
  return true;
}

}  // namespace morvex::engine::data
