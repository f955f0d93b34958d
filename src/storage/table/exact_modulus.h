// ExactModulus: `n % d` for a divisor fixed once and reused for many
// numerators, by a precomputed reciprocal in place of a division. A bloom
// filter's bit positions are 64-bit hashes modulo its bit count, which is not
// a power of two, so every probe of every lookup paid a 64-bit hardware
// division; with the reciprocal a probe costs two multiplies and a few shifts.
//
// The reciprocal is the round-up multiplier for unsigned division by an
// invariant integer: with l = ceil(log2 d) and m = floor(2^64 * (2^l - d) / d)
// + 1, the quotient of any 64-bit n is (t + ((n - t) >> 1)) >> (l - 1), where
// t is the high half of m * n (for l = 0 the shifts are both zero). The
// remainder is then n - q * d. It is exact for every n and every nonzero d,
// powers of two and 1 included, so positions match the `%` rule bit for bit.
//
// Immutable once made; any number of threads may use one.
#pragma once

#include <bit>
#include <cstdint>

namespace morvex::storage::table {

class ExactModulus {
 public:
  // `divisor` must be nonzero; a zero divisor is taken as 1 (everything maps
  // to 0) so a filter with no bits can still hold one.
  explicit ExactModulus(uint64_t divisor = 1) : divisor_(divisor == 0 ? 1 : divisor) {
    const unsigned log2_ceil = divisor_ == 1 ? 0 : 64 - static_cast<unsigned>(std::countl_zero(divisor_ - 1));
    // 2^l - d is below d, so it fits 64 bits, and shifted by 64 it fits 128.
    const unsigned __int128 above = (static_cast<unsigned __int128>(1) << log2_ceil) - divisor_;
    multiplier_ = static_cast<uint64_t>((above << 64) / divisor_) + 1;
    first_shift_ = log2_ceil == 0 ? 0 : 1;
    second_shift_ = log2_ceil == 0 ? 0 : log2_ceil - 1;
  }

  uint64_t divisor() const { return divisor_; }

  uint64_t remainder(uint64_t n) const {
    const uint64_t t = static_cast<uint64_t>((static_cast<unsigned __int128>(multiplier_) * n) >> 64);
    const uint64_t quotient = (t + ((n - t) >> first_shift_)) >> second_shift_;
    return n - quotient * divisor_;
  }

  bool operator==(const ExactModulus&) const = default;

 private:
  uint64_t divisor_;
  uint64_t multiplier_ = 0;
  uint8_t first_shift_ = 0;
  uint8_t second_shift_ = 0;
};

}  // namespace morvex::storage::table
