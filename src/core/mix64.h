// mix64: the SplitMix64 finaliser, spreading every input bit over the whole
// word. For in-process hashing only (hash tables, filters); nothing stored
// or sent depends on it.
#pragma once

#include <cstdint>

namespace morvex::core {

inline constexpr uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace morvex::core
