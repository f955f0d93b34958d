// Unsigned addition that stops at the type's maximum instead of wrapping, for
// counters and byte totals where a wrapped value would read as small.
#pragma once

#include <cstdint>
#include <limits>

namespace morvex::core {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// One more event counted, the count held at the maximum once it gets there.
constexpr void saturating_increment(uint64_t& counter) { counter = saturating_add(counter, 1); }

constexpr void saturating_add_to(uint64_t& counter, uint64_t amount) { counter = saturating_add(counter, amount); }

constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

}  // namespace morvex::core
