#include "core/siphash.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace morvex::core {
namespace {

// The reference key 00 01 .. 0f as the two little-endian key words.
constexpr uint64_t kRefKey0 = 0x0706050403020100ULL;
constexpr uint64_t kRefKey1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

template <class Hasher>
uint64_t hash_of(const std::vector<uint8_t>& bytes, uint64_t k0, uint64_t k1) {
  Hasher hasher(k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

TEST(SipHashTest, SipHash24MatchesPublishedVectors) {
  // From the SipHash paper (message 00 .. 0e) and the reference vectors (empty message).
  EXPECT_EQ(hash_of<SipHasher24>(counting_bytes(15), kRefKey0, kRefKey1), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(hash_of<SipHasher24>(counting_bytes(0), kRefKey0, kRefKey1), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(hash_of<SipHasher24>(counting_bytes(8), kRefKey0, kRefKey1), 0x93f5f5799a932462ULL);
}

TEST(SipHashTest, SipHash13MatchesPublishedVectors) {
  // The first of the commonly published SipHash-1-3 vectors (reference key, empty message).
  EXPECT_EQ(hash_of<SipHasher13>(counting_bytes(0), kRefKey0, kRefKey1), 0xabac0158050fc4dcULL);
}

// Under the all-zero key used for cache shards. These outputs come from an
// independent SipHash-1-3 (a common interpreter's string hash with its
// randomisation seed fixed to zero); lengths cover partial and whole words.
TEST(SipHashTest, SipHash13ZeroKeyVectors) {
  const struct {
    size_t length;
    uint64_t hash;
  } cases[] = {
      {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
      {37, 0x422a9751192ff266ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_of<SipHasher13>(counting_bytes(c.length), 0, 0), c.hash) << c.length;
}

TEST(SipHashTest, PiecewiseWritesEqualOneWrite) {
  const std::vector<uint8_t> bytes = counting_bytes(37);
  const uint64_t whole = hash_of<SipHasher13>(bytes, 0, 0);
  for (size_t split = 0; split <= bytes.size(); ++split) {
    SipHasher13 hasher(0, 0);
    hasher.write(std::span<const uint8_t>(bytes).first(split));
    hasher.write(std::span<const uint8_t>(bytes).subspan(split));
    ASSERT_EQ(hasher.finish(), whole) << split;
  }
  SipHasher13 ints(0, 0);
  ints.write_u64_le(0x0706050403020100ULL);
  ints.write_u32_le(0x0b0a0908U);
  EXPECT_EQ(ints.finish(), hash_of<SipHasher13>(counting_bytes(12), 0, 0));
}

// The word-at-a-time path against byte-at-a-time writes, which only ever use
// the partial-word buffer: random contents, lengths and cut points.
TEST(SipHashTest, WordWritesMatchByteWrites) {
  std::mt19937_64 rng(0x51b4a5);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<uint8_t> bytes(rng() % 97);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    const uint64_t k0 = rng(), k1 = rng();
    SipHasher13 by_byte(k0, k1);
    const auto byte_wise = [&by_byte](std::span<const uint8_t> piece) {
      for (uint8_t b : piece) by_byte.write(std::span<const uint8_t>(&b, 1));
    };
    SipHasher13 pieces(k0, k1);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, rng() % 20);
      const auto piece = std::span<const uint8_t>(bytes).subspan(at, n);
      pieces.write(piece);
      byte_wise(piece);
      at += n;
      if (rng() % 4 == 0) {
        const uint64_t word = rng();
        pieces.write_u64_le(word);
        uint8_t le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(word >> (8 * i));
        byte_wise(le);
      }
    }
    ASSERT_EQ(pieces.finish(), by_byte.finish()) << trial;
  }
}

}  // namespace
}  // namespace morvex::core
