// CRC-32 in four ways that give the same answers: one byte at a time (the
// definition), eight bytes at a time through eight derived tables (short
// inputs, and any CPU), and by carry-less multiplication folding 16 bytes at a
// time (long inputs on CPUs with PCLMULQDQ) or 64 bytes at a time (on CPUs
// with its 512-bit form). Every frame header checksums 4 bytes and every WAL
// record a couple of hundred, so the short path matters as much as the long
// one; table blocks and segment reads take a folding one.
#include "storage/format/crc32.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace morvex::storage::format {

namespace {

// The polynomial bit-reversed (lowest power in the highest bit), as the
// reflected CRC-32 consumes a byte's lowest bit first.
constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
// The same polynomial, x^32 included, highest power in the highest bit.
constexpr uint64_t kPolynomial = 0x104C11DB7ull;

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] advances the register over one byte; tables[k] over a byte
// followed by k zero bytes, so eight lookups advance it over eight bytes.
constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
    tables[0][i] = c;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (uint32_t i = 0; i < 256; ++i) tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ (tables[k - 1][i] >> 8);
  }
  return tables;
}

constexpr CrcTables kCrcTables = make_crc_tables();

uint64_t crc_word_at(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Runs the register (not inverted) over `size` bytes.
uint32_t advance_sliced(uint32_t c, const uint8_t* p, size_t size) {
  for (; size >= 8; p += 8, size -= 8) {
    const uint64_t v = crc_word_at(p) ^ c;
    c = kCrcTables[7][v & 0xFF] ^ kCrcTables[6][(v >> 8) & 0xFF] ^ kCrcTables[5][(v >> 16) & 0xFF] ^
        kCrcTables[4][(v >> 24) & 0xFF] ^ kCrcTables[3][(v >> 32) & 0xFF] ^ kCrcTables[2][(v >> 40) & 0xFF] ^
        kCrcTables[1][(v >> 48) & 0xFF] ^ kCrcTables[0][v >> 56];
  }
  for (; size > 0; ++p, --size) c = kCrcTables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)

// x^n modulo the polynomial, highest power in the highest bit.
constexpr uint32_t crc_x_power_mod(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= kPolynomial;
  }
  return static_cast<uint32_t>(r);
}

// The multiplier of a reflected 64-bit half: `q` (degree below 32) bit-reversed
// into the top 32 bits, so that the 127-bit product lands one power short of
// the 128-bit register's alignment (folded into the exponent below).
constexpr uint64_t crc_reflected_multiplier(uint32_t q) {
  uint64_t out = 0;
  for (int e = 0; e < 32; ++e) {
    if (q & (1u << e)) out |= 1ull << (63 - e);
  }
  return out;
}

// Folding a 128-bit register forward by `bits`: its first (lowest) half holds
// the higher powers and is multiplied by x^(bits+63), its second by x^(bits-1).
struct CrcFoldConstants {
  uint64_t first_half;
  uint64_t second_half;
};
constexpr CrcFoldConstants crc_fold_constants(unsigned bits) {
  return {crc_reflected_multiplier(crc_x_power_mod(bits + 63)), crc_reflected_multiplier(crc_x_power_mod(bits - 1))};
}
constexpr CrcFoldConstants kFold128 = crc_fold_constants(128);
constexpr CrcFoldConstants kFold512 = crc_fold_constants(512);
constexpr CrcFoldConstants kFold2048 = crc_fold_constants(2048);

// Below this the table path is as fast and needs no vector set-up.
constexpr size_t kFoldThreshold = 64;
// The wide path starts with four full 512-bit registers.
constexpr size_t kWideFoldThreshold = 256;

__attribute__((target("pclmul,sse4.1"))) inline __m128i crc_fold(__m128i acc, __m128i k, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i second = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

// The folds' common tail: the remaining 16-byte steps into the one lane left,
// then that lane and the last bytes through the table.
__attribute__((target("pclmul,sse4.1"))) uint32_t finish_folded(__m128i lane, __m128i k128, const uint8_t* p,
                                                                size_t size) {
  for (; size >= 16; p += 16, size -= 16) {
    lane = crc_fold(lane, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), lane);
  return advance_sliced(advance_sliced(0, rest, sizeof rest), p, size);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t advance_folded(uint32_t c, const uint8_t* p, size_t size) {
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // The register joins the message: xored into its first four bytes, the
  // folded remainder is then checksummed from a zero register.
  __m128i acc = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  p += 16;
  size -= 16;
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.second_half), static_cast<long long>(kFold128.first_half));
  if (size >= 64) {
    // Four independent lanes, 64 bytes apart, hide the multiplier's latency.
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512.second_half), static_cast<long long>(kFold512.first_half));
    __m128i a1 = load(p), a2 = load(p + 16), a3 = load(p + 32);
    p += 48;
    size -= 48;
    while (size >= 64) {
      acc = crc_fold(acc, k512, load(p));
      a1 = crc_fold(a1, k512, load(p + 16));
      a2 = crc_fold(a2, k512, load(p + 32));
      a3 = crc_fold(a3, k512, load(p + 48));
      p += 64;
      size -= 64;
    }
    acc = crc_fold(crc_fold(crc_fold(acc, k128, a1), k128, a2), k128, a3);
  }
  return finish_folded(acc, k128, p, size);
}

