/*
 * Looks up enum names in constant tables through enum_name, which returns the caller's fallback
 * for a value that no entry lists. The tables are dense, sparse and out of order, so a value may
 * or may not equal its entry's position.
 */
#include "core/enum_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace morvex::core {
namespace {

enum class Dense : uint8_t { Zero, One, Two };
enum class Sparse : int16_t { Low = -3, Mid = 10, High = 300 };
enum class Shuffled : uint8_t { A, B, C };

constexpr EnumName<Dense> kDenseNames[] = {{Dense::Zero, "Zero"}, {Dense::One, "One"}, {Dense::Two, "Two"}};
constexpr EnumName<Sparse> kSparseNames[] = {{Sparse::Low, "Low"}, {Sparse::Mid, "Mid"}, {Sparse::High, "High"}};
// Out of value order: the index shortcut must not answer with the wrong entry.
constexpr EnumName<Shuffled> kShuffledNames[] = {{Shuffled::C, "C"}, {Shuffled::A, "A"}, {Shuffled::B, "B"}};

// Fails the build, not the run, if the lookup stops being usable in constant expressions.
static_assert(enum_name(kDenseNames, Dense::Two, "Unknown") == "Two");

TEST(EnumNamesTest, EveryListedValueHasItsName) {
  EXPECT_EQ(enum_name(kDenseNames, Dense::Zero, "Unknown"), "Zero");
  EXPECT_EQ(enum_name(kDenseNames, Dense::One, "Unknown"), "One");
  EXPECT_EQ(enum_name(kSparseNames, Sparse::Low, "Unknown"), "Low");
  EXPECT_EQ(enum_name(kSparseNames, Sparse::High, "Unknown"), "High");
  EXPECT_EQ(enum_name(kShuffledNames, Shuffled::A, "Unknown"), "A");
  EXPECT_EQ(enum_name(kShuffledNames, Shuffled::B, "Unknown"), "B");
  EXPECT_EQ(enum_name(kShuffledNames, Shuffled::C, "Unknown"), "C");
}

TEST(EnumNamesTest, AValueTheTableDoesNotListGetsTheFallback) {
  // Values read from damaged bytes: past the end, negative, between entries.
  EXPECT_EQ(enum_name(kDenseNames, static_cast<Dense>(3), "Unknown"), "Unknown");
  // The lower-case fallback shows that the caller's own text comes back, not a fixed word.
  EXPECT_EQ(enum_name(kDenseNames, static_cast<Dense>(255), "unknown"), "unknown");
  EXPECT_EQ(enum_name(kSparseNames, static_cast<Sparse>(-1), "Unknown"), "Unknown");
  // 1 is a valid position, that of Mid, but Mid's value is 10, so position alone must not decide.
  EXPECT_EQ(enum_name(kSparseNames, static_cast<Sparse>(1), "Unknown"), "Unknown");
}

}  // namespace
}  // namespace morvex::core
