// A digest always renders as a valid hash text, so the parse cannot fail.
#include "hub/protocol/blake3_hasher.h"

#include "core/hex.h"

namespace morvex::hub::protocol {

Hash Blake3Hasher::finalize() const {
  const core::Blake3Digest digest = state_.finalize();
  auto hash = Hash::parse(std::string(Hash::kPrefix) + core::hex_bytes(digest));
  MORVEX_CHECK(hash.has_value(), "a blake3 digest renders as a valid hash");
  return *std::move(hash);
}

Hash hash_bytes(std::span<const uint8_t> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

Hash hash_bytes(std::string_view text) {
  Blake3Hasher hasher;
  hasher.update(text);
  return hasher.finalize();
}

}  // namespace morvex::hub::protocol
