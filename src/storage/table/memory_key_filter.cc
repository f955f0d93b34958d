// Adding to and probing the memtable key filter.
#include "storage/table/memory_key_filter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/mix64.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

namespace {

// Probe i of a hash: h + i * step, where an odd step visits distinct bits.
uint64_t probe_step(uint64_t hash) { return std::rotl(hash, 32) | 1; }

}  // namespace

MemoryKeyFilter::MemoryKeyFilter(uint64_t key_capacity) {
  if (key_capacity == 0) return;
  // Capacities come from a memtable's row count, far below an overflow.
  const uint64_t bits = std::bit_ceil(std::max<uint64_t>(key_capacity * kBitsPerKey, 64));
  bit_mask_ = bits - 1;
  words_.assign(bits / 64, 0);
  key_capacity_ = bits / kBitsPerKey;  // the rounding up is room for more keys
}

uint64_t MemoryKeyFilter::hash(std::span<const uint8_t> physical_key) {
  const uint8_t* p = physical_key.data();
  const size_t n = physical_key.size();
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = core::mix64(h ^ word);
  }
  uint64_t tail = 0;
  if (i < n) std::memcpy(&tail, p + i, n - i);
  return core::mix64(h ^ tail);
}

void MemoryKeyFilter::add(std::span<const uint8_t> physical_key) {
  ++key_count_;
  if (words_.empty()) return;
  const uint64_t h = hash(physical_key);
  const uint64_t step = probe_step(h);
  for (uint32_t i = 0; i < kProbes; ++i) {
    const uint64_t bit = (h + i * step) & bit_mask_;
    words_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

bool MemoryKeyFilter::might_contain(TablePreparedPointLookup& lookup) const {
  if (key_count_ == 0) return false;
  if (words_.empty()) return true;
  const uint64_t h = lookup.memory_filter_hash();
  const uint64_t step = probe_step(h);
  for (uint32_t i = 0; i < kProbes; ++i) {
    if (!bit_is_set((h + i * step) & bit_mask_)) return false;
  }
  return true;
}

uint64_t MemoryKeyFilter::grown_capacity() const {
  return std::max({kInitialKeyCapacity, key_capacity_ * 2, key_count_ * 2});
}

}  // namespace morvex::storage::table
