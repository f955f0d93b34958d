#include "core/base64.h"

#include <array>

namespace morvex::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

std::unexpected<std::string> invalid_symbol(uint8_t byte, size_t offset) {
  return std::unexpected("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

void base64_encode(std::span<const uint8_t> bytes, std::string& out) {
  // Sized once and written through a pointer: appending symbol by symbol
  // checked the capacity four times per three bytes.
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* at = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    at[0] = kAlphabet[(group >> 18) & 63];
    at[1] = kAlphabet[(group >> 12) & 63];
    at[2] = kAlphabet[(group >> 6) & 63];
    at[3] = kAlphabet[group & 63];
    at += 4;
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    at[0] = kAlphabet[(group >> 18) & 63];
    at[1] = kAlphabet[(group >> 12) & 63];
    at[2] = '=';
    at[3] = '=';
  } else if (rest == 2) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    at[0] = kAlphabet[(group >> 18) & 63];
    at[1] = kAlphabet[(group >> 12) & 63];
    at[2] = kAlphabet[(group >> 6) & 63];
    at[3] = '=';
  }
}

Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  // A byte that is neither a symbol nor "=" is the first fault wherever it stands.
  size_t first_pad = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte == '=') {
      if (first_pad == text.size()) first_pad = i;
      continue;
    }
    if (kDecode[byte] == kInvalid) return invalid_symbol(byte, i);
    if (first_pad != text.size()) return invalid_symbol('=', first_pad);  // a symbol after padding
  }
  const size_t symbols = first_pad;
  const size_t padding = text.size() - first_pad;
  const size_t tail = symbols % 4;
  if (padding == 0) {
    if (tail == 1) return std::unexpected("Invalid input length: " + std::to_string(text.size()));
    if (tail != 0) return std::unexpected(std::string("Invalid padding"));
  } else {
    if (tail == 0 || tail == 1) return invalid_symbol('=', first_pad);  // "=" as a group's first or second character
    const size_t wanted = 4 - tail;
    if (padding > wanted) return invalid_symbol('=', first_pad);
    if (padding < wanted) return std::unexpected(std::string("Invalid padding"));
  }
  if (tail != 0) {
    const uint8_t last = static_cast<uint8_t>(text[symbols - 1]);
    const uint8_t unused_mask = tail == 2 ? 0x0f : 0x03;
    if ((kDecode[last] & unused_mask) != 0)
      return std::unexpected("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + ".");
  }

  std::vector<uint8_t> bytes;
  bytes.reserve(symbols / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    uint32_t group = (uint32_t{kDecode[static_cast<uint8_t>(text[i])]} << 18) |
                     (uint32_t{kDecode[static_cast<uint8_t>(text[i + 1])]} << 12) |
                     (uint32_t{kDecode[static_cast<uint8_t>(text[i + 2])]} << 6) |
                     kDecode[static_cast<uint8_t>(text[i + 3])];
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    bytes.push_back(static_cast<uint8_t>(group >> 8));
    bytes.push_back(static_cast<uint8_t>(group));
  }
  if (tail >= 2) {
    uint32_t group = (uint32_t{kDecode[static_cast<uint8_t>(text[i])]} << 18) |
                     (uint32_t{kDecode[static_cast<uint8_t>(text[i + 1])]} << 12);
    if (tail == 3) group |= uint32_t{kDecode[static_cast<uint8_t>(text[i + 2])]} << 6;
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (tail == 3) bytes.push_back(static_cast<uint8_t>(group >> 8));
  }
  return bytes;
}

}  // namespace morvex::core
