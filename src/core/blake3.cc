// The compression function runs its seven rounds over message words picked
// through a schedule computed at compile time, instead of permuting the
// message between rounds.
#include "core/blake3.h"

#include <cstring>

namespace morvex::core {
namespace {

constexpr std::array<uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr uint32_t kChunkStart = 1;
constexpr uint32_t kChunkEnd = 2;
constexpr uint32_t kParent = 4;
constexpr uint32_t kRoot = 8;
constexpr size_t kBlockLen = 64;
constexpr size_t kChunkLen = 1024;

using Schedule = std::array<std::array<uint8_t, 16>, 7>;

constexpr Schedule make_schedule() {
  constexpr std::array<uint8_t, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  Schedule schedule{};
  for (uint8_t i = 0; i < 16; ++i) schedule[0][i] = i;
  for (size_t round = 1; round < 7; ++round)
    for (size_t i = 0; i < 16; ++i) schedule[round][i] = schedule[round - 1][kPermutation[i]];
  return schedule;
}
constexpr Schedule kSchedule = make_schedule();

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void g(uint32_t* s, int a, int b, int c, int d, uint32_t x, uint32_t y) {
  s[a] = s[a] + s[b] + x;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + y;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The full 16-word output; chaining values take its first 8 words.
std::array<uint32_t, 16> compress(const std::array<uint32_t, 8>& cv, const uint8_t* block, uint32_t block_len,
                                  uint64_t counter, uint32_t flags) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                    kIv[0], kIv[1], kIv[2], kIv[3], static_cast<uint32_t>(counter),
                    static_cast<uint32_t>(counter >> 32), block_len, flags};
  for (const auto& r : kSchedule) {
    g(s, 0, 4, 8, 12, m[r[0]], m[r[1]]);
    g(s, 1, 5, 9, 13, m[r[2]], m[r[3]]);
    g(s, 2, 6, 10, 14, m[r[4]], m[r[5]]);
    g(s, 3, 7, 11, 15, m[r[6]], m[r[7]]);
    g(s, 0, 5, 10, 15, m[r[8]], m[r[9]]);
    g(s, 1, 6, 11, 12, m[r[10]], m[r[11]]);
    g(s, 2, 7, 8, 13, m[r[12]], m[r[13]]);
    g(s, 3, 4, 9, 14, m[r[14]], m[r[15]]);
  }
  std::array<uint32_t, 16> out;
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
  return out;
}

std::array<uint32_t, 8> first_eight(const std::array<uint32_t, 16>& words) {
  std::array<uint32_t, 8> out;
  std::memcpy(out.data(), words.data(), sizeof(out));
  return out;
}

void parent_block(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right, uint8_t* block) {
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) {
      block[4 * i + b] = static_cast<uint8_t>(left[i] >> (8 * b));
      block[32 + 4 * i + b] = static_cast<uint8_t>(right[i] >> (8 * b));
    }
}

std::array<uint32_t, 8> parent_cv(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right) {
  uint8_t block[kBlockLen];
  parent_block(left, right, block);
  return first_eight(compress(kIv, block, kBlockLen, 0, kParent));
}

}  // namespace

Blake3::Blake3() : chunk_cv_(kIv) {}

void Blake3::start_chunk(uint64_t counter) {
  chunk_cv_ = kIv;
  chunk_counter_ = counter;
  block_len_ = 0;
  blocks_compressed_ = 0;
}

void Blake3::push_chaining_value(Words value, uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count closes one complete subtree.
  while ((total_chunks & 1) == 0) {
    value = parent_cv(stack_[--stack_len_], value);
    total_chunks >>= 1;
  }
  stack_[stack_len_++] = value;
}

void Blake3::finish_chunk() {
  const uint32_t flags = (blocks_compressed_ == 0 ? kChunkStart : 0) | kChunkEnd;
  Words cv = first_eight(compress(chunk_cv_, block_.data(), static_cast<uint32_t>(block_len_), chunk_counter_, flags));
  push_chaining_value(cv, chunk_counter_ + 1);
  start_chunk(chunk_counter_ + 1);
}

void Blake3::update(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A full block is compressed only once more input follows it: the last
    // block of the input takes the end (and maybe root) flags.
    if (block_len_ == kBlockLen) {
      if (blocks_compressed_ == kChunkLen / kBlockLen - 1) {
        finish_chunk();
      } else {
        const uint32_t flags = blocks_compressed_ == 0 ? kChunkStart : 0;
        chunk_cv_ = first_eight(compress(chunk_cv_, block_.data(), kBlockLen, chunk_counter_, flags));
        ++blocks_compressed_;
        block_len_ = 0;
      }
    }
    // Straight from the input while a whole block and more remain in the chunk.
    while (block_len_ == 0 && left > kBlockLen && blocks_compressed_ < kChunkLen / kBlockLen - 1) {
      const uint32_t flags = blocks_compressed_ == 0 ? kChunkStart : 0;
      chunk_cv_ = first_eight(compress(chunk_cv_, p, kBlockLen, chunk_counter_, flags));
      ++blocks_compressed_;
      p += kBlockLen;
      left -= kBlockLen;
    }
    const size_t take = std::min(kBlockLen - block_len_, left);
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
  std::array<uint8_t, kBlockLen> block{};
  std::memcpy(block.data(), block_.data(), block_len_);
  uint32_t block_len = static_cast<uint32_t>(block_len_);
  uint64_t counter = chunk_counter_;
  uint32_t flags = (blocks_compressed_ == 0 ? kChunkStart : 0) | kChunkEnd;
  for (size_t i = stack_len_; i > 0; --i) {
    Words right = first_eight(compress(cv, block.data(), block_len, counter, flags));
    parent_block(stack_[i - 1], right, block.data());
    cv = kIv;
    block_len = kBlockLen;
    counter = 0;
    flags = kParent;
  }
  const auto out = compress(cv, block.data(), block_len, counter, flags | kRoot);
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
