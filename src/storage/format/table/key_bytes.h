// Raw internal-key byte helpers shared by the table file codecs: the table
// order (unsigned bytes, a proper prefix first) and the version suffix.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>

#include "storage/format/byte_codec.h"

namespace morvex::storage::format::table {

inline constexpr uint64_t kMaxInternalKeyLen = 65536;

inline std::strong_ordering compare_key_bytes(ByteSpan a, ByteSpan b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// The commit version of an internal key: its last 8 bytes read big-endian and
// complemented. The key must be at least 8 bytes long.
inline uint64_t internal_key_version(ByteSpan key) {
  uint64_t v = 0;
  for (size_t i = key.size() - 8; i < key.size(); ++i) v = (v << 8) | key[i];
  return ~v;
}

}  // namespace morvex::storage::format::table
