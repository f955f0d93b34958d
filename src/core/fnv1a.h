// The standard 64-bit FNV-1a hash, for checksums that stored formats fix
// (the offset basis and prime are part of those formats).
#pragma once

#include <cstdint>
#include <string_view>

namespace morvex::core {

constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char byte : bytes) {
    hash ^= static_cast<uint8_t>(byte);
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace morvex::core
