// The recency list and free stack of one block-cache shard.
#include "storage/table/lru_slab.h"

#include "core/result.h"

namespace morvex::storage::table {

namespace {

uint64_t charge_of(const TableBlockCacheValue& value) { return value ? value->size() : 0; }

}  // namespace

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

TableBlockCacheValue LruSlab::get(const TableBlockCacheKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  const uint32_t slot = it->second;
  MORVEX_CHECK(slots_[slot].entry.has_value(), "block cache index names an empty slot");
  if (tail_ != slot) {
    unlink(slot);
    link_at_tail(slot);
  }
  return slots_[slot].entry->value;
}

bool LruSlab::contains(const TableBlockCacheKey& key) const { return index_.contains(key); }

bool LruSlab::insert(TableBlockCacheKey key, TableBlockCacheValue value) {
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
  const uint64_t charge = charge_of(value);
  used_bytes_ = used_bytes_ > UINT64_MAX - charge ? UINT64_MAX : used_bytes_ + charge;
  index_.emplace(key, slot);
  slots_[slot].entry = Entry{std::move(key), std::move(value)};
  link_at_tail(slot);
  return true;
}

void LruSlab::remove_slot(uint32_t slot) {
  unlink(slot);
  Slot& s = slots_[slot];
  MORVEX_CHECK(s.entry.has_value(), "block cache recency list holds an empty slot");
  const uint64_t charge = charge_of(s.entry->value);
  used_bytes_ = charge > used_bytes_ ? 0 : used_bytes_ - charge;
  index_.erase(s.entry->key);
  s.entry.reset();
  s.next = free_;
  free_ = slot;
}

bool LruSlab::evict_lru() {
  if (head_ == kNone) return false;
  remove_slot(head_);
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

bool LruSlab::invariants_hold() const {
  // Forward walk: every listed slot occupied, back links consistent.
  size_t listed = 0;
  uint64_t bytes = 0;
  uint32_t prev = kNone;
  for (uint32_t slot = head_; slot != kNone; slot = slots_[slot].next) {
    if (slot >= slots_.size() || ++listed > slots_.size()) return false;
    const Slot& s = slots_[slot];
    if (s.prev != prev || !s.entry) return false;
    auto it = index_.find(s.entry->key);
    if (it == index_.end() || it->second != slot) return false;
    bytes += charge_of(s.entry->value);
    prev = slot;
  }
  if (prev != tail_ || listed != index_.size() || bytes != used_bytes_) return false;
  // Free stack: empty slots only, and together with the list covers every slot.
  size_t freed = 0;
  for (uint32_t slot = free_; slot != kNone; slot = slots_[slot].next) {
    if (slot >= slots_.size() || ++freed > slots_.size() || slots_[slot].entry) return false;
  }
  return listed + freed == slots_.size();
}

}  // namespace morvex::storage::table
