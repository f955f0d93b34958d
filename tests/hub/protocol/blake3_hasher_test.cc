/*
 * Checks the BLAKE3 hasher against the `b3sum` program and against itself: seeded bytes are hashed
 * whole by both, then, up to 2 MiB, once more in random pieces, and the results must agree. The
 * program has to be installed, as a missing one fails the test rather than skipping it.
 */
#include "hub/protocol/blake3_hasher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/scoped_temp_dir.h"

namespace morvex::hub::protocol {
namespace blake3_hasher_test {

// The same size and seed give the same bytes, so a failing size can be run again. Eight bytes are
// copied at a time and the last copy is cut short: 65 bytes take nine words, the ninth giving one
// byte.
std::vector<uint8_t> seeded_bytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = rng();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// The digest `b3sum` prints for the bytes, as a hash text; empty when it
// could not be run.
std::string b3sum_of(const std::vector<uint8_t>& bytes, const morvex::testing::ScopedTempDir& dir) {
  const auto path = dir / "input.bin";
  {
    // The inner scope closes the file, so its bytes are written out before `b3sum` reads them. The
    // name is reused for each size, hence the truncation.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "b3sum --no-names '" + path.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[128] = {};
  const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
  const int status = ::pclose(pipe);
  // `popen` succeeds even if the program is missing; the shell's exit status is what tells.
  if (!read || status != 0) return {};
  std::string digest(line);
  while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
  return "blake3:" + digest;
}

}  // namespace blake3_hasher_test

TEST(Blake3HasherTest, HashBytesEqualsB3sumAndAnySplitOfTheSameBytes) {
  namespace t = blake3_hasher_test;
  morvex::testing::ScopedTempDir dir;
  // Sizes lie on and around BLAKE3's 64-byte block and 1024-byte chunk, and around larger powers
  // of two.
  const size_t sizes[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 3073, 65535, 65536, 65537, (1u << 20) + 1, 10u << 20};
  std::mt19937_64 rng(72);
  for (size_t size : sizes) {
    const std::vector<uint8_t> bytes = t::seeded_bytes(size, size * 31 + 7);
    const std::string expected = t::b3sum_of(bytes, dir);
    ASSERT_FALSE(expected.empty()) << "b3sum could not be run (scripts/install-deps installs it)";
    const Hash whole = hash_bytes(bytes);
    EXPECT_EQ(whole.text(), expected) << size << " bytes";
    // Splits of the 10 MiB buffer would only repeat the 1 MiB case's subtree
    // merges at several times the cost under a sanitizer.
    if (size > (2u << 20)) continue;

    Blake3Hasher split;
    size_t at = 0;
    while (at < bytes.size()) {
      // Mostly small pieces around block and chunk edges, now and then a big one.
      const size_t piece = rng() % 8 == 0 ? rng() % 300000 : rng() % 1100;
      // Cut to what is left. A piece may also be 0 bytes, which feeds an empty update and must
      // change nothing.
      const size_t take = std::min(piece, bytes.size() - at);
      split.update(std::span<const uint8_t>(bytes.data() + at, take));
      at += take;
    }
    EXPECT_EQ(split.finalize(), whole) << size << " bytes fed in random pieces";
  }
}

TEST(Blake3HasherTest, EmptyInputIsThePublishedDigestAndFinalizeLeavesTheStateUsable) {
  EXPECT_EQ(hash_bytes(std::string_view()).text(),
            "blake3:af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  Blake3Hasher hasher;
  hasher.update(std::string_view("abc"));
  EXPECT_EQ(hasher.finalize(), hash_bytes(std::string_view("abc")));
  // Continues after a `finalize`: the state must still hold `abc`, or the digest would not be that
  // of `abcdef`.
  hasher.update(std::string_view("def"));
  EXPECT_EQ(hasher.finalize(), hash_bytes(std::string_view("abcdef")));
  EXPECT_TRUE(Hash::parse(hasher.finalize().text()).has_value());
}

}  // namespace morvex::hub::protocol
