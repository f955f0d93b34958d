#include "core/json/shortest_float32.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/decimal_digits.h"

namespace morvex::core::json {

namespace {

constexpr int kMantissaBits = 23;
constexpr int kExponentBias = 127;
// The tabled powers of five keep this many significant bits.
constexpr int kPow5Bits = 61;
constexpr int kPow5InverseBits = 59;
constexpr int kPow5Entries = 47;
constexpr int kPow5InverseEntries = 31;

using u128 = unsigned __int128;

// ceil(log2(5^e)) for e >= 1, and 1 for e = 0.
constexpr int pow5_bits(int e) { return static_cast<int>((static_cast<uint32_t>(e) * 1217359) >> 19) + 1; }
// floor(log10(2^e)) and floor(log10(5^e)) for the exponents a float can need.
constexpr uint32_t log10_pow2(int e) { return (static_cast<uint32_t>(e) * 78913) >> 18; }
constexpr uint32_t log10_pow5(int e) { return (static_cast<uint32_t>(e) * 732923) >> 20; }

constexpr u128 pow5(int e) {
  u128 p = 1;
  for (int i = 0; i < e; ++i) p *= 5;
  return p;
}

// 5^i scaled to exactly kPow5Bits bits (its leading bits, truncated).
constexpr std::array<uint64_t, kPow5Entries> pow5_table() {
  std::array<uint64_t, kPow5Entries> table{};
  for (int i = 0; i < kPow5Entries; ++i) {
    const int shift = pow5_bits(i) - kPow5Bits;
    const u128 p = pow5(i);
    table[i] = static_cast<uint64_t>(shift >= 0 ? p >> shift : p << -shift);
  }
  return table;
}

// floor(2^(pow5_bits(i) - 1 + kPow5InverseBits) / 5^i) + 1, by long division
// (the dividend passes 128 bits).
constexpr std::array<uint64_t, kPow5InverseEntries> pow5_inverse_table() {
  std::array<uint64_t, kPow5InverseEntries> table{};
  for (int i = 0; i < kPow5InverseEntries; ++i) {
    const u128 divisor = pow5(i);
    const int power = pow5_bits(i) - 1 + kPow5InverseBits;
    u128 remainder = 1;
    u128 quotient = 0;
    for (int bit = 0; bit < power; ++bit) {
      remainder <<= 1;
      quotient <<= 1;
      if (remainder >= divisor) {
        remainder -= divisor;
        quotient |= 1;
      }
    }
    table[i] = static_cast<uint64_t>(quotient + 1);
  }
  return table;
}

constexpr std::array<uint64_t, kPow5Entries> kPow5 = pow5_table();
constexpr std::array<uint64_t, kPow5InverseEntries> kPow5Inverse = pow5_inverse_table();

uint32_t mul_shift(uint32_t m, uint64_t factor, int shift) {
  return static_cast<uint32_t>((static_cast<u128>(m) * factor) >> shift);
}

uint32_t pow5_factor(uint32_t value) {
  uint32_t count = 0;
  while (value % 5 == 0) {
    value /= 5;
    ++count;
  }
  return count;
}

bool multiple_of_pow5(uint32_t value, uint32_t p) { return pow5_factor(value) >= p; }
bool multiple_of_pow2(uint32_t value, uint32_t p) { return (value & ((1u << p) - 1)) == 0; }

}  // namespace

ShortestFloat32 shortest_float32(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  ShortestFloat32 result;
  result.negative = (bits >> 31) != 0;
  const uint32_t ieee_mantissa = bits & ((1u << kMantissaBits) - 1);
  const uint32_t ieee_exponent = (bits >> kMantissaBits) & 0xff;
  if (ieee_exponent == 0 && ieee_mantissa == 0) return result;

  // value = m2 * 2^e2, widened by two bits so the interval's ends are integers.
  int e2;
  uint32_t m2;
  if (ieee_exponent == 0) {
    e2 = 1 - kExponentBias - kMantissaBits - 2;
    m2 = ieee_mantissa;
  } else {
    e2 = static_cast<int>(ieee_exponent) - kExponentBias - kMantissaBits - 2;
    m2 = (1u << kMantissaBits) | ieee_mantissa;
  }
  // Round-to-even reading: an even mantissa owns both ends of its interval.
  const bool accept_bounds = (m2 & 1) == 0;
  const uint32_t mv = 4 * m2;
  const uint32_t mp = 4 * m2 + 2;
  // The interval below is half as wide at the bottom of a binade.
  const uint32_t mm_shift = ieee_mantissa != 0 || ieee_exponent <= 1 ? 1 : 0;
  const uint32_t mm = 4 * m2 - 1 - mm_shift;

  uint32_t vr, vp, vm;
  int e10;
  bool vm_trailing_zeros = false;
  bool vr_trailing_zeros = false;
  uint8_t last_removed_digit = 0;
  if (e2 >= 0) {
    const uint32_t q = log10_pow2(e2);
    e10 = static_cast<int>(q);
    const int k = kPow5InverseBits + pow5_bits(static_cast<int>(q)) - 1;
    const int i = -e2 + static_cast<int>(q) + k;
    vr = mul_shift(mv, kPow5Inverse[q], i);
    vp = mul_shift(mp, kPow5Inverse[q], i);
    vm = mul_shift(mm, kPow5Inverse[q], i);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      // One removed digit is needed even when the loops below remove none.
      const int l = kPow5InverseBits + pow5_bits(static_cast<int>(q - 1)) - 1;
      last_removed_digit =
          static_cast<uint8_t>(mul_shift(mv, kPow5Inverse[q - 1], -e2 + static_cast<int>(q) - 1 + l) % 10);
    }
    if (q <= 9) {
      // Only one of mp, mv and mm can be a multiple of 5, if any.
      if (mv % 5 == 0) {
        vr_trailing_zeros = multiple_of_pow5(mv, q);
      } else if (accept_bounds) {
        vm_trailing_zeros = multiple_of_pow5(mm, q);
      } else {
        vp -= multiple_of_pow5(mp, q) ? 1 : 0;
      }
    }
  } else {
    const uint32_t q = log10_pow5(-e2);
    e10 = static_cast<int>(q) + e2;
    const int i = -e2 - static_cast<int>(q);
    const int k = pow5_bits(i) - kPow5Bits;
    int j = static_cast<int>(q) - k;
    vr = mul_shift(mv, kPow5[i], j);
    vp = mul_shift(mp, kPow5[i], j);
    vm = mul_shift(mm, kPow5[i], j);
    if (q != 0 && (vp - 1) / 10 <= vm / 10) {
      j = static_cast<int>(q) - 1 - (pow5_bits(i + 1) - kPow5Bits);
      last_removed_digit = static_cast<uint8_t>(mul_shift(mv, kPow5[i + 1], j) % 10);
    }
    if (q <= 1) {
      // mv, mp and mm all end in at least q zero bits and digits.
      vr_trailing_zeros = true;
      if (accept_bounds) {
        vm_trailing_zeros = mm_shift == 1;
      } else {
        --vp;
      }
    } else if (q < 31) {
      vr_trailing_zeros = multiple_of_pow2(mv, q - 1);
    }
  }

