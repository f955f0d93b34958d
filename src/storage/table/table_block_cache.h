// TableBlockCache: the one block cache of an open database, shared by every
// lazily opened table reader. It holds immutable byte blocks derived from
// table files under a byte capacity, split into shards so that reader threads
// spread over several mutexes; each key lives on exactly one shard, chosen by
// table_block_cache_key_hash.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/table/exact_modulus.h"
#include "storage/table/lru_slab.h"
#include "storage/table/table_block_cache_key.h"
#include "storage/table/table_error.h"

namespace morvex::storage::table {

enum class TableBlockCacheInsertKind {
  Inserted,        // the given value is now cached
  AlreadyPresent,  // the key was cached; the cached value is handed back
  Rejected,        // larger than the shard, or no room even after evicting everything
  NoFreeRoom,      // insert_if_free only: not enough free room without evicting
};
std::string_view name(TableBlockCacheInsertKind kind);

// Every outcome hands back one shared value: the cached one for
// AlreadyPresent, the given one otherwise.
struct TableBlockCacheInsert {
  TableBlockCacheInsertKind kind;
  TableBlockCacheValue value;
};

// A cached entry's value and the companion it carries (null when none).
struct TableBlockCacheHit {
  TableBlockCacheValue value;
  TableBlockCacheValue companion;
};

// The shard count and each shard's capacity for a cache of `capacity` bytes on
// a host with `processors` processors (0 when unknown).
std::vector<uint64_t> table_block_cache_shard_capacities(uint64_t capacity, unsigned processors);

// The processors available to this process, 0 when that cannot be told.
unsigned available_processor_count();

struct TableBlockCacheShardStats {
  uint64_t capacity = 0;
  uint64_t used_bytes = 0;
  size_t entries = 0;
  size_t slots = 0;
  bool invariants_hold = true;
};

// Any thread may call any operation. Each shard's mutex guards that shard's
// slab, capacity and enabled flag; a single-key operation holds only its
// key's shard lock for its whole duration; remove_table holds every shard lock
// at once, taken in ascending shard order.
class TableBlockCache {
 public:
  // InvalidConfig "capacity" "must be nonzero" for 0 (a zero budget means no
  // cache is built at all).
  static Result<std::shared_ptr<TableBlockCache>, TableRuntimeError> create(uint64_t capacity);
  // As create, with a given processor count (0: unknown); for sizing tests.
  static Result<std::shared_ptr<TableBlockCache>, TableRuntimeError> create_for_processors(uint64_t capacity,
                                                                                          unsigned processors);

  TableBlockCache(const TableBlockCache&) = delete;
  TableBlockCache& operator=(const TableBlockCache&) = delete;

  // The cached value (made most recently used), or null.
  TableBlockCacheValue get(const TableBlockCacheKey& key) const;
  // As get, for a caller that already holds the key's hash; `key_hash` must be
  // table_block_cache_key_hash(key).
  TableBlockCacheValue get_hashed(const TableBlockCacheKey& key, uint64_t key_hash) const;
  // As get_hashed, with the entry's companion, under one lookup and one
  // recency move.
  TableBlockCacheHit get_with_companion_hashed(TableBlockCacheKeyRef key, uint64_t key_hash) const;
  // Exactly get; kept separate so call sites say which reads they are.
  TableBlockCacheValue get_quiet(const TableBlockCacheKey& key) const;
  // Whether the key is cached; recency is not touched.
  bool contains_quiet(const TableBlockCacheKey& key) const;

  // Evicts least recently used entries of the key's shard to make room.
  // InvalidRange "cache_charge" for an empty (or null) value.
  Result<TableBlockCacheInsert, TableRuntimeError> insert(TableBlockCacheKey key, TableBlockCacheValue value);
  // As insert, for a caller that already holds the key's hash; `key_hash` must
  // be table_block_cache_key_hash(key).
  Result<TableBlockCacheInsert, TableRuntimeError> insert_hashed(TableBlockCacheKey key, uint64_t key_hash,
                                                                 TableBlockCacheValue value);
  // As insert_hashed followed by attach_companion_hashed, under one lock and
  // one lookup: a block read from the source is cached with its companion at
  // once. The outcome is the value's; a companion that cannot get room is
  // left out (as attach would refuse it), and one given to a key cached
  // without a companion is attached to that entry. A null or empty companion
  // makes this exactly insert_hashed.
  // InvalidRange "cache_charge" for an empty (or null) value.
  Result<TableBlockCacheInsert, TableRuntimeError> insert_with_companion_hashed(TableBlockCacheKey key,
                                                                                uint64_t key_hash,
                                                                                TableBlockCacheValue value,
                                                                                TableBlockCacheValue companion);
  // Caches only into free room; never evicts.
  Result<TableBlockCacheInsert, TableRuntimeError> insert_if_free(TableBlockCacheKey key,
                                                                  TableBlockCacheValue value);
  // Whether the key's shard has free room for `charge` bytes now: a warm-up
  // asks before it builds a value that insert_if_free would refuse. Only a
  // hint, as other threads fill and free the shard meanwhile.
  bool has_free_room(const TableBlockCacheKey& key, uint64_t charge) const;

