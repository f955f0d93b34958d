// Form serialisation byte by byte.
#include "core/form_urlencoded.h"

#include <string_view>

namespace morvex::core {
namespace {

void form_append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15; a negative char would index
    // before kHex.
    const auto b = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      // The byte 0xC3 becomes `%C3`, high half first.
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
}

}  // namespace

std::string serialize_form(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair written leaves at least its `=`, so even an empty key and value get a `&` after
    // them.
    if (!out.empty()) out += '&';
    form_append_encoded(out, key);
    out += '=';
    form_append_encoded(out, value);
  }
  return out;
}

}  // namespace morvex::core
