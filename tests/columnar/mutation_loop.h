// A bounded, seeded loop of codec_fuzz.h's mutations over one valid file:
// each damaged copy goes to `read`, which must return (a table or an error);
// the sanitizer build turns any out-of-bounds access into a failure.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixtures/codec_fuzz.h"

namespace morvex::columnar_fuzz {

template <class Read>
void mutation_loop(const std::string& seed, uint64_t rng_seed, int rounds, Read&& read) {
  std::mt19937_64 rng(rng_seed);
  int accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    storage::format::Bytes bytes(seed.begin(), seed.end());
    testing::mutate(bytes, rng);
    if (read(std::string(bytes.begin(), bytes.end()))) ++accepted;
  }
  SUCCEED() << accepted << " of " << rounds << " damaged copies still read";
}

}  // namespace morvex::columnar_fuzz
