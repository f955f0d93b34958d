// Raw internal-key byte helpers shared by the table file codecs: the table
// order (unsigned bytes, a proper prefix first) and the version suffix.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>

#include "storage/format/byte_codec.h"

namespace morvex::storage::format::table {

inline constexpr uint64_t kMaxInternalKeyLen = 65536;

// Forced inline: block seeks and order checks call it once per entry, where
// the call and the generic byte loop cost more than the compare itself.
[[gnu::always_inline]] inline std::strong_ordering compare_key_bytes(ByteSpan a, ByteSpan b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.size() <=> b.size();
}

// The commit version of an internal key: its last 8 bytes read big-endian and
// complemented. The key must be at least 8 bytes long.
inline uint64_t internal_key_version(ByteSpan key) {
  uint64_t v;
  std::memcpy(&v, key.data() + key.size() - 8, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return ~v;
}

}  // namespace morvex::storage::format::table