  // Gives the cached entry of `key` a companion, charged with it from then on
  // and dropped with it. AlreadyPresent hands back a companion it carries
  // already; Rejected when the key is not cached, the companion is larger than
  // the shard, or room for it would cost the entry itself. Other least
  // recently used entries are evicted to make room.
  // InvalidRange "cache_charge" for an empty (or null) companion.
  Result<TableBlockCacheInsert, TableRuntimeError> attach_companion_hashed(const TableBlockCacheKey& key,
                                                                           uint64_t key_hash,
                                                                           TableBlockCacheValue companion);
  // As attach_companion_hashed, into free room only (NoFreeRoom otherwise).
  Result<TableBlockCacheInsert, TableRuntimeError> attach_companion_if_free(const TableBlockCacheKey& key,
                                                                            TableBlockCacheValue companion);

  // Drops the entry of one key, for a caller that already holds its hash;
  // false when it is not cached. A reader uses it when the form it has just
  // cached supersedes another form of the same block, which would otherwise
  // be charged against the shard a second time.
  bool remove_hashed(TableBlockCacheKeyRef key, uint64_t key_hash);

  bool enabled() const;

  // Drops every entry of the table from every shard, holding all shard locks
  // together so no block of the table can slip into a shard already cleaned.
  uint64_t remove_table(const TableCacheTableId& id);
  // Drops every entry whose table is not in `live` (everything when empty).
  // A shard holding no dropped table is not walked.
  uint64_t retain_tables(const std::set<TableCacheTableId>& live);

  // Sum of the shards' used bytes. Kept as entries come and go, and read
  // without taking any shard lock: the commit path asks on every commit.
  uint64_t resident_bytes() const;

  size_t shard_count() const { return shards_.size(); }
  size_t shard_for_key(const TableBlockCacheKey& key) const;
  TableBlockCacheShardStats shard_stats(size_t shard) const;

 private:
  struct CacheShard {
    mutable std::mutex mutex;
    LruSlab slab;
    uint64_t capacity = 0;
    bool enabled = true;
  };

  explicit TableBlockCache(const std::vector<uint64_t>& capacities);
  // `companion` may be null: the value goes in alone.
  Result<TableBlockCacheInsert, TableRuntimeError> insert_impl(TableBlockCacheKey key, uint64_t hash,
                                                               TableBlockCacheValue value,
                                                               TableBlockCacheValue companion, bool may_evict);
  // Gives the occupied `slot` the companion when room for it can be made
  // without evicting the slot itself; its lock is held. The refusal, if any.
  std::optional<TableBlockCacheInsertKind> attach_locked(CacheShard& shard, uint32_t slot,
                                                         TableBlockCacheValue companion, bool may_evict);
  Result<TableBlockCacheInsert, TableRuntimeError> attach_impl(const TableBlockCacheKey& key, uint64_t hash,
                                                               TableBlockCacheValue companion, bool may_evict);

  // The refusal when `charge` more bytes cannot fit in `shard`, after evicting
  // least recently used entries (never the one in slot `keep`) when `may_evict`;
  // evictions made before a refusal are accounted from `used_before`.
  std::optional<TableBlockCacheInsertKind> refusal_for_room(CacheShard& shard, uint64_t charge, bool may_evict,
                                                            uint32_t keep, uint64_t used_before);
  // Follows a change to the shard's used bytes; its lock is held.
  void account(uint64_t used_before, const CacheShard& shard);

  std::vector<std::unique_ptr<CacheShard>> shards_;
  // A key's shard is its hash modulo the shard count; every lookup takes it,
  // by a reciprocal rather than a division.
  ExactModulus shard_modulus_;
  // The shards' used bytes together; changed only under the changed shard's lock.
  std::atomic<uint64_t> resident_bytes_{0};
};

}  // namespace morvex::storage::table
