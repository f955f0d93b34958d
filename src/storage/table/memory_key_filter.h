// MemoryKeyFilter: a bloom filter over the physical keys a memtable has
// received, so a point read passes over a memtable that cannot hold its key
// without walking the memtable's ordered map. A read view holds the live
// memtable and every frozen one not yet flushed; without it each of them costs
// a full map descent per read, the largest share of a durable point read while
// flushes lag behind a write burst.
//
// Probes come from one 64-bit hash of the key by double hashing, within one
// 64-byte block of the bits that the hash picks among a power-of-two count of
// them: a lookup computes that hash once for every memtable it visits, an
// insert pays for one pass over its key, and each touches one cache line of
// the bits. Probes spread over the whole filter cost an insert a miss each
// once the bits left the caches between two commits, and a commit inserts a
// few keys; the blocks cost a little more false positives (a block fills
// unevenly), well within the design rate. Neither the hash
// nor the bits outlive the process. Keys are only ever added: a rolled-back
// row leaves its bits set, which costs a false positive, never a missed row.
// The filter grows to twice the size once it holds as many keys as it was
// sized for. It keeps each added key's hash, so growing sets the bits again
// from one sequential array instead of walking the memtable and hashing every
// key anew: the growth lands on the committing thread, and the rehash and the
// skiplist walk were most of its cost. The grown bits are the ones a filter
// built afresh from the same keys would hold.
//
// Not synchronised: the memtable state's lock guards it with the rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/table/line_aligned_allocator.h"

namespace morvex::storage::table {

class TablePreparedPointLookup;

// Each block of the bits is one cache line.
using MemoryKeyFilterWords = std::vector<uint64_t, LineAlignedAllocator<uint64_t>>;

// Bits for a grown filter, built from a filter's kept hashes while readers
// go on, then handed to that filter's `adopt_grown`.
struct MemoryKeyFilterBits {
  MemoryKeyFilterWords words;
  uint64_t bit_mask = 0;
  uint64_t key_capacity = 0;
  uint64_t keys_covered = 0;  // the kept hashes already set in `words`
};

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
  // The same answer for a key with this filter hash.
  bool might_contain_hash(uint64_t key_hash) const;

  uint64_t key_count() const { return key_count_; }
  uint64_t key_capacity() const { return key_capacity_; }
  // Whether the next key would push the false-positive rate past the design
  // rate: the owner then grows the filter to `grown_capacity()`.
  bool needs_growth() const { return key_count_ >= key_capacity_; }
  uint64_t grown_capacity() const;

  // The bits at `grown_capacity()` for the keys added so far. Const, so the
  // owner may build them under a shared lock.
  MemoryKeyFilterBits build_grown() const;
  // Takes bits built by `build_grown` on this filter, setting those of keys
  // added since.
  void adopt_grown(MemoryKeyFilterBits bits);

 private:
  bool bit_is_set(uint64_t bit) const { return (words_[bit >> 6] >> (bit & 63)) & 1; }

  MemoryKeyFilterWords words_;
  // The hash of every key added, in order.
  std::vector<uint64_t> hashes_;
  uint64_t bit_mask_ = 0;  // the bit count less one; the count is a power of two
  uint64_t key_count_ = 0;
  uint64_t key_capacity_ = 0;
};

}  // namespace morvex::storage::table
