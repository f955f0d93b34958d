// LruSlab: the entries of one block-cache shard in recency order. Entries live
// in a growable list of slots linked into a doubly linked recency list by
// 32-bit slot indices; freed slots are kept on a stack and reused, so a full
// shard that keeps evicting and inserting does not allocate slots.
//
//   head (least recently used) --next--> ... --next--> tail (most recently used)
//   free -> slot --next--> slot --next--> ... (free slots hold no entry)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "storage/table/table_block_cache_key.h"

namespace morvex::storage::table {

// Not synchronised: its block-cache shard's mutex guards every call.
class LruSlab {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The value when cached, made the most recently used entry; null otherwise.
  TableBlockCacheValue get(const TableBlockCacheKey& key);
  // Whether the key is cached; recency is untouched.
  bool contains(const TableBlockCacheKey& key) const;
  // Caches an absent key as the most recently used entry. False (nothing
  // changed) only when a new slot would need the reserved index 2^32 - 1.
  bool insert(TableBlockCacheKey key, TableBlockCacheValue value);
  // Drops the least recently used entry; false when there is none.
  bool evict_lru();
  // Drops every entry whose key satisfies `matches`; returns how many.
  uint64_t remove_if(const std::function<bool(const TableBlockCacheKey&)>& matches);

  uint64_t used_bytes() const { return used_bytes_; }
  size_t entry_count() const { return index_.size(); }
  size_t slot_count() const { return slots_.size(); }
  bool empty() const { return index_.empty(); }

  // Walks every structure and reports whether the invariants hold (tests).
  bool invariants_hold() const;

 private:
  struct Entry {
    TableBlockCacheKey key;
    TableBlockCacheValue value;
  };
  struct Slot {
    std::optional<Entry> entry;
    uint32_t prev = kNone;
    uint32_t next = kNone;
  };

  void unlink(uint32_t slot);
  void link_at_tail(uint32_t slot);
  // Unlinks, unindexes and frees an occupied slot, releasing its value.
  void remove_slot(uint32_t slot);

  // The index keeps each node's hash beside it, so a lookup walks a bucket
  // comparing hashes rather than recomputing the hash of every node it passes
  // (libstdc++ keeps them only for hashers that are not noexcept).
  struct IndexHash {
    size_t operator()(const TableBlockCacheKey& key) const { return std::hash<TableBlockCacheKey>()(key); }
  };

  std::vector<Slot> slots_;
  std::unordered_map<TableBlockCacheKey, uint32_t, IndexHash> index_;
  uint64_t used_bytes_ = 0;
  uint32_t head_ = kNone;
  uint32_t tail_ = kNone;
  uint32_t free_ = kNone;
};

}  // namespace morvex::storage::table
