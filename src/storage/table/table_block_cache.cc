// Shard sizing, shard choice and the insert/evict/remove paths of the block cache.
#include "storage/table/table_block_cache.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "core/saturating.h"
#include "core/enum_names.h"

namespace morvex::storage::table {

namespace {

constexpr uint64_t kMinShardBytes = 65'536;
// Stands in for a processor count of 0, which means unknown.
constexpr unsigned kFallbackProcessors = 4;
constexpr unsigned kMinShards = 4;
constexpr unsigned kMaxShards = 64;

}  // namespace

// A kind without a row here is named "unknown", so a new enumerator needs its own entry.
constexpr core::EnumName<TableBlockCacheInsertKind> kTableBlockCacheInsertKindNames[] = {
    {TableBlockCacheInsertKind::Inserted, "inserted"},
    {TableBlockCacheInsertKind::AlreadyPresent, "already_present"},
    {TableBlockCacheInsertKind::Rejected, "rejected"},
    {TableBlockCacheInsertKind::NoFreeRoom, "no_free_room"},
};
std::string_view name(TableBlockCacheInsertKind kind) {
  return core::enum_name(kTableBlockCacheInsertKindNames, kind, "unknown");
}

unsigned available_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors in the affinity mask, not those in the machine: a process pinned to 2 of
  // 16 gets 2. If the call fails, hardware_concurrency answers instead, and that may itself be 0.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::thread::hardware_concurrency();
}

// Takes one shard per processor, held between 4 and 64, then fewer if the capacity is small, but
// at least one. For 200,000 bytes and 8 processors, 200,000 / 65,536 allows 3 shards; each gets
// 66,666 bytes and the remainder of 2 goes to the first two, giving 66,667, 66,667 and 66,666.
std::vector<uint64_t> table_block_cache_shard_capacities(uint64_t capacity, unsigned processors) {
  const uint64_t p = std::clamp(processors == 0 ? kFallbackProcessors : processors, kMinShards, kMaxShards);
  // No shard gets less than 64 KiB unless the whole cache is smaller.
  const uint64_t shards = std::min(std::max<uint64_t>(1, capacity / kMinShardBytes), p);
  std::vector<uint64_t> capacities(shards, capacity / shards);
  // Hands out the division's remainder one byte at a time, so the shard capacities add up to
  // exactly the requested capacity.
  for (uint64_t i = 0; i < capacity % shards; ++i) capacities[i] += 1;
  return capacities;
}

Result<std::shared_ptr<TableBlockCache>, TableRuntimeError> TableBlockCache::create(uint64_t capacity) {
  return create_for_processors(capacity, available_processor_count());
}

Result<std::shared_ptr<TableBlockCache>, TableRuntimeError> TableBlockCache::create_for_processors(
    uint64_t capacity, unsigned processors) {
  // Refused before sizing, since a capacity of 0 would otherwise yield a single shard that can
  // hold nothing.
  if (capacity == 0) return std::unexpected(TableRuntimeError::invalid_config("capacity", "must be nonzero"));
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<TableBlockCache>(
      new TableBlockCache(table_block_cache_shard_capacities(capacity, processors)));
}

// The modulus comes from capacities because shards_ is still empty at this point. It must equal
// the final shard count, or a remainder could index past the end of shards_.
TableBlockCache::TableBlockCache(const std::vector<uint64_t>& capacities) : shard_modulus_(capacities.size()) {
  shards_.reserve(capacities.size());
  for (uint64_t capacity : capacities) {
    // A shard holds a mutex and so cannot be moved; the vector keeps pointers, and each shard
    // stays at one address.
    auto shard = std::make_unique<CacheShard>();
    shard->capacity = capacity;
    shards_.push_back(std::move(shard));
  }
}

size_t TableBlockCache::shard_for_key(const TableBlockCacheKey& key) const {
  return static_cast<size_t>(shard_modulus_.remainder(table_block_cache_key_hash(key)));
}

TableBlockCacheValue TableBlockCache::get(const TableBlockCacheKey& key) const {
  return get_hashed(key, table_block_cache_key_hash(key));
}

