/*
 * Spells bytes and integers through one digit table, high half of each byte first.
 */
#include "core/hex.h"

namespace morvex::core {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

std::string hex_bytes(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::string hex_u64(uint64_t value, int min_digits) {
  char digits[16];
  int count = 0;
  // Runs once even for zero, which gives "0". Digits come lowest first: 0x2a stores 'a', then '2',
  // and the last loop reads them backwards.
  do {
    digits[count++] = kDigits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  std::string out;
  if (min_digits > count) out.assign(static_cast<size_t>(min_digits - count), '0');
  while (count > 0) out.push_back(digits[--count]);
  return out;
}

}  // namespace morvex::core
