// The one spelling of a byte that is not UTF-8 in text the system emits.
#include "core/utf8_escape.h"

#include <cstdint>

#include "core/json/quick_text_reader.h"
#include "core/utf8_scan.h"

namespace morvex::core {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The first byte at or after `from` that is not part of a well-formed
// character: no ASCII byte needs escaping here.
size_t first_ill_formed(std::string_view text, size_t from) {
  return first_flagged_byte(
      text, from, [](uint64_t) { return false; }, [](unsigned char) { return false; });
}

}  // namespace

size_t utf8_sequence_size(const char* at, const char* end) {
  if (static_cast<unsigned char>(*at) < 0x80) return 1;
  return json::quick::quick_utf8_sequence_size(at, end);
}

void append_utf8_escaped(std::string& out, std::string_view text) {
  size_t run = 0;
  for (size_t i = first_ill_formed(text, 0); i < text.size(); i = first_ill_formed(text, i + 1)) {
    out.append(text, run, i - run);
    const auto byte = static_cast<unsigned char>(text[i]);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

std::string utf8_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_utf8_escaped(out, text);
  return out;
}

bool is_well_formed_utf8(std::string_view text) { return first_ill_formed(text, 0) == text.size(); }

}  // namespace morvex::core