// One hash serves twice: its remainder picks the shard, and index_hash derives from it the value
// used inside the slab. Both are computed before locking to keep the critical section short. The
// method is const, yet the lookup changes recency, which works because the shard is reached
// through a pointer.
TableBlockCacheValue TableBlockCache::get_hashed(const TableBlockCacheKey& key, uint64_t hash) const {
  CacheShard& shard = *shards_[shard_modulus_.remainder(hash)];
  const uint64_t index_hash = LruSlab::index_hash(hash);
  std::lock_guard lock(shard.mutex);
  return shard.slab.get(key, index_hash);
}

TableBlockCacheHit TableBlockCache::get_with_companion_hashed(TableBlockCacheKeyRef key, uint64_t hash) const {
  CacheShard& shard = *shards_[shard_modulus_.remainder(hash)];
  const uint64_t index_hash = LruSlab::index_hash(hash);
  std::lock_guard lock(shard.mutex);
  const uint32_t slot = shard.slab.touch(key, index_hash);
  if (slot == LruSlab::kNone) return {};
  // Both are read under the same lock as the touch, so the value and companion belong to one entry
  // even while other threads insert or evict.
  return TableBlockCacheHit{shard.slab.value_of(slot), shard.slab.companion_of(slot)};
}

TableBlockCacheValue TableBlockCache::get_quiet(const TableBlockCacheKey& key) const { return get(key); }

