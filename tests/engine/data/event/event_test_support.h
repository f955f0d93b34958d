// Independent recomputation of event hashes for the event tests: the framing
// laid out byte by byte here and digested with OpenSSL directly, so a fault
// in the service's own framing or digest cannot hide behind itself.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::engine::data::event::testing {

inline std::array<uint8_t, 32> sha256(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// `payload_text` is the compact JSON text, keys sorted.
inline std::string framed_event(uint64_t sequence, std::string_view type, uint64_t timestamp,
                                std::string_view payload_text, const std::array<uint8_t, 32>& previous) {
  std::string out;
  auto le = [&out](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  le(sequence, 8);
  le(type.size(), 4);
  out.append(type);
  le(timestamp, 8);
  le(payload_text.size(), 4);
  out.append(payload_text);
  out.append(reinterpret_cast<const char*>(previous.data()), previous.size());
  return out;
}

inline std::string hex(const std::array<uint8_t, 32>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace morvex::engine::data::event::testing
