// MemoryKeyFilter: a bloom filter over the physical keys a memtable has
// received, so a point read passes over a memtable that cannot hold its key
// without walking the memtable's ordered map. A read view holds the live
// memtable and every frozen one not yet flushed; without it each of them costs
// a full map descent per read, the largest share of a durable point read while
// flushes lag behind a write burst.
//
// Probes come from one 64-bit hash of the key by double hashing, over a
// power-of-two bit count: a lookup computes that hash once for every memtable
// it visits, and an insert pays for one pass over its key. Neither the hash
// nor the bits outlive the process. Keys are only ever added: a rolled-back
// row leaves its bits set, which costs a false positive, never a missed row.
// The filter grows by rebuilding from the memtable's keys at twice the size
// once it holds as many keys as it was sized for.
//
// Not synchronised: the memtable state's lock guards it with the rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace morvex::storage::table {

class TablePreparedPointLookup;

class MemoryKeyFilter {
 public:
  static constexpr uint64_t kBitsPerKey = 10;
  static constexpr uint32_t kProbes = 7;  // about a 1% false-positive rate at 10 bits per key
  static constexpr uint64_t kInitialKeyCapacity = 1024;

  // Sized for `key_capacity` keys at the design false-positive rate; a
  // capacity of zero holds no bits and excludes nothing.
  explicit MemoryKeyFilter(uint64_t key_capacity = 0);

  // The filter's hash of a physical key.
  static uint64_t hash(std::span<const uint8_t> physical_key);

  // Records `physical_key` (an internal key without its version suffix).
  void add(std::span<const uint8_t> physical_key);
  // False only when no added key equals the lookup's physical key.
  bool might_contain(TablePreparedPointLookup& lookup) const;

  uint64_t key_count() const { return key_count_; }
  uint64_t key_capacity() const { return key_capacity_; }
  // Whether the next key would push the false-positive rate past the design
  // rate: the owner then rebuilds at `grown_capacity()`.
  bool needs_growth() const { return key_count_ >= key_capacity_; }
  uint64_t grown_capacity() const;

 private:
  bool bit_is_set(uint64_t bit) const { return (words_[bit >> 6] >> (bit & 63)) & 1; }

  std::vector<uint64_t> words_;
  uint64_t bit_mask_ = 0;  // the bit count less one; the count is a power of two
  uint64_t key_count_ = 0;
  uint64_t key_capacity_ = 0;
};

}  // namespace morvex::storage::table
