// The count of decimal digits of an unsigned 64-bit number and the table of
// two-digit texts, for writers that place each digit at its final position
// instead of writing and then moving them (the event rows' texts, the command
// answers, the shortest float texts).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace morvex::core {

namespace decimal_digits_detail {

inline constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> table{};
  uint64_t power = 1;
  for (uint64_t& entry : table) {
    entry = power;
    power *= 10;
  }
  return table;
}();

}  // namespace decimal_digits_detail

// The two-digit texts "00" to "99" in order: the pair for n is at 2 * n.
inline constexpr char kDecimalDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The bit width times 1233 / 4096 (log10 2 to within what 64 bits can show)
// is one less than the digits of the width's lowest value: the number has
// that many digits or one more. Zero has one digit.
constexpr size_t decimal_digit_count(uint64_t value) {
  const auto estimate = static_cast<size_t>((std::bit_width(value | 1) * 1233) >> 12);
  return estimate + ((value | 1) >= decimal_digits_detail::kPowersOfTen[estimate] ? 1 : 0);
}

static_assert(decimal_digit_count(0) == 1 && decimal_digit_count(9) == 1 && decimal_digit_count(10) == 2);
static_assert(decimal_digit_count(99) == 2 && decimal_digit_count(100) == 3);
static_assert(decimal_digit_count(9'999'999'999'999'999'999ULL) == 19);
static_assert(decimal_digit_count(10'000'000'000'000'000'000ULL) == 20 && decimal_digit_count(UINT64_MAX) == 20);

}  // namespace morvex::core
