// The recency list and free stack of one block-cache shard.
#include "storage/table/lru_slab.h"

#include "core/mix64.h"
#include "core/result.h"

namespace morvex::storage::table {

namespace {

uint64_t charge_of(const TableBlockCacheValue& value) { return value ? value->size() : 0; }

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

constexpr size_t kInitialBuckets = 16;

}  // namespace

uint64_t LruSlab::index_hash(uint64_t shard_hash) {
  // Every key of a shard leaves the same residue modulo the shard count, so the
  // probe position must not come from the low bits as they are: a full
  // avalanche makes every bit depend on all of them.
  return core::mix64(shard_hash);
}

size_t LruSlab::find_position(TableBlockCacheKeyRef key, uint64_t hash) const {
  if (buckets_.empty()) return kNoPosition;
  const size_t mask = buckets_.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(hash);
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const Bucket& b = buckets_[i];
    if (b.slot == kNone) return kNoPosition;
    if (b.tag == tag) {
      const Slot& s = slots_[b.slot];
      if (s.hash == hash && s.entry->key == key) return i;
    }
  }
}

size_t LruSlab::position_of_slot(uint32_t slot) const {
  // The slot's own index is what the table holds, so the walk compares no key.
  const size_t mask = buckets_.size() - 1;
  for (size_t i = static_cast<size_t>(slots_[slot].hash) & mask;; i = (i + 1) & mask) {
    const uint32_t held = buckets_[i].slot;
    if (held == slot) return i;
    MORVEX_CHECK(held != kNone, "block cache entry missing from its index");
  }
}

void LruSlab::index_insert(uint32_t slot) {
  if ((entries_ + 1) * 2 > buckets_.size()) grow_index();
  const uint64_t hash = slots_[slot].hash;
  const size_t mask = buckets_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (buckets_[i].slot != kNone) i = (i + 1) & mask;
  buckets_[i] = Bucket{slot, static_cast<uint32_t>(hash)};
  ++entries_;
}

void LruSlab::index_erase(size_t position) {
  // Backward shift: pull later members of the probe run into the hole so that
  // every remaining key stays reachable from its home without tombstones.
  const size_t mask = buckets_.size() - 1;
  size_t hole = position;
  for (size_t j = (hole + 1) & mask; buckets_[j].slot != kNone; j = (j + 1) & mask) {
    const size_t home = static_cast<size_t>(slots_[buckets_[j].slot].hash) & mask;
    // Move j into the hole unless its home lies cyclically in (hole, j].
    const bool home_after_hole = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (home_after_hole) continue;
    buckets_[hole] = buckets_[j];
    hole = j;
  }
  buckets_[hole] = Bucket{};
  --entries_;
}

void LruSlab::grow_index() {
  const size_t size = buckets_.empty() ? kInitialBuckets : buckets_.size() * 2;
  buckets_.assign(size, Bucket{});
  const size_t mask = size - 1;
  for (uint32_t slot = head_; slot != kNone; slot = slots_[slot].next) {
    const uint64_t hash = slots_[slot].hash;
    size_t i = static_cast<size_t>(hash) & mask;
    while (buckets_[i].slot != kNone) i = (i + 1) & mask;
    buckets_[i] = Bucket{slot, static_cast<uint32_t>(hash)};
  }
}

void LruSlab::unlink(uint32_t slot) {
  Slot& s = slots_[slot];
  if (s.prev != kNone) {
    slots_[s.prev].next = s.next;
  } else {
    head_ = s.next;
  }
  if (s.next != kNone) {
    slots_[s.next].prev = s.prev;
  } else {
    tail_ = s.prev;
  }
  s.prev = kNone;
  s.next = kNone;
}

void LruSlab::link_at_tail(uint32_t slot) {
  Slot& s = slots_[slot];
  s.prev = tail_;
  s.next = kNone;
  if (tail_ != kNone) {
    slots_[tail_].next = slot;
  } else {
    head_ = slot;
  }
  tail_ = slot;
}

uint32_t LruSlab::touch(TableBlockCacheKeyRef key, uint64_t hash) {
  const size_t position = find_position(key, hash);
  if (position == kNoPosition) return kNone;
  const uint32_t slot = buckets_[position].slot;
  MORVEX_CHECK(slots_[slot].entry.has_value(), "block cache index names an empty slot");
  // A slot at the tail with nothing pending is already where the move would put it.
  if (pending_count_ == 0 && tail_ == slot) return slot;
  if (pending_count_ != 0 && pending_[pending_count_ - 1] == slot) return slot;
  if (pending_count_ == kPendingHits) apply_pending_hits();
  pending_[pending_count_++] = slot;
  return slot;
}

void LruSlab::apply_pending_hits() {
  if (pending_count_ == 0) return;
  // Moving every hit to the tail in turn leaves the slots hit in the order of
  // their last hits; only those last moves are made. The entries they relink
  // are fetched first, so their cache misses overlap instead of queueing.
  const size_t count = pending_count_;
  pending_count_ = 0;
  std::array<bool, kPendingHits> last{};
  for (size_t i = 0; i < count; ++i) {
    last[i] = true;
    for (size_t j = i + 1; j < count; ++j) {
      if (pending_[j] == pending_[i]) {
        last[i] = false;
        break;
      }
    }
    if (!last[i]) continue;
    const Slot& s = slots_[pending_[i]];
    if (s.prev != kNone) __builtin_prefetch(&slots_[s.prev], 1);
    if (s.next != kNone) __builtin_prefetch(&slots_[s.next], 1);
  }
  for (size_t i = 0; i < count; ++i) {
    if (!last[i] || tail_ == pending_[i]) continue;
    unlink(pending_[i]);
    link_at_tail(pending_[i]);
  }
}

