/*
 * Checks that saturating_add gives the plain uint64_t sum while it fits and the maximum once it
 * would wrap.
 */
#include "core/saturating.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvex::core {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(SaturatingAdd, AddsBelowTheMaximumAndStopsAtIt) {
  static_assert(saturating_add(2, 3) == 5);
  EXPECT_EQ(saturating_add(0, 0), 0u);
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax, 1), kMax);
  EXPECT_EQ(saturating_add(1, kMax), kMax);
  // Each operand is 2^63, so the true sum is 2^64 and would wrap to 0.
  EXPECT_EQ(saturating_add(kMax / 2 + 1, kMax / 2 + 1), kMax);
}

}  // namespace
}  // namespace morvex::core
