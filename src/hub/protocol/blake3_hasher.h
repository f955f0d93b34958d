// Hashing bytes into a hub content address: the running BLAKE3 state of
// core/ with the `blake3:` text form on its way out. The hub client checks
// every fetched body against the hash that named it with these.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/blake3.h"
#include "hub/protocol/hash.h"

namespace morvex::hub::protocol {

// One thread at a time; more input may follow a finalize.
class Blake3Hasher {
 public:
  void update(std::span<const uint8_t> bytes) { state_.update(bytes); }
  void update(std::string_view text) { state_.update(text); }
  Hash finalize() const;

 private:
  core::Blake3 state_;
};

Hash hash_bytes(std::span<const uint8_t> bytes);
Hash hash_bytes(std::string_view text);

}  // namespace morvex::hub::protocol
