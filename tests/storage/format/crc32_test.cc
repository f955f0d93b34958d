// The checksum's table and folding paths against zlib's crc32 (what every
// stored checksum was computed with) and against the one-byte-at-a-time
// definition, over seeded random bytes.
#include "storage/format/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace morvex::storage::format {
namespace {

uint32_t zlib_crc32(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(Crc32PathsTest, MatchZlibOnRandomBytesAtEveryLengthAndAlignment) {
  std::mt19937_64 rng(20261217);
  std::vector<uint8_t> bytes(9000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  // Every length around the 8-, 16- and 64-byte steps of the fast paths, then a spread of long ones.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511, 512, 513, 1023, 4095, 4096, 4097, 8191}) lengths.push_back(n);
  for (int i = 0; i < 40; ++i) lengths.push_back(rng() % 8900);
  for (const size_t length : lengths) {
    for (const size_t offset : {0, 1, 7, 13}) {
      const std::span<const uint8_t> span(bytes.data() + offset, length);
      const uint32_t start = (length % 3 == 0) ? 0 : static_cast<uint32_t>(rng());
      const uint32_t expected = zlib_crc32(start, span);
      ASSERT_EQ(crc32_extend(start, span), expected) << "length " << length << " offset " << offset;
      ASSERT_EQ(crc32_extend_bytewise(start, span), expected) << "length " << length << " offset " << offset;
      if (start == 0) { ASSERT_EQ(crc32(span), expected); }
    }
  }
}

// Each path the CPU offers, not only the widest crc32_extend takes: every
// length across the 16-, 64- and 256-byte steps of the folds, then a spread up
// to past the largest block, at odd alignments and running registers.
TEST(Crc32PathsTest, EveryAvailablePathMatchesZlibAtEveryLengthAndAlignment) {
  std::mt19937_64 rng(20261219);
  std::vector<uint8_t> bytes(70100);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {16383, 16384, 16385, 16397, 65535, 65536, 65537, 70000}) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 70001);
  for (const Crc32Path path : {Crc32Path::Sliced, Crc32Path::Folded128, Crc32Path::Folded512}) {
    if (!crc32_path_available(path)) continue;
    for (const size_t length : lengths) {
      for (const size_t offset : {0, 1, 7, 13, 63}) {
        const std::span<const uint8_t> span(bytes.data() + offset, length);
        const uint32_t start = (length % 3 == 0) ? 0 : static_cast<uint32_t>(rng());
        ASSERT_EQ(crc32_extend_on(path, start, span), zlib_crc32(start, span))
            << "path " << static_cast<int>(path) << " length " << length << " offset " << offset;
      }
    }
  }
}

TEST(Crc32PathsTest, ExtendingInRandomPiecesMatchesOneCall) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(rng() % 3000);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    uint32_t running = 0;
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t piece = std::min<size_t>(bytes.size() - at, rng() % 200);
      running = crc32_extend(running, std::span<const uint8_t>(bytes).subspan(at, piece));
      at += piece;
    }
    ASSERT_EQ(running, zlib_crc32(0, bytes)) << "round " << round;
  }
}

// Combining the checksums of two runs equals checksumming them as one, for
// empty runs on either side and lengths across the fold and table steps.
TEST(Crc32PathsTest, CombinedChecksumsMatchTheChecksumOfTheJoinedBytes) {
  std::mt19937_64 rng(20261218);
  std::vector<uint8_t> bytes(70000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  std::vector<std::pair<size_t, size_t>> splits = {{0, 0},      {0, 1},     {1, 0},     {0, 64},   {64, 0},
                                                   {64, 16384}, {16397, 4}, {4, 16397}, {3, 65536}};
  for (int i = 0; i < 60; ++i) splits.emplace_back(rng() % 35000, rng() % 35000);
  for (const auto& [first_len, second_len] : splits) {
    const std::span<const uint8_t> first(bytes.data(), first_len);
    const std::span<const uint8_t> second(bytes.data() + first_len, second_len);
    const uint32_t joined = zlib_crc32(0, std::span<const uint8_t>(bytes.data(), first_len + second_len));
    ASSERT_EQ(crc32_combine(crc32(first), crc32(second), second_len), joined)
        << "first " << first_len << " second " << second_len;
  }
}

TEST(Crc32PathsTest, FourByteValueMatchesItsBytes) {
  std::mt19937 rng(4);
  std::vector<uint32_t> values = {0, 1, 0xFF, 0x100, 0xFFFFFFFFu, 0x80000000u, 116, 165};
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<uint32_t>(rng()));
  for (const uint32_t v : values) {
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)};
    ASSERT_EQ(crc32_of_u32_le(v), zlib_crc32(0, le)) << v;
  }
}

}  // namespace
}  // namespace morvex::storage::format
