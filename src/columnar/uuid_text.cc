/*
 * Appends bytes as lower-case hex, high nibble first, a hyphen going in before the byte that opens
 * each later group.
 */
#include "columnar/uuid_text.h"

namespace morvex::columnar {

void append_uuid_text(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
}

}  // namespace morvex::columnar
