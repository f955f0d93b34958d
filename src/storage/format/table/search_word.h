// The search word of a key: its eight bytes from an offset read as one
// big-endian number, zeros past the key's end, so that words order as the
// bytes they hold. Block seeks and key prefix searches bisect such words and
// compare whole keys only where words tie; every cached block entry and every
// seek takes one, so the common case (eight bytes present) is one load.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace morvex::storage::format::table {

inline uint64_t search_word(std::span<const uint8_t> key, size_t at) {
  uint64_t word = 0;
  // Bytes copied to the word's lowest addresses become its high end once read
  // big-endian; the rest stays zero.
  if (at < key.size() && key.size() - at >= 8) {
    std::memcpy(&word, key.data() + at, 8);
  } else if (at < key.size()) {
    std::memcpy(&word, key.data() + at, key.size() - at);
  }
  if constexpr (std::endian::native == std::endian::little) word = std::byteswap(word);
  return word;
}

// How many leading bytes `a` and `b` share, at most `limit`: the prefix a run
// of keys' words stand after, taken from its first and last keys. Eight bytes
// a step, as the keys of a block share a few dozen.
inline size_t shared_key_prefix_len(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t limit) {
  const size_t n = std::min({a.size(), b.size(), limit});
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
      } else {
        return i + static_cast<size_t>(std::countl_zero(x ^ y)) / 8;
      }
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace morvex::storage::format::table
