// Lower-case hexadecimal text of bytes and of integers: the one spelling every
// message, object name and digest text in the project uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace morvex::core {

// Two lower-case digits per byte, in order; empty for no bytes.
std::string hex_bytes(std::span<const uint8_t> bytes);

// `value` as at least `min_digits` lower-case digits, zero-padded, without a
// prefix: hex_u64(0x2a, 4) is "002a"; a value wider than `min_digits` keeps
// all its digits.
std::string hex_u64(uint64_t value, int min_digits);

}  // namespace morvex::core
