// The hub's hash-algorithm enumeration: one value, written "blake3". The
// manifest declares it for all its hashes and the info record advertises it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace morvex::hub::protocol {

enum class HashAlgorithm : uint8_t { blake3 };

inline constexpr std::array<std::string_view, 1> kHashAlgorithmNames = {"blake3"};

// (Not `name`: that is the namespace of the hub's branch names.)
inline std::string_view algorithm_name(HashAlgorithm algorithm) { return kHashAlgorithmNames[static_cast<size_t>(algorithm)]; }

}  // namespace morvex::hub::protocol
