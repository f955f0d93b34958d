// The shortest decimal that reads back as a given 32-bit float, computed
// directly from the float's bits (the Ryu method: the rounding interval scaled
// by a tabled power of five, digits removed while the interval still holds a
// shorter decimal). It gives the digits std::to_chars gives for the shortest
// form, without its text round trip, so a vector's numbers are written several
// times faster; a test holds the two equal over random bit patterns and every
// exponent's edges.
#pragma once

#include <cstdint>

namespace morvex::core::json {

// value = (negative ? -1 : 1) * mantissa * 10^exponent, with mantissa holding
// no more digits than any other decimal that rounds to the float (at most 9)
// and, among those, the nearest. Zero is mantissa 0, exponent 0.
struct ShortestFloat32 {
  bool negative = false;
  uint32_t mantissa = 0;
  int exponent = 0;
};

// For a finite float; infinities and NaN are the caller's to write otherwise.
ShortestFloat32 shortest_float32(float value);

// Writes the mantissa's decimal digits at `out` (room for 9) and returns how many.
int write_mantissa_digits(char* out, uint32_t mantissa);

}  // namespace morvex::core::json
