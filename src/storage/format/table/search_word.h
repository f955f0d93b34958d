// The search word of a key: its eight bytes from an offset read as one
// big-endian number, zeros past the key's end, so that words order as the
// bytes they hold. Block seeks and key prefix searches bisect such words and
// compare whole keys only where words tie; every cached block entry and every
// seek takes one, so the common case (eight bytes present) is one load.
#pragma once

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

}  // namespace morvex::storage::format::table
