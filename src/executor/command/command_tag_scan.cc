#include "executor/command/command_tag_scan.h"

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/json_parser.h"

namespace morvex::executor::command {

namespace {

constexpr size_t kTagScanLost = std::string_view::npos;

size_t tag_scan_skip_space(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// `at` is on an opening quotation mark: past the closing one.
size_t tag_scan_string_end(std::string_view text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '"') return at + 1;
    if (text[at] == '\\') ++at;
  }
  return kTagScanLost;
}

// The first quotation mark or bracket at or after `at` (or the text's end):
// a container's numbers and separators are passed sixteen bytes a step
// where the vector unit is at hand.
size_t tag_scan_structure(std::string_view text, size_t at) {
  const char* const data = text.data();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  // '[' and ']' are 0x5B and 0x5D, '{' and '}' 0x7B and 0x7D: with bit 5
  // cleared, the four are 0x5B and 0x5D.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('[');
  const __m128i close = _mm_set1_epi8(']');
  while (text.size() - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i folded = _mm_andnot_si128(case_bit, bytes);
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote),
                                       _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks)); mask != 0)
      return at + static_cast<size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < text.size()) {
    const char c = data[at];
    if (c == '"' || c == '[' || c == ']' || c == '{' || c == '}') return at;
    ++at;
  }
  return at;
}

// Past the value that starts at `at`: a string, a container with whatever
// it holds, or a scalar up to the next separator.
size_t tag_scan_value_end(std::string_view text, size_t at) {
  if (at >= text.size()) return kTagScanLost;
  const char first = text[at];
  if (first == '"') return tag_scan_string_end(text, at);
  if (first != '{' && first != '[') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
           text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
      ++at;
    return at;
  }
  size_t depth = 0;
  while (at < text.size()) {
    at = tag_scan_structure(text, at);
    if (at == text.size()) break;
    switch (text[at]) {
      case '"':
        at = tag_scan_string_end(text, at);
        if (at == kTagScanLost) return at;
        continue;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        if (--depth == 0) return at + 1;
        break;
      default: break;
    }
    ++at;
  }
  return kTagScanLost;
}

// A string's decoded text, from its quoted form: as it stands when it holds
// no escape, else as the reader decodes it.
std::optional<std::string> tag_scan_text(std::string_view quoted) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto decoded = core::json::parse_content(quoted);
  if (!decoded || decoded->kind != core::json::JsonContent::Kind::string) return std::nullopt;
  return std::move(decoded->text);
}

}  // namespace

std::optional<std::string> scan_command_tag(std::string_view text) {
  size_t at = tag_scan_skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = tag_scan_skip_space(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const size_t key_end = tag_scan_string_end(text, at);
    if (key_end == kTagScanLost) return std::nullopt;
    const auto key = tag_scan_text(text.substr(at, key_end - at));
    if (!key) return std::nullopt;
    at = tag_scan_skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = tag_scan_skip_space(text, at + 1);
    if (*key == "type") {
      if (at >= text.size() || text[at] != '"') return std::nullopt;
      const size_t end = tag_scan_string_end(text, at);
      if (end == kTagScanLost) return std::nullopt;
      return tag_scan_text(text.substr(at, end - at));
    }
    at = tag_scan_value_end(text, at);
    if (at == kTagScanLost) return std::nullopt;
    at = tag_scan_skip_space(text, at);
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    at = tag_scan_skip_space(text, at + 1);
  }
  return std::nullopt;
}

}  // namespace morvex::executor::command