TableBlockCacheValue LruSlab::get(const TableBlockCacheKey& key, uint64_t hash) {
  const uint32_t slot = touch(key, hash);
  return slot == kNone ? nullptr : slots_[slot].entry->value;
}

void LruSlab::attach_companion(uint32_t slot, TableBlockCacheValue companion) {
  Entry& entry = *slots_[slot].entry;
  MORVEX_CHECK(!entry.companion, "block cache entry already carries a companion");
  used_bytes_ = add_saturating(used_bytes_, charge_of(companion));
  entry.companion = std::move(companion);
}

bool LruSlab::contains(const TableBlockCacheKey& key, uint64_t hash) const {
  return find_position(key, hash) != kNoPosition;
}

bool LruSlab::insert(TableBlockCacheKey key, TableBlockCacheValue value, uint64_t hash) {
  apply_pending_hits();
  uint32_t slot = free_;
  if (slot != kNone) {
    free_ = slots_[slot].next;
  } else {
    // Index 2^32 - 1 means "none" in the links; a shard never gets near it,
    // since every entry costs at least one byte of a bounded capacity.
    if (slots_.size() >= kNone) return false;
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  used_bytes_ = add_saturating(used_bytes_, charge_of(value));
  slots_[slot].hash = hash;
  ++table_entries_[key.table_cache_id];
  slots_[slot].entry = Entry{std::move(key), std::move(value), nullptr};
  index_insert(slot);  // before linking: a regrown table is rebuilt from the recency list
  link_at_tail(slot);
  return true;
}

void LruSlab::remove_slot(uint32_t slot) {
  // A freed slot may not stay among the pending hits, where it would be moved once reused.
  apply_pending_hits();
  unlink(slot);
  Slot& s = slots_[slot];
  MORVEX_CHECK(s.entry.has_value(), "block cache recency list holds an empty slot");
  const uint64_t charge = add_saturating(charge_of(s.entry->value), charge_of(s.entry->companion));
  used_bytes_ = charge > used_bytes_ ? 0 : used_bytes_ - charge;
  index_erase(position_of_slot(slot));
  const auto held = table_entries_.find(s.entry->key.table_cache_id);
  MORVEX_CHECK(held != table_entries_.end() && held->second != 0, "block cache entry missing from its table count");
  if (--held->second == 0) table_entries_.erase(held);
  s.entry.reset();
  s.next = free_;
  free_ = slot;
}

bool LruSlab::evict_lru() {
  apply_pending_hits();
  if (head_ == kNone) return false;
  remove_slot(head_);
  return true;
}

bool LruSlab::remove(TableBlockCacheKeyRef key, uint64_t hash) {
  const size_t position = find_position(key, hash);
  if (position == kNoPosition) return false;
  remove_slot(buckets_[position].slot);
  return true;
}

uint64_t LruSlab::remove_if(const std::function<bool(const TableBlockCacheKey&)>& matches) {
  std::vector<uint32_t> doomed;
  for (uint32_t slot = head_; slot != kNone; slot = slots_[slot].next) {
    if (matches(slots_[slot].entry->key)) doomed.push_back(slot);
  }
  for (uint32_t slot : doomed) remove_slot(slot);
  return doomed.size();
}

uint64_t LruSlab::remove_tables_if(const std::function<bool(const TableCacheTableId&)>& dead) {
  std::vector<TableCacheTableId> doomed_tables;
  for (const auto& [id, count] : table_entries_) {
    if (dead(id)) doomed_tables.push_back(id);
  }
  if (doomed_tables.empty()) return 0;
  return remove_if([&](const TableBlockCacheKey& key) {
    for (const TableCacheTableId& id : doomed_tables) {
      if (key.table_cache_id == id) return true;
    }
    return false;
  });
}

bool LruSlab::invariants_hold() const {
  // Forward walk: every listed slot occupied, back links consistent.
  size_t listed = 0;
  uint64_t bytes = 0;
  uint32_t prev = kNone;
  for (uint32_t slot = head_; slot != kNone; slot = slots_[slot].next) {
    if (slot >= slots_.size() || ++listed > slots_.size()) return false;
    const Slot& s = slots_[slot];
    if (s.prev != prev || !s.entry) return false;
    if (s.hash != index_hash(table_block_cache_key_hash(s.entry->key))) return false;
    const size_t position = find_position(s.entry->key, s.hash);
    if (position == kNoPosition || buckets_[position].slot != slot) return false;
    bytes += charge_of(s.entry->value) + charge_of(s.entry->companion);
    prev = slot;
  }
  if (prev != tail_ || listed != entries_ || bytes != used_bytes_) return false;
  std::unordered_map<TableCacheTableId, size_t, TableIdHash> counted;
  for (uint32_t slot = head_; slot != kNone; slot = slots_[slot].next)
    ++counted[slots_[slot].entry->key.table_cache_id];
  if (counted != table_entries_) return false;
  size_t indexed = 0;
  for (const Bucket& b : buckets_) indexed += b.slot != kNone;
  if (indexed != entries_ || entries_ * 2 > buckets_.size()) return false;
  // Free stack: empty slots only, and together with the list covers every slot.
  size_t freed = 0;
  for (uint32_t slot = free_; slot != kNone; slot = slots_[slot].next) {
    if (slot >= slots_.size() || ++freed > slots_.size() || slots_[slot].entry) return false;
  }
  if (listed + freed != slots_.size() || pending_count_ > kPendingHits) return false;
  // Pending hits name occupied slots only.
  for (size_t i = 0; i < pending_count_; ++i) {
    if (pending_[i] >= slots_.size() || !slots_[pending_[i]].entry) return false;
  }
  return true;
}

}  // namespace morvex::storage::table
