// The standard 64-bit FNV-1a hash, for checksums that stored formats fix
// (the offset basis and prime are part of those formats).
#pragma once

#include <cstdint>
#include <string_view>

namespace morvex::core {

inline constexpr uint64_t kFnv1a64OffsetBasis = 14695981039346656037ULL;
inline constexpr uint64_t kFnv1a64Prime = 1099511628211ULL;

constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (const char byte : bytes) {
    hash ^= static_cast<uint8_t>(byte);
    hash *= kFnv1a64Prime;
  }
  return hash;
}

}  // namespace morvex::core
