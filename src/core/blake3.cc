// The compression function runs its seven rounds over message words picked
// through a schedule computed at compile time, instead of permuting the
// message between rounds; each round is its own instance with constant
// indexes, which keeps state and message in registers.
#include "core/blake3.h"

#include <cstring>

namespace morvex::core {
namespace {

constexpr std::array<uint32_t, 8> kBlake3Iv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr uint32_t kBlake3ChunkStart = 1;
constexpr uint32_t kBlake3ChunkEnd = 2;
constexpr uint32_t kBlake3Parent = 4;
constexpr uint32_t kBlake3Root = 8;
constexpr size_t kBlake3BlockLen = 64;
constexpr size_t kBlake3ChunkLen = 1024;

using Blake3Schedule = std::array<std::array<uint8_t, 16>, 7>;

constexpr Blake3Schedule make_blake3_schedule() {
  constexpr std::array<uint8_t, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  Blake3Schedule schedule{};
  for (uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
  for (size_t round = 1; round < 7; ++round)
    for (size_t i = 0; i < 16; ++i) schedule[round][i] = schedule[round - 1][kPermutation[i]];
  return schedule;
}
constexpr Blake3Schedule kBlake3Schedule = make_blake3_schedule();

inline uint32_t blake3_rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t blake3_load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void blake3_g(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t x, uint32_t y) {
  a = a + b + x;
  d = blake3_rotr(d ^ a, 16);
  c = c + d;
  b = blake3_rotr(b ^ c, 12);
  a = a + b + y;
  d = blake3_rotr(d ^ a, 8);
  c = c + d;
  b = blake3_rotr(b ^ c, 7);
}

// One round with its message indexes as constants, so the state and the
// message stay in registers.
template <size_t R>
inline void blake3_round(uint32_t (&s)[16], const uint32_t (&m)[16]) {
  constexpr auto& r = kBlake3Schedule[R];
  blake3_g(s[0], s[4], s[8], s[12], m[r[0]], m[r[1]]);
  blake3_g(s[1], s[5], s[9], s[13], m[r[2]], m[r[3]]);
  blake3_g(s[2], s[6], s[10], s[14], m[r[4]], m[r[5]]);
  blake3_g(s[3], s[7], s[11], s[15], m[r[6]], m[r[7]]);
  blake3_g(s[0], s[5], s[10], s[15], m[r[8]], m[r[9]]);
  blake3_g(s[1], s[6], s[11], s[12], m[r[10]], m[r[11]]);
  blake3_g(s[2], s[7], s[8], s[13], m[r[12]], m[r[13]]);
  blake3_g(s[3], s[4], s[9], s[14], m[r[14]], m[r[15]]);
}

// The full 16-word output; chaining values take its first 8 words.
std::array<uint32_t, 16> blake3_compress(const std::array<uint32_t, 8>& cv, const uint8_t* block, uint32_t block_len,
                                         uint64_t counter, uint32_t flags) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = blake3_load32(block + 4 * i);
  uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                    kBlake3Iv[0], kBlake3Iv[1], kBlake3Iv[2], kBlake3Iv[3], static_cast<uint32_t>(counter),
                    static_cast<uint32_t>(counter >> 32), block_len, flags};
  blake3_round<0>(s, m);
  blake3_round<1>(s, m);
  blake3_round<2>(s, m);
  blake3_round<3>(s, m);
  blake3_round<4>(s, m);
  blake3_round<5>(s, m);
  blake3_round<6>(s, m);
  std::array<uint32_t, 16> out;
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
  return out;
}

std::array<uint32_t, 8> blake3_first_eight(const std::array<uint32_t, 16>& words) {
  std::array<uint32_t, 8> out;
  std::memcpy(out.data(), words.data(), sizeof(out));
  return out;
}

void blake3_parent_block(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right, uint8_t* block) {
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) {
      block[4 * i + b] = static_cast<uint8_t>(left[i] >> (8 * b));
      block[32 + 4 * i + b] = static_cast<uint8_t>(right[i] >> (8 * b));
    }
}