  int removed = 0;
  uint32_t output;
  if (vm_trailing_zeros || vr_trailing_zeros) {
    // The rare case: exact ties and interval ends need the digits dropped so far.
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros &= vm % 10 == 0;
      vr_trailing_zeros &= last_removed_digit == 0;
      last_removed_digit = static_cast<uint8_t>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    if (vm_trailing_zeros) {
      while (vm % 10 == 0) {
        vr_trailing_zeros &= last_removed_digit == 0;
        last_removed_digit = static_cast<uint8_t>(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
        ++removed;
      }
    }
    // An exact ...50...0 rounds to even.
    if (vr_trailing_zeros && last_removed_digit == 5 && vr % 2 == 0) last_removed_digit = 4;
    output = vr + (((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed_digit >= 5) ? 1 : 0);
  } else {
    while (vp / 10 > vm / 10) {
      last_removed_digit = static_cast<uint8_t>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    }
    output = vr + ((vr == vm || last_removed_digit >= 5) ? 1 : 0);
  }
  result.mantissa = output;
  result.exponent = e10 + removed;
  return result;
}

int write_mantissa_digits(char* out, uint32_t mantissa) {
  char buffer[10];
  char* end = buffer + sizeof buffer;
  char* w = end;
  while (mantissa >= 100) {
    const uint32_t pair = (mantissa % 100) * 2;
    mantissa /= 100;
    w -= 2;
    std::memcpy(w, core::kDecimalDigitPairs + pair, 2);
  }
  if (mantissa >= 10) {
    w -= 2;
    std::memcpy(w, core::kDecimalDigitPairs + mantissa * 2, 2);
  } else {
    *--w = static_cast<char>('0' + mantissa);
  }
  const int count = static_cast<int>(end - w);
  std::memcpy(out, w, static_cast<size_t>(count));
  return count;
}

}  // namespace morvex::core::json
