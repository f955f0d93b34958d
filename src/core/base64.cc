#include "core/base64.h"

#include <array>
#include <optional>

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

// Three bytes become two 12-bit halves, each looked up as its two symbols at
// once: half the lookups and stores of one symbol at a time.
struct SymbolPairs {
  std::array<std::array<char, 2>, 4096> pairs{};
};

constexpr SymbolPairs make_symbol_pairs() {
  SymbolPairs table;
  for (size_t v = 0; v < 4096; ++v) table.pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return table;
}

constexpr SymbolPairs kSymbolPairs = make_symbol_pairs();

// One table per place in a group, holding the symbol's bits already shifted
// there; anything outside the alphabet (the padding included) sets a bit
// above the 24 a group fills, so a whole group is decoded and checked by
// four lookups and one test.
constexpr uint32_t kOutsideAlphabet = uint32_t{1} << 24;

struct PlacedSymbols {
  std::array<std::array<uint32_t, 256>, 4> place{};
};

constexpr PlacedSymbols make_placed_symbols() {
  PlacedSymbols table;
  for (size_t byte = 0; byte < 256; ++byte) {
    const uint8_t value = kDecode[byte];
    for (size_t k = 0; k < 4; ++k)
      table.place[k][byte] = value == kInvalid ? kOutsideAlphabet : uint32_t{value} << (18 - 6 * k);
  }
  return table;
}

constexpr PlacedSymbols kPlacedSymbols = make_placed_symbols();

uint32_t placed_group(const char* at) {
  return kPlacedSymbols.place[0][static_cast<uint8_t>(at[0])] | kPlacedSymbols.place[1][static_cast<uint8_t>(at[1])] |
         kPlacedSymbols.place[2][static_cast<uint8_t>(at[2])] | kPlacedSymbols.place[3][static_cast<uint8_t>(at[3])];
}

// The decoding of a text whose every group is whole and whose only "=" are
// one or two at the very end, with the unused bits of the last symbol zero:
// what nearly every caller sends. Anything else gives nothing, and the
// checking decoder below then names the fault.
std::optional<std::vector<uint8_t>> decode_canonical(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const size_t groups = text.size() / 4;
  const char* last = text.data() + text.size() - 4;
  // The last group's bytes: three, or fewer behind its padding.
  size_t last_bytes = 3;
  uint32_t last_group = 0;
  if (last[3] != '=') {
    last_group = placed_group(last);
  } else if (last[2] != '=') {
    last_bytes = 2;
    last_group = kPlacedSymbols.place[0][static_cast<uint8_t>(last[0])] |
                 kPlacedSymbols.place[1][static_cast<uint8_t>(last[1])] |
                 kPlacedSymbols.place[2][static_cast<uint8_t>(last[2])];
    if ((last_group & 0xff) != 0) return std::nullopt;
  } else {
    last_bytes = 1;
    last_group = kPlacedSymbols.place[0][static_cast<uint8_t>(last[0])] |
                 kPlacedSymbols.place[1][static_cast<uint8_t>(last[1])];
    if ((last_group & 0xffff) != 0) return std::nullopt;
  }
  uint32_t outside = last_group;
  std::vector<uint8_t> bytes((groups - 1) * 3 + last_bytes);
  uint8_t* out = bytes.data();
  const char* at = text.data();
  for (size_t g = 0; g + 1 < groups; ++g, at += 4, out += 3) {
    const uint32_t group = placed_group(at);
    outside |= group;
    out[0] = static_cast<uint8_t>(group >> 16);
    out[1] = static_cast<uint8_t>(group >> 8);
    out[2] = static_cast<uint8_t>(group);
  }
  if ((outside & ~uint32_t{0xffffff}) != 0) return std::nullopt;
  out[0] = static_cast<uint8_t>(last_group >> 16);
  if (last_bytes > 1) out[1] = static_cast<uint8_t>(last_group >> 8);
  if (last_bytes > 2) out[2] = static_cast<uint8_t>(last_group);
  return bytes;
}

}  // namespace

void base64_encode(std::span<const uint8_t> bytes, std::string& out) {
  // Sized once and written through a pointer. (Not resize_and_overwrite:
  // this standard library hands its callback the grown capacity, not the
  // size asked for.)
  const size_t start = out.size();
  const size_t whole = bytes.size() / 3;
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* at = out.data() + start;
  const uint8_t* in = bytes.data();
  for (size_t g = 0; g < whole; ++g, in += 3, at += 4) {
    const uint32_t group = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    const auto& high = kSymbolPairs.pairs[group >> 12];
    const auto& low = kSymbolPairs.pairs[group & 0xfff];
    at[0] = high[0];
    at[1] = high[1];
    at[2] = low[0];
    at[3] = low[1];
  }
  const size_t rest = bytes.size() - whole * 3;
  if (rest != 0) {
    const uint32_t group = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    at[0] = kAlphabet[(group >> 18) & 63];
    at[1] = kAlphabet[(group >> 12) & 63];
    at[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    at[3] = '=';
  }
}

Result<std::vector<uint8_t>, std::string> base64_decode(std::string_view text) {
  if (auto canonical = decode_canonical(text)) return std::move(*canonical);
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
