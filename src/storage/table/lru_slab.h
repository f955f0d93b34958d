// LruSlab: the entries of one block-cache shard in recency order. Entries live
// in a growable list of slots linked into a doubly linked recency list by
// 32-bit slot indices; freed slots are kept on a stack and reused, so a full
// shard that keeps evicting and inserting does not allocate slots.
//
// Keys are found through an open-addressed table of slot indices (linear
// probing, deletion by backward shift): a lookup is one hash and a short walk
// over a flat array, with no node to allocate on insert or free on eviction.
//
//   head (least recently used) --next--> ... --next--> tail (most recently used)
//   free -> slot --next--> slot --next--> ... (free slots hold no entry)
//
// An entry may carry a companion value beside its own (a plain data block's
// frame carries its entry offsets): one lookup and one recency move serve
// both, and the pair is charged, evicted and removed as one entry.
//
// A hit does not move its entry at once: it notes the slot in a short list of
// pending hits, and the moves are made together, in the order the hits came,
// before anything that depends on the order (an insert, an eviction, a
// removal, a question about either end) or when the list is full. The order
// is therefore exactly least-recently-used, while most hits write one slot
// index instead of relinking an entry among neighbours in cold memory; a
// batch moves each slot once, after its last hit, and fetches the entries it
// relinks before relinking any.
//
// The slab also counts its entries per table, so a purge of dropped tables
// learns from a handful of table ids whether it has anything to remove,
// instead of walking every entry to find out.
#pragma once

#include <array>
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

  // The index hash of a key, from its shard hash (table_block_cache_key_hash):
  // the shard hash is computed once per operation and serves both choices.
  static uint64_t index_hash(uint64_t shard_hash);

  // `hash` is always index_hash(table_block_cache_key_hash(key)).
  // The value when cached, made the most recently used entry; null otherwise.
  TableBlockCacheValue get(const TableBlockCacheKey& key, uint64_t hash);
  // The slot of a cached key, made the most recently used entry (its move
  // pending, see above); kNone otherwise.
  uint32_t touch(TableBlockCacheKeyRef key, uint64_t hash);
  // The value and companion (null when none) of an occupied slot.
  const TableBlockCacheValue& value_of(uint32_t slot) const { return slots_[slot].entry->value; }
  const TableBlockCacheValue& companion_of(uint32_t slot) const { return slots_[slot].entry->companion; }
  // Gives an occupied slot without a companion the given one, charging it.
  void attach_companion(uint32_t slot, TableBlockCacheValue companion);
  // The least recently used slot, kNone when empty.
  uint32_t lru_slot() {
    apply_pending_hits();
    return head_;
  }
  // The most recently used slot (the one insert just filled), kNone when empty.
  uint32_t mru_slot() {
    apply_pending_hits();
    return tail_;
  }
  // Whether the key is cached; recency is untouched.
  bool contains(const TableBlockCacheKey& key, uint64_t hash) const;
  // Caches an absent key as the most recently used entry. False (nothing
  // changed) only when a new slot would need the reserved index 2^32 - 1.
  bool insert(TableBlockCacheKey key, TableBlockCacheValue value, uint64_t hash);
  // Drops the least recently used entry; false when there is none.
  bool evict_lru();
  // Drops the entry of one key; false when it is not cached.
  bool remove(TableBlockCacheKeyRef key, uint64_t hash);
  // Drops every entry whose key satisfies `matches`; returns how many.
  uint64_t remove_if(const std::function<bool(const TableBlockCacheKey&)>& matches);
  // Drops every entry of every table for which `dead` holds; walks the entries
  // only when some table held here is dead. Returns how many entries went.
  uint64_t remove_tables_if(const std::function<bool(const TableCacheTableId&)>& dead);

  uint64_t used_bytes() const { return used_bytes_; }
  size_t entry_count() const { return entries_; }
  size_t slot_count() const { return slots_.size(); }
  bool empty() const { return entries_ == 0; }

  // Walks every structure and reports whether the invariants hold (tests).
  bool invariants_hold() const;

 private:
  struct Entry {
    TableBlockCacheKey key;
    TableBlockCacheValue value;
    TableBlockCacheValue companion;  // charged with value and dropped with it
  };
  struct Slot {
    std::optional<Entry> entry;
    uint64_t hash = 0;  // of entry's key, kept for probing and regrowing the table
    uint32_t prev = kNone;
    uint32_t next = kNone;
  };
  // One position of the open-addressed table: the slot it names (kNone when
  // vacant) and the low half of that key's hash, so a probe rejects most
  // other keys without touching their slots.
  struct Bucket {
    uint32_t slot = kNone;
    uint32_t tag = 0;
  };

  // Moves the slots of pending hits to the tail, each after its last hit.
  void apply_pending_hits();
  void unlink(uint32_t slot);
  void link_at_tail(uint32_t slot);
  // Unlinks, unindexes and frees an occupied slot, releasing its value.
  void remove_slot(uint32_t slot);

  // The table position holding `key`, or kNoPosition.
  size_t find_position(TableBlockCacheKeyRef key, uint64_t hash) const;
  // The table position naming the occupied `slot`.
  size_t position_of_slot(uint32_t slot) const;
  void index_insert(uint32_t slot);
  void index_erase(size_t position);
  void grow_index();

  static constexpr size_t kNoPosition = SIZE_MAX;

  struct TableIdHash {
    size_t operator()(const TableCacheTableId& id) const noexcept { return id.index_hash(); }
  };

  std::vector<Slot> slots_;
  std::vector<Bucket> buckets_;  // a power of two in size, at most half full
  size_t entries_ = 0;
  uint64_t used_bytes_ = 0;
  uint32_t head_ = kNone;
  uint32_t tail_ = kNone;
  uint32_t free_ = kNone;
  // Hits whose moves to the tail are still to be made, oldest first.
  static constexpr size_t kPendingHits = 32;
  std::array<uint32_t, kPendingHits> pending_{};
  size_t pending_count_ = 0;
  // Entries held per table; a table with none has no element.
  std::unordered_map<TableCacheTableId, size_t, TableIdHash> table_entries_;
};

}  // namespace morvex::storage::table
