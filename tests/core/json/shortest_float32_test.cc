/*
 * Checks the shortest decimal digits of a float against those std::to_chars prints. A bit pattern
 * goes through expect_same_digits, which builds a DecimalDigits from the reference text, another
 * from the mantissa and exponent of shortest_float32, and a third through shortest_digits. The
 * patterns come from a built list of edges and from a generator with a fixed seed, so a failing
 * run can be repeated from the hex bits it prints.
 */
#include "core/json/shortest_float32.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/json/json_writer.h"

namespace morvex::core::json {
namespace {

// The digits and decimal point std::to_chars's shortest scientific form
// gives, which the writer used before: value = 0.<digits> * 10^point.
DecimalDigits to_chars_digits(float value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  EXPECT_EQ(error, std::errc());
  DecimalDigits result;
  const char* p = buffer;
  if (*p == '-') {
    result.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') result.digits += *p;
  // p stands on the 'e' here. Scientific form has the point after the first digit and
  // DecimalDigits has it before, hence the plus one below: 123.456 prints as 1.23456e+02, so
  // digits is 123456 and point is 3.
  const int exponent = std::stoi(std::string(p + 1, static_cast<const char*>(end)));
  result.point = exponent + 1;
  return result;
}

DecimalDigits direct_digits(float value) {
  const ShortestFloat32 shortest = shortest_float32(value);
  DecimalDigits result;
  result.negative = shortest.negative;
  // Zero is set by hand to match the reference, where 0e+00 gives the digit 0 and point 0 + 1 = 1.
  if (shortest.mantissa == 0) {
    result.digits = "0";
    result.point = 1;
    return result;
  }
  char digits[16];
  const int length = write_mantissa_digits(digits, shortest.mantissa);
  result.digits.assign(digits, static_cast<size_t>(length));
  // The mantissa is a whole number, so moving the point to its front adds its length: 123456 with
  // exponent -3 has six digits and gives point 3.
  result.point = shortest.exponent + length;
  return result;
}

void expect_same_digits(uint32_t bits) {
  const float value = std::bit_cast<float>(bits);
  // Infinities and NaNs have no digits to compare, and random patterns do reach them.
  if (!std::isfinite(value)) return;
  const DecimalDigits expected = to_chars_digits(value);
  const DecimalDigits direct = direct_digits(value);
  const DecimalDigits public_digits = shortest_digits(value);
  // A failed ASSERT leaves this helper but not the caller's loop, so later patterns still run.
  ASSERT_EQ(direct.negative, expected.negative) << std::hex << bits;
  ASSERT_EQ(direct.digits, expected.digits) << std::hex << bits;
  ASSERT_EQ(direct.point, expected.point) << std::hex << bits;
  ASSERT_EQ(public_digits.digits, expected.digits) << std::hex << bits;
  ASSERT_EQ(public_digits.point, expected.point) << std::hex << bits;
}

// The bit patterns where the method changes road: every exponent's first and
// last mantissas (binade bottoms have a narrower interval below), subnormals,
// powers of ten and their neighbours, the integers where floats stop being
// exact, and ties written as short decimals.
std::vector<uint32_t> edge_patterns() {
  std::vector<uint32_t> patterns;
  // Exponent 255 is left out because it holds infinities and NaNs.
  for (uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (uint32_t mantissa : {0u, 1u, 2u, 3u, 0x400000u, 0x7ffffdu, 0x7ffffeu, 0x7fffffu}) {
      patterns.push_back(exponent << 23 | mantissa);
    }
  }
  for (int power = -45; power <= 38; ++power) {
    const float ten = std::pow(10.0f, static_cast<float>(power));
    const uint32_t bits = std::bit_cast<uint32_t>(ten);
    // Takes three patterns on either side. The smallest power gives bits 1, so bits - 3 wraps to
    // 0xfffffffe, a NaN that is skipped later; the loop must test with != because < would end it
    // at once there.
    for (uint32_t near = bits - 3; near != bits + 4; ++near) patterns.push_back(near);
  }
  // Above 2^24 odd integers have no float of their own: 16777217 narrows to 16777216, so some
  // patterns repeat.
  for (uint32_t integer = (1u << 24) - 8; integer < (1u << 24) + 64; ++integer) {
    patterns.push_back(std::bit_cast<uint32_t>(static_cast<float>(integer)));
  }
  for (float value : {0.5f, 1.5f, 2.5f, 1e-6f, 1e13f, 0.1f, 0.3f, 123.456f, 3.4028235e38f, 1.17549435e-38f}) {
    patterns.push_back(std::bit_cast<uint32_t>(value));
  }
  std::vector<uint32_t> signed_patterns = patterns;
  // Setting the top bit gives the negative twin. The copy is needed because pushing into the
  // vector being walked could invalidate the loop's iterators.
  for (uint32_t bits : patterns) signed_patterns.push_back(bits | 0x80000000u);
  return signed_patterns;
}

TEST(ShortestFloat32Test, EdgePatternsGiveTheDigitsToCharsGives) {
  for (uint32_t bits : edge_patterns()) expect_same_digits(bits);
}

TEST(ShortestFloat32Test, RandomBitPatternsGiveTheDigitsToCharsGives) {
  std::mt19937 random(20261219);
  for (int i = 0; i < 2'000'000; ++i) expect_same_digits(static_cast<uint32_t>(random()));
  // Values as vectors hold them: decimals of six places narrowed to float.
  std::uniform_real_distribution<double> component(-2.0, 2.0);
  for (int i = 0; i < 500'000; ++i) {
    const double rounded = std::round(component(random) * 1e6) / 1e6;
    expect_same_digits(std::bit_cast<uint32_t>(static_cast<float>(rounded)));
  }
}

TEST(ShortestFloat32Test, ZeroAndMantissaDigits) {
  EXPECT_EQ(shortest_float32(0.0f).mantissa, 0u);
  EXPECT_FALSE(shortest_float32(0.0f).negative);
  EXPECT_TRUE(shortest_float32(-0.0f).negative);
  // The lengths change between 9 and 10 and between 99 and 100; nine digits are the most a
  // shortest float needs.
  struct Case {
    uint32_t mantissa;
    const char* digits;
  } cases[] = {{1, "1"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "100"}, {123456789, "123456789"}, {999999999, "999999999"}};
  for (const auto& c : cases) {
    char digits[16];
    const int length = write_mantissa_digits(digits, c.mantissa);
    EXPECT_EQ(std::string(digits, static_cast<size_t>(length)), c.digits);
  }
}

}  // namespace
}  // namespace morvex::core::json
