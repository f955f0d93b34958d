#include "storage/format/crc32.h"

#include <zlib.h>

namespace morvex::storage::format {

uint32_t crc32_extend(uint32_t crc, std::span<const uint8_t> bytes) {
  // zlib takes uInt lengths; feed very large buffers in pieces.
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  uLong c = crc;
  while (left > 0) {
    uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    c = ::crc32(c, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(c);
}

uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_extend(0, bytes); }

}  // namespace morvex::storage::format