bool TableBlockCache::contains_quiet(const TableBlockCacheKey& key) const {
  const uint64_t hash = table_block_cache_key_hash(key);
  const CacheShard& shard = *shards_[shard_modulus_.remainder(hash)];
  const uint64_t index_hash = LruSlab::index_hash(hash);
  std::lock_guard lock(shard.mutex);
  return shard.slab.contains(key, index_hash);
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::insert(TableBlockCacheKey key,
                                                                         TableBlockCacheValue value) {
  const uint64_t hash = table_block_cache_key_hash(key);
  return insert_impl(std::move(key), hash, std::move(value), nullptr, /*may_evict=*/true);
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::insert_hashed(TableBlockCacheKey key,
                                                                                uint64_t key_hash,
                                                                                TableBlockCacheValue value) {
  return insert_impl(std::move(key), key_hash, std::move(value), nullptr, /*may_evict=*/true);
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::insert_if_free(TableBlockCacheKey key,
                                                                                 TableBlockCacheValue value) {
  const uint64_t hash = table_block_cache_key_hash(key);
  return insert_impl(std::move(key), hash, std::move(value), nullptr, /*may_evict=*/false);
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::insert_with_companion_hashed(
    TableBlockCacheKey key, uint64_t key_hash, TableBlockCacheValue value, TableBlockCacheValue companion) {
  // An empty companion would charge nothing and speed up nothing: the value goes in alone.
  if (companion && companion->empty()) companion = nullptr;
  return insert_impl(std::move(key), key_hash, std::move(value), std::move(companion), /*may_evict=*/true);
}

bool TableBlockCache::has_free_room(const TableBlockCacheKey& key, uint64_t charge) const {
  const CacheShard& shard = *shards_[shard_for_key(key)];
  std::lock_guard lock(shard.mutex);
  // The same sum and bound as in refusal_for_room. A charge larger than the whole shard fails here
  // too, and the saturating sum keeps a huge charge from wrapping round to a small total.
  return core::saturating_add(shard.slab.used_bytes(), charge) <= shard.capacity;
}

// Runs under one shard lock from the lookup to the insert, so two threads loading the same block
// cannot both add it: the second finds the first's entry and gets that value back. The order is
// lookup, making room, insert, accounting, and last the companion, which has to have an entry to
// belong to.
Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::insert_impl(TableBlockCacheKey key, uint64_t hash,
                                                                              TableBlockCacheValue value,
                                                                              TableBlockCacheValue companion,
                                                                              bool may_evict) {
  if (!value || value->empty()) return std::unexpected(TableRuntimeError::invalid_range("cache_charge"));
  CacheShard& shard = *shards_[shard_modulus_.remainder(hash)];
  const uint64_t index_hash = LruSlab::index_hash(hash);
  std::lock_guard lock(shard.mutex);
  if (companion) {
    // Touched as attach would touch it, so the entry is the last one eviction reaches.
    const uint32_t slot = shard.slab.touch(key, index_hash);
    if (slot != LruSlab::kNone) {
      // The refusal is dropped because the outcome reported is the value's. A companion already
      // there is kept, and attaching never evicts its own slot, so value_of(slot) below is still
      // valid.
      if (!shard.slab.companion_of(slot)) (void)attach_locked(shard, slot, std::move(companion), may_evict);
      return TableBlockCacheInsert{TableBlockCacheInsertKind::AlreadyPresent, shard.slab.value_of(slot)};
    }
  } else if (TableBlockCacheValue cached = shard.slab.get(key, index_hash)) {
    return TableBlockCacheInsert{TableBlockCacheInsertKind::AlreadyPresent, std::move(cached)};
  }
  // Read before any eviction, so that one account call covers evictions and insert together: from
  // 90 used bytes, evicting 40 and adding 30 lowers the total by 10.
  const uint64_t used_before = shard.slab.used_bytes();
  // The new value has no slot yet, so there is none to protect and the whole shard may be evicted.
  if (auto refusal = refusal_for_room(shard, value->size(), may_evict, LruSlab::kNone, used_before)) {
    return TableBlockCacheInsert{*refusal, std::move(value)};
  }
  const bool inserted = shard.slab.insert(std::move(key), value, index_hash);
  // Comes before the check of inserted, so bytes freed by evictions are counted even when the slab
  // did not take the value.
  account(used_before, shard);
  if (!inserted) return TableBlockCacheInsert{TableBlockCacheInsertKind::Rejected, std::move(value)};
  // The entry just inserted is the most recently used one, and the lock is still held, so mru_slot
  // finds it without a second lookup.
  if (companion) (void)attach_locked(shard, shard.slab.mru_slot(), std::move(companion), may_evict);
  return TableBlockCacheInsert{TableBlockCacheInsertKind::Inserted, std::move(value)};
}

// Needs a non-null companion and a slot the caller has just touched or inserted. Eviction then
// reaches that slot only after all other entries, and refusal_for_room stops there. It takes its
// own used_before, so a value inserted just before must already be accounted or its bytes would be
// missed.
std::optional<TableBlockCacheInsertKind> TableBlockCache::attach_locked(CacheShard& shard, uint32_t slot,
                                                                        TableBlockCacheValue companion,
                                                                        bool may_evict) {
  const uint64_t used_before = shard.slab.used_bytes();
  if (auto refusal = refusal_for_room(shard, companion->size(), may_evict, slot, used_before)) return refusal;
  shard.slab.attach_companion(slot, std::move(companion));
  account(used_before, shard);
  return std::nullopt;
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::attach_companion_hashed(
    const TableBlockCacheKey& key, uint64_t key_hash, TableBlockCacheValue companion) {
  return attach_impl(key, key_hash, std::move(companion), /*may_evict=*/true);
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::attach_companion_if_free(
    const TableBlockCacheKey& key, TableBlockCacheValue companion) {
  return attach_impl(key, table_block_cache_key_hash(key), std::move(companion), /*may_evict=*/false);
}

Result<TableBlockCacheInsert, TableRuntimeError> TableBlockCache::attach_impl(const TableBlockCacheKey& key,
                                                                              uint64_t hash,
                                                                              TableBlockCacheValue companion,
                                                                              bool may_evict) {
  if (!companion || companion->empty()) return std::unexpected(TableRuntimeError::invalid_range("cache_charge"));
  CacheShard& shard = *shards_[shard_modulus_.remainder(hash)];
  const uint64_t index_hash = LruSlab::index_hash(hash);
  std::lock_guard lock(shard.mutex);
  // Touched first, so the entry is the last one eviction would reach.
  const uint32_t slot = shard.slab.touch(key, index_hash);
  if (slot == LruSlab::kNone) return TableBlockCacheInsert{TableBlockCacheInsertKind::Rejected, std::move(companion)};
  // An existing companion is never replaced. The reference points into the slab, so it is copied
  // into the result while the lock is held.
  if (const TableBlockCacheValue& cached = shard.slab.companion_of(slot)) {
    return TableBlockCacheInsert{TableBlockCacheInsertKind::AlreadyPresent, cached};
  }
  // Passed without a move, because the same companion is handed back whether it was attached or
  // refused.
  if (auto refusal = attach_locked(shard, slot, companion, may_evict)) {
    return TableBlockCacheInsert{*refusal, std::move(companion)};
  }
  return TableBlockCacheInsert{TableBlockCacheInsertKind::Inserted, std::move(companion)};
}

// Makes room only; the caller adds the bytes afterwards. With capacity 100, 90 used and a charge
// of 30, it evicts from the least recently used end until at most 70 bytes remain. On success the
// evictions are not yet accounted, and the caller must do so with the same used_before.
std::optional<TableBlockCacheInsertKind> TableBlockCache::refusal_for_room(CacheShard& shard, uint64_t charge,
                                                                           bool may_evict, uint32_t keep,
                                                                           uint64_t used_before) {
  // Checked first, as otherwise a charge that can never fit would empty the shard for nothing.
  if (charge > shard.capacity) return TableBlockCacheInsertKind::Rejected;
  auto overflows = [&] { return core::saturating_add(shard.slab.used_bytes(), charge) > shard.capacity; };
  if (!may_evict) {
    if (overflows()) return TableBlockCacheInsertKind::NoFreeRoom;
    return std::nullopt;
  }
  // Ends when the charge fits, when the next victim is the slot to keep, or when nothing is left
  // to evict. The test for keep must precede evict_lru, which would already have dropped the
  // entry.
  while (overflows() && shard.slab.lru_slot() != keep && shard.slab.evict_lru()) {
  }
  if (overflows()) {
    // Callers return at once on a refusal, so evictions already made have to be accounted here or
    // resident_bytes_ would stay too high.
    account(used_before, shard);
    return TableBlockCacheInsertKind::Rejected;
  }
  return std::nullopt;
}

void TableBlockCache::account(uint64_t used_before, const CacheShard& shard) {
  const uint64_t used_after = shard.slab.used_bytes();
  // The difference is unsigned, so each direction needs its own branch. Relaxed order is enough
  // because the counter publishes no other data.
  if (used_after >= used_before) {
    resident_bytes_.fetch_add(used_after - used_before, std::memory_order_relaxed);
  } else {
    resident_bytes_.fetch_sub(used_before - used_after, std::memory_order_relaxed);
  }
}

bool TableBlockCache::remove_hashed(TableBlockCacheKeyRef key, uint64_t hash) {
  CacheShard& shard = *shards_[shard_modulus_.remainder(hash)];
  const uint64_t index_hash = LruSlab::index_hash(hash);
  std::lock_guard lock(shard.mutex);
  const uint64_t used_before = shard.slab.used_bytes();
  const bool removed = shard.slab.remove(key, index_hash);
  // If the key was not cached, the used bytes are unchanged and this adds 0.
  account(used_before, shard);
  return removed;
}

bool TableBlockCache::enabled() const {
  std::lock_guard lock(shards_[0]->mutex);
  return shards_[0]->enabled;
}

// Takes all the locks before removing anything, and keeps them until the return destroys the
// vector. Code holding one shard lock must not call this, as it would lock the same mutex twice.
uint64_t TableBlockCache::remove_table(const TableCacheTableId& id) {
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(shards_.size());
  for (const auto& shard : shards_) locks.emplace_back(shard->mutex);
  uint64_t removed = 0;
  for (const auto& shard : shards_) {
    const uint64_t used_before = shard->slab.used_bytes();
    removed = core::saturating_add(
        removed, shard->slab.remove_tables_if([&](const TableCacheTableId& held) { return held == id; }));
    account(used_before, *shard);
  }
  return removed;
}

// Locks one shard at a time, unlike remove_table, so the other shards keep serving. An insert may
// therefore still reach a shard already walked.
uint64_t TableBlockCache::retain_tables(const std::set<TableCacheTableId>& live) {
  uint64_t removed = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mutex);
    const uint64_t used_before = shard->slab.used_bytes();
    removed = core::saturating_add(
        removed, shard->slab.remove_tables_if([&](const TableCacheTableId& held) { return !live.contains(held); }));
    account(used_before, *shard);
  }
  return removed;
}

// With no lock taken, the sum may lag behind operations in progress: evictions show up only once
// their operation calls account.
uint64_t TableBlockCache::resident_bytes() const { return resident_bytes_.load(std::memory_order_relaxed); }

// An index out of range fails the check instead of giving an error result. The figures are read
// under one lock, so they describe the shard at a single moment.
TableBlockCacheShardStats TableBlockCache::shard_stats(size_t index) const {
  MORVEX_CHECK(index < shards_.size(), "block cache shard index out of range");
  const CacheShard& shard = *shards_[index];
  std::lock_guard lock(shard.mutex);
  return TableBlockCacheShardStats{shard.capacity, shard.slab.used_bytes(), shard.slab.entry_count(),
                                   shard.slab.slot_count(), shard.slab.invariants_hold()};
}

}  // namespace morvex::storage::table
