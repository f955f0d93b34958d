// Prefetches for walks over rows held in memory. A memtable's rows, and the
// in-memory tables that lend them, keep each row's record, key and value
// where the commits that wrote them placed them, in write order, so a walk
// in key order visits them out of order and would wait on memory at nearly
// every row of a large table. A walker asks for a row's record some steps
// before it reads it, and for the bytes the record points at once the record
// has arrived, so each row is in cache when its turn comes.
#pragma once

#include <cstddef>

#include "storage/table/table_row.h"

namespace morvex::storage::table {

// Every helper here is forced inline: g++ takes a function that only
// prefetches for one without effects and drops the calls to it.
#define MORVEX_PREFETCH_INLINE [[gnu::always_inline]] inline

// Rows a walker fetches ahead of its position: far enough to cover a miss
// at the work a merge does per row, near enough to stay in cache.
inline constexpr size_t kRowPrefetchDistance = 8;

MORVEX_PREFETCH_INLINE void prefetch_bytes(const void* data, size_t size) {
  if (size == 0) return;
  __builtin_prefetch(data);
  __builtin_prefetch(static_cast<const char*>(data) + size - 1);
}

// The record itself, plus `trailing` bytes that follow it (a memtable node's
// links sit right after its row).
MORVEX_PREFETCH_INLINE void prefetch_row_record(const TableRow& row, size_t trailing = 0) {
  const char* at = reinterpret_cast<const char*>(&row);
  const size_t size = sizeof(TableRow) + trailing;
  for (size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(at + offset);
  __builtin_prefetch(at + size - 1);
}

// What a scan reads of a row beside its record: the internal key, the value
// and the user key. The record must have arrived, or this waits for it.
MORVEX_PREFETCH_INLINE void prefetch_row_bytes(const TableRow& row) {
  const StorageRow& stored = row.row();
  prefetch_bytes(row.internal_key().span().data(), row.internal_key().size());
  prefetch_bytes(stored.value.data(), stored.value.size());
  prefetch_bytes(stored.physical_key.user_key().data(), stored.physical_key.user_key().size());
}

}  // namespace morvex::storage::table
