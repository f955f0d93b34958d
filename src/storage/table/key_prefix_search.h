// KeyPrefixSearch: a compact search aid over a fixed, sorted run of keys (the
// rows of an in-memory table, the block end keys of a table's index). The keys
// of such a run share a prefix (branch, space, ...) that every comparison of a
// plain bisection walks again, and each key lives in its own heap buffer, so a
// bisection pays two cache misses and a byte compare per step. This holds the
// shared prefix once and, per key, the eight bytes after it as one big-endian
// word in a contiguous array: the bisection runs over the words and compares
// whole keys only among the few whose words are equal.
//
// Built once by its owner from the sorted keys; immutable afterwards and read
// from any number of threads.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/table/table_key.h"

namespace morvex::storage::table {

class KeyPrefixSearch {
 public:
  // Over `count` keys in ascending byte order, key `i` being `key_at(i)`.
  template <class KeyAt>
  static KeyPrefixSearch over(size_t count, KeyAt key_at) {
    KeyPrefixSearch out;
    if (count == 0) return out;
    // In a sorted run the first and last keys share exactly what all keys share.
    const KeySpan first = key_at(0);
    const KeySpan last = key_at(count - 1);
    const size_t limit = std::min(first.size(), last.size());
    size_t shared = 0;
    while (shared < limit && first[shared] == last[shared]) ++shared;
    out.prefix_.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shared));
    out.words_.reserve(count);
    for (size_t i = 0; i < count; ++i) out.words_.push_back(word_after(key_at(i), shared));
    return out;
  }

  size_t size() const { return words_.size(); }

  // The position of the first key not ordered before `key` under `before`
  // (`before(i)`: key `i` sorts before `key` as whole bytes), as a bisection with
  // `before` over all keys would find it.
  template <class Before>
  size_t lower_bound(KeySpan key, Before before) const {
    const size_t n = words_.size();
    const size_t shared = prefix_.size();
    const size_t common = std::min(shared, key.size());
    const int order = common == 0 ? 0 : std::memcmp(key.data(), prefix_.data(), common);
    if (order < 0) return 0;
    if (order > 0) return n;
    // A key that is a proper prefix of the shared prefix sorts before every key.
    if (key.size() < shared) return 0;
    // Zero-padded big-endian words order as the bytes they hold: unequal words
    // settle the order of their keys, equal ones need the whole keys.
    const uint64_t word = word_after(key, shared);
    const auto lo = std::lower_bound(words_.begin(), words_.end(), word);
    const auto hi = std::upper_bound(lo, words_.end(), word);
    size_t a = static_cast<size_t>(lo - words_.begin());
    size_t b = static_cast<size_t>(hi - words_.begin());
    while (a < b) {
      const size_t mid = a + (b - a) / 2;
      if (before(mid)) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    return a;
  }

 private:
  // Bytes [at, at + 8) of `key` as a big-endian word, zeros past its end.
  static uint64_t word_after(KeySpan key, size_t at) {
    if (at + 8 <= key.size()) {
      uint64_t raw;
      std::memcpy(&raw, key.data() + at, 8);
      if constexpr (std::endian::native == std::endian::little) raw = std::byteswap(raw);
      return raw;
    }
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i) word = (word << 8) | (at + i < key.size() ? key[at + i] : 0);
    return word;
  }

  std::vector<uint8_t> prefix_;
  std::vector<uint64_t> words_;
};

}  // namespace morvex::storage::table
