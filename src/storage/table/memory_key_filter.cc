// Adding to and probing the memtable key filter.
#include "storage/table/memory_key_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/mix64.h"
#include "core/result.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

namespace {

// One block is one cache line of bits.
constexpr uint64_t kBlockBits = 512;

// The first bit of the hash's block: the high half of the hash picks it,
// the low half places the probes inside it.
uint64_t block_start(uint64_t hash, uint64_t bit_mask) { return (hash >> 32) * kBlockBits & bit_mask; }

// Probe i of a hash within its block: a + i * step over the block's bits,
// where an odd step visits distinct bits.
uint64_t probe_start(uint64_t hash) { return hash & (kBlockBits - 1); }
uint64_t probe_step(uint64_t hash) { return (hash >> 9 & (kBlockBits - 1)) | 1; }

// Zeroed bits sized for `key_capacity` keys (at least one block).
MemoryKeyFilterBits empty_bits(uint64_t key_capacity) {
  // Capacities come from a memtable's row count, far below an overflow.
  const uint64_t bits = std::bit_ceil(std::max<uint64_t>(key_capacity * MemoryKeyFilter::kBitsPerKey, kBlockBits));
  MemoryKeyFilterBits out;
  out.words.assign(bits / 64, 0);
  out.bit_mask = bits - 1;
  out.key_capacity = bits / MemoryKeyFilter::kBitsPerKey;  // the rounding up is room for more keys
  return out;
}

void set_probes(MemoryKeyFilterWords& words, uint64_t bit_mask, uint64_t hash) {
  uint64_t* block = words.data() + block_start(hash, bit_mask) / 64;
  const uint64_t step = probe_step(hash);
  uint64_t bit = probe_start(hash);
  for (uint32_t i = 0; i < MemoryKeyFilter::kProbes; ++i, bit = (bit + step) & (kBlockBits - 1)) {
    block[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

}  // namespace

MemoryKeyFilter::MemoryKeyFilter(uint64_t key_capacity) {
  if (key_capacity == 0) return;
  MemoryKeyFilterBits bits = empty_bits(key_capacity);
  words_ = std::move(bits.words);
  bit_mask_ = bits.bit_mask;
  key_capacity_ = bits.key_capacity;
}

// One multiply and one rotation a word, and a single full mix at the end:
// every insert and every point read hashes a whole physical key, and the
// keys of one memtable share long prefixes (branch, space), so a full mix per
// word was most of the cost. Each step is a bijection of the state for a
// given word, so two states once apart stay apart until a later word differs
// as well; the final mix spreads the state over every probe's bits. The last
// word is read overlapping the one before it, where a copy of the few bytes
// left into a zeroed word cost a library call; the length in the seed keeps
// keys of different lengths apart.
uint64_t MemoryKeyFilter::hash(std::span<const uint8_t> physical_key) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  const auto step = [](uint64_t h, const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return std::rotl((h ^ word) * kMultiplier, 29);
  };
  const uint8_t* p = physical_key.data();
  const size_t n = physical_key.size();
  uint64_t h = 0xd6e8feb86659fd93ULL ^ n;
  if (n >= 8) {
    size_t i = 0;
    for (; n - i > 8; i += 8) h = step(h, p + i);
    h = step(h, p + n - 8);
  } else {
    uint8_t tail[8] = {};
    for (size_t i = 0; i < n; ++i) tail[i] = p[i];
    h = step(h, tail);
  }
  return core::mix64(h);
}

void MemoryKeyFilter::add(std::span<const uint8_t> physical_key) {
  ++key_count_;
  const uint64_t h = hash(physical_key);
  hashes_.push_back(h);
  if (!words_.empty()) set_probes(words_, bit_mask_, h);
}

bool MemoryKeyFilter::might_contain(TablePreparedPointLookup& lookup) const {
  if (key_count_ == 0) return false;
  if (words_.empty()) return true;
  return might_contain_hash(lookup.memory_filter_hash());
}

bool MemoryKeyFilter::might_contain_hash(uint64_t h) const {
  if (key_count_ == 0) return false;
  if (words_.empty()) return true;
  const uint64_t start = block_start(h, bit_mask_);
  const uint64_t step = probe_step(h);
  uint64_t bit = probe_start(h);
  for (uint32_t i = 0; i < kProbes; ++i, bit = (bit + step) & (kBlockBits - 1)) {
    if (!bit_is_set(start + bit)) return false;
  }
  return true;
}

uint64_t MemoryKeyFilter::grown_capacity() const {
  return std::max({kInitialKeyCapacity, key_capacity_ * 2, key_count_ * 2});
}

MemoryKeyFilterBits MemoryKeyFilter::build_grown() const {
  MemoryKeyFilterBits out = empty_bits(grown_capacity());
  for (const uint64_t h : hashes_) set_probes(out.words, out.bit_mask, h);
  out.keys_covered = hashes_.size();
  return out;
}

void MemoryKeyFilter::adopt_grown(MemoryKeyFilterBits bits) {
  MORVEX_CHECK(bits.keys_covered <= hashes_.size(), "grown filter bits come from this filter");
  for (uint64_t i = bits.keys_covered; i < hashes_.size(); ++i) set_probes(bits.words, bits.bit_mask, hashes_[i]);
  words_ = std::move(bits.words);
  bit_mask_ = bits.bit_mask;
  key_capacity_ = bits.key_capacity;
}

}  // namespace morvex::storage::table