std::array<uint32_t, 8> blake3_parent_cv(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right) {
  uint8_t block[kBlake3BlockLen];
  blake3_parent_block(left, right, block);
  return blake3_first_eight(blake3_compress(kBlake3Iv, block, kBlake3BlockLen, 0, kBlake3Parent));
}

}  // namespace

Blake3::Blake3() : chunk_cv_(kBlake3Iv) {}

void Blake3::start_chunk(uint64_t counter) {
  chunk_cv_ = kBlake3Iv;
  chunk_counter_ = counter;
  block_len_ = 0;
  blocks_compressed_ = 0;
}

void Blake3::push_chaining_value(Words value, uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count closes one complete subtree.
  while ((total_chunks & 1) == 0) {
    value = blake3_parent_cv(stack_[--stack_len_], value);
    total_chunks >>= 1;
  }
  stack_[stack_len_++] = value;
}

void Blake3::finish_chunk() {
  const uint32_t flags = (blocks_compressed_ == 0 ? kBlake3ChunkStart : 0) | kBlake3ChunkEnd;
  Words cv = blake3_first_eight(blake3_compress(chunk_cv_, block_.data(), static_cast<uint32_t>(block_len_), chunk_counter_, flags));
  push_chaining_value(cv, chunk_counter_ + 1);
  start_chunk(chunk_counter_ + 1);
}

void Blake3::update(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A full block is compressed only once more input follows it: the last
    // block of the input takes the end (and maybe root) flags.
    if (block_len_ == kBlake3BlockLen) {
      if (blocks_compressed_ == kBlake3ChunkLen / kBlake3BlockLen - 1) {
        finish_chunk();
      } else {
        const uint32_t flags = blocks_compressed_ == 0 ? kBlake3ChunkStart : 0;
        chunk_cv_ = blake3_first_eight(blake3_compress(chunk_cv_, block_.data(), kBlake3BlockLen, chunk_counter_, flags));
        ++blocks_compressed_;
        block_len_ = 0;
      }
    }
    // Straight from the input while a whole block and more remain in the chunk.
    while (block_len_ == 0 && left > kBlake3BlockLen && blocks_compressed_ < kBlake3ChunkLen / kBlake3BlockLen - 1) {
      const uint32_t flags = blocks_compressed_ == 0 ? kBlake3ChunkStart : 0;
      chunk_cv_ = blake3_first_eight(blake3_compress(chunk_cv_, p, kBlake3BlockLen, chunk_counter_, flags));
      ++blocks_compressed_;
      p += kBlake3BlockLen;
      left -= kBlake3BlockLen;
    }
    const size_t take = std::min(kBlake3BlockLen - block_len_, left);
    std::memcpy(block_.data() + block_len_, p, take);
    block_len_ += take;
    p += take;
    left -= take;
  }
}

void Blake3::update(std::string_view text) {
  update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Blake3Digest Blake3::finalize() const {
  // The output node: the last block of the current chunk, then one parent
  // per subtree on the stack, from the right; the last node takes the root flag.
  Words cv = chunk_cv_;
  std::array<uint8_t, kBlake3BlockLen> block{};
  std::memcpy(block.data(), block_.data(), block_len_);
  uint32_t block_len = static_cast<uint32_t>(block_len_);
  uint64_t counter = chunk_counter_;
  uint32_t flags = (blocks_compressed_ == 0 ? kBlake3ChunkStart : 0) | kBlake3ChunkEnd;
  for (size_t i = stack_len_; i > 0; --i) {
    Words right = blake3_first_eight(blake3_compress(cv, block.data(), block_len, counter, flags));
    blake3_parent_block(stack_[i - 1], right, block.data());
    cv = kBlake3Iv;
    block_len = kBlake3BlockLen;
    counter = 0;
    flags = kBlake3Parent;
  }
  const auto out = blake3_compress(cv, block.data(), block_len, counter, flags | kBlake3Root);
  Blake3Digest digest;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<uint8_t>(out[i] >> (8 * b));
  return digest;
}

Blake3Digest blake3(std::span<const uint8_t> bytes) {
  Blake3 hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

}  // namespace morvex::core
