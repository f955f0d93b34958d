#include "storage/table/exact_modulus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace morvex::storage::table {
namespace {

// Numerators that stress the rounding: around multiples of the divisor, the
// ends of the range, and seeded random 64-bit values.
std::vector<uint64_t> numerators_for(uint64_t d, std::mt19937_64& rng) {
  std::vector<uint64_t> out = {
      0, 1, 2, d - 1, d, d + 1, UINT64_MAX, UINT64_MAX - 1, UINT64_MAX / 2, UINT64_MAX / 2 + 1};
  const uint64_t top_multiple = UINT64_MAX - UINT64_MAX % d;
  for (uint64_t delta : {uint64_t{0}, uint64_t{1}}) {
    out.push_back(top_multiple - delta);
    out.push_back(top_multiple - d + delta);
  }
  for (int i = 0; i < 2000; ++i) {
    const uint64_t n = rng();
    out.push_back(n);
    out.push_back(n - n % d);      // a multiple
    out.push_back(n - n % d - 1);  // just below one
    out.push_back(n >> (rng() % 64));
  }
  return out;
}

// The reciprocal's remainder is the division's remainder, for divisors a
// bloom filter holds (the 8-bit minimum up to 2^27 bits, powers of two among
// them) and for every shape of 64-bit divisor beyond.
TEST(ExactModulusTest, MatchesTheDivisionRemainder) {
  std::mt19937_64 rng(20261217);
  std::vector<uint64_t> divisors = {1,
                                    2,
                                    3,
                                    7,
                                    8,
                                    10,
                                    80,
                                    509,
                                    1'000'003,
                                    uint64_t{1} << 27,
                                    (uint64_t{1} << 27) - 1,
                                    (uint64_t{1} << 27) + 1,
                                    (uint64_t{1} << 32) - 1,
                                    (uint64_t{1} << 32) + 1,
                                    (uint64_t{1} << 61) - 1,
                                    uint64_t{1} << 63,
                                    (uint64_t{1} << 63) + 1,
                                    UINT64_MAX - 1,
                                    UINT64_MAX};
  for (int i = 0; i < 200; ++i) divisors.push_back(8 + rng() % ((uint64_t{1} << 27) - 7));
  for (int i = 0; i < 50; ++i) divisors.push_back(1 + (rng() >> (rng() % 64)));
  for (const uint64_t d : divisors) {
    const ExactModulus modulus(d);
    ASSERT_EQ(modulus.divisor(), d);
    for (const uint64_t n : numerators_for(d, rng)) ASSERT_EQ(modulus.remainder(n), n % d) << n << " mod " << d;
  }
}

}  // namespace
}  // namespace morvex::storage::table
