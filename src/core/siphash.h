// SipHash, the keyed 64-bit hash of Aumasson and Bernstein, with the number of
// compression and finalization rounds as parameters. The block cache places
// keys on shards with SipHash-1-3 under an all-zero key, so the placement is
// the same in every process; SipHash-2-4 is here because its published
// reference outputs pin down the shared round code.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace morvex::core {

// A streaming hasher: writing bytes in pieces gives the same hash as writing
// them at once. Not shared between threads; each hash uses its own value.
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  SipHasher(uint64_t key0, uint64_t key1)
      : v0_(key0 ^ 0x736f6d6570736575ULL),
        v1_(key1 ^ 0x646f72616e646f6dULL),
        v2_(key0 ^ 0x6c7967656e657261ULL),
        v3_(key1 ^ 0x7465646279746573ULL) {}

  // Whole 8-byte words go straight to the compression; only the unaligned
  // head and tail pass through the byte-wise buffer (a cache lookup hashes
  // every key, so the word path matters).
  void write(std::span<const uint8_t> bytes) {
    length_ += bytes.size();
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (tail_len_ != 0 && left != 0) {
      push_byte(*p++);
      --left;
    }
    for (; left >= 8; p += 8, left -= 8) compress(load_le64(p));
    for (; left != 0; --left) push_byte(*p++);
  }

  void write_u64_le(uint64_t value) { write_le(value, 8); }
  void write_u32_le(uint32_t value) { write_le(value, 4); }

  // The hash of everything written; the hasher itself is left unchanged.
  uint64_t finish() const {
    SipHasher state = *this;
    const uint64_t last = state.tail_ | (static_cast<uint64_t>(state.length_ & 0xff) << 56);
    state.compress(last);
    state.v2_ ^= 0xff;
    for (int i = 0; i < FinalizationRounds; ++i) state.round();
    return state.v0_ ^ state.v1_ ^ state.v2_ ^ state.v3_;
  }

 private:
  void write_le(uint64_t value, int width) {
    if (width == 8 && tail_len_ == 0) {
      length_ += 8;
      compress(value);
      return;
    }
    uint8_t bytes[8];
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    write(std::span<const uint8_t>(bytes, static_cast<size_t>(width)));
  }

  void push_byte(uint8_t b) {
    tail_ |= static_cast<uint64_t>(b) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }

  static uint64_t load_le64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
  }

  static constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  int tail_len_ = 0;
  uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace morvex::core