// The same folding four 128-bit lanes to a 512-bit register: four registers,
// 256 bytes a round, then folded together and into the 128-bit path's tail.
// On cores with 512-bit carry-less multiplies this checksums a 16 KiB block in
// a fraction of the 128-bit path's time, which a block cache miss pays in full.
#define MORVEX_CRC_WIDE __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

MORVEX_CRC_WIDE inline __m512i crc_fold_wide(__m512i acc, __m512i k, __m512i next) {
  const __m512i first = _mm512_clmulepi64_epi128(acc, k, 0x00);
  const __m512i second = _mm512_clmulepi64_epi128(acc, k, 0x11);
  return _mm512_ternarylogic_epi64(first, second, next, 0x96);  // first ^ second ^ next
}

MORVEX_CRC_WIDE inline __m512i crc_load_wide(const uint8_t* at) { return _mm512_loadu_si512(at); }

MORVEX_CRC_WIDE inline __m512i crc_wide_constants(CrcFoldConstants k) {
  const auto first = static_cast<long long>(k.first_half), second = static_cast<long long>(k.second_half);
  return _mm512_set_epi64(second, first, second, first, second, first, second, first);
}

MORVEX_CRC_WIDE uint32_t advance_folded_wide(uint32_t c, const uint8_t* p, size_t size) {
  __m512i a0 = _mm512_xor_si512(crc_load_wide(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m512i a1 = crc_load_wide(p + 64), a2 = crc_load_wide(p + 128), a3 = crc_load_wide(p + 192);
  p += 256;
  size -= 256;
  const __m512i k2048 = crc_wide_constants(kFold2048);
  while (size >= 256) {
    a0 = crc_fold_wide(a0, k2048, crc_load_wide(p));
    a1 = crc_fold_wide(a1, k2048, crc_load_wide(p + 64));
    a2 = crc_fold_wide(a2, k2048, crc_load_wide(p + 128));
    a3 = crc_fold_wide(a3, k2048, crc_load_wide(p + 192));
    p += 256;
    size -= 256;
  }
  const __m512i k512 = crc_wide_constants(kFold512);
  __m512i acc = crc_fold_wide(crc_fold_wide(crc_fold_wide(a0, k512, a1), k512, a2), k512, a3);
  for (; size >= 64; p += 64, size -= 64) acc = crc_fold_wide(acc, k512, crc_load_wide(p));
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.second_half), static_cast<long long>(kFold128.first_half));
  // The four lanes, first to last, go on through the 128-bit path's tail.
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, acc);
  const auto lane_at = [&](int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * i)); };
  __m128i lane = crc_fold(crc_fold(crc_fold(lane_at(0), k128, lane_at(1)), k128, lane_at(2)), k128, lane_at(3));
  return finish_folded(lane, k128, p, size);
}

bool has_clmul() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

bool has_wide_clmul() {
  static const bool supported = has_clmul() && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vpclmulqdq");
  return supported;
}

#endif

}  // namespace

bool crc32_path_available(Crc32Path path) {
  switch (path) {
    case Crc32Path::Sliced:
      return true;
#if defined(__x86_64__)
    case Crc32Path::Folded128:
      return has_clmul();
    case Crc32Path::Folded512:
      return has_wide_clmul();
#endif
    default:
      return false;
  }
}

uint32_t crc32_extend_on(Crc32Path path, uint32_t crc, std::span<const uint8_t> bytes) {
  const uint32_t c = ~crc;
#if defined(__x86_64__)
  if (path == Crc32Path::Folded512 && bytes.size() >= kWideFoldThreshold) {
    return ~advance_folded_wide(c, bytes.data(), bytes.size());
  }
  if (path != Crc32Path::Sliced && bytes.size() >= kFoldThreshold) {
    return ~advance_folded(c, bytes.data(), bytes.size());
  }
#endif
  return ~advance_sliced(c, bytes.data(), bytes.size());
}

uint32_t crc32_extend(uint32_t crc, std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
  if (bytes.size() >= kFoldThreshold) {
    static const Crc32Path widest = has_wide_clmul() ? Crc32Path::Folded512
                                    : has_clmul()    ? Crc32Path::Folded128
                                                     : Crc32Path::Sliced;
    return crc32_extend_on(widest, crc, bytes);
  }
#endif
  return ~advance_sliced(~crc, bytes.data(), bytes.size());
}

uint32_t crc32(std::span<const uint8_t> bytes) { return crc32_extend(0, bytes); }

uint32_t crc32_combine(uint32_t first_crc, uint32_t second_crc, uint64_t second_len) {
  // zlib's combine is logarithmic in the length and computes this same CRC.
  return static_cast<uint32_t>(::crc32_combine(first_crc, second_crc, static_cast<z_off_t>(second_len)));
}

uint32_t crc32_of_u32_le(uint32_t value) {
  const uint32_t c = ~value;
  return ~(kCrcTables[3][c & 0xFF] ^ kCrcTables[2][(c >> 8) & 0xFF] ^ kCrcTables[1][(c >> 16) & 0xFF] ^
           kCrcTables[0][c >> 24]);
}

uint32_t crc32_extend_bytewise(uint32_t crc, std::span<const uint8_t> bytes) {
  uint32_t c = ~crc;
  for (const uint8_t b : bytes) c = kCrcTables[0][(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace morvex::storage::format
