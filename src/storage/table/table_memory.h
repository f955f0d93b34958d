// The shared content of one memtable: rows ordered by internal key, each with
// the insertion sequence number that read views filter on, the running
// accumulators (commit range, memory estimate, next sequence) and the
// reader-writer lock guarding them. Also the read bodies shared by the mutable
// and the frozen table.
//
// A view or frozen table shares the live map; it sees exactly the entries
// whose sequence is below its limit (the next sequence at its capture).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "storage/row.h"
#include "storage/table/memory_key_filter.h"
#include "storage/table/memory_row_skiplist.h"
#include "storage/table/table_key.h"
#include "storage/table/table_row.h"

namespace morvex::storage::table {

// Ordered by the rows' own internal key bytes; the rows live in the
// skiplist's arena, so an insert allocates no node, key copy or shared row.
using TableMemoryRows = MemoryRowSkiplist;

struct TableMemoryData {
  std::optional<uint64_t> commit_min;
  std::optional<uint64_t> commit_max;
  TableMemoryRows rows;
  uint64_t approximate_bytes = 0;
  uint64_t next_sequence = 0;
  // Every physical key inserted, rolled-back ones included.
  MemoryKeyFilter key_filter;
  // Whether no row was placed with a commit version below one placed before
  // it (commits arrive in version order, so this is the normal case): then the
  // rows above any version are the newest placements, found without a walk in
  // key order. Once false it stays false, also across a rollback.
  bool placed_in_version_order = true;
};

// Shared by the live table, its clones and views and the frozen table made
// from it; freed with the last holder (rows lent out share its ownership). `lock` guards `data`: inserts and
// rollbacks write, every read holds it shared for the length of the call, and
// a memory cursor holds it shared for its whole life.
struct TableMemoryState {
  mutable std::shared_mutex lock;
  TableMemoryData data;
  // The row count and byte estimate of `data`, stored by every change made
  // under the exclusive lock: a commit asks for them several times per
  // append, and they need no lock to read.
  std::atomic<uint64_t> published_row_count{0};
  std::atomic<uint64_t> published_approximate_bytes{0};
  // The heap bytes the rows' arena holds, beside the estimate above (which
  // counts each row's key, value and a fixed overhead).
  std::atomic<uint64_t> published_arena_bytes{0};

  // Called with the exclusive lock held, after a change to `data`.
  void publish_counts() {
    published_row_count.store(data.rows.size(), std::memory_order_release);
    published_approximate_bytes.store(data.approximate_bytes, std::memory_order_release);
    published_arena_bytes.store(data.rows.arena().chunk_bytes(), std::memory_order_release);
  }
};

using SharedTableMemoryState = std::shared_ptr<TableMemoryState>;

struct TableMemoryFacts {
  std::optional<uint64_t> commit_min;
  std::optional<uint64_t> commit_max;
  std::optional<std::vector<uint8_t>> first_key;
  std::optional<std::vector<uint8_t>> last_key;
  uint64_t row_count = 0;
  uint64_t approximate_bytes = 0;

  bool operator==(const TableMemoryFacts&) const = default;
};

std::string debug_string(const TableMemoryFacts& facts);

// The accumulators as they were before a batch, for undoing it.
struct TableMemoryMark {
  std::optional<uint64_t> commit_min;
  std::optional<uint64_t> commit_max;
  uint64_t approximate_bytes = 0;
  uint64_t next_sequence = 0;

  bool operator==(const TableMemoryMark&) const = default;
};

// Visible through a handle with `limit` (none: every entry).
inline bool is_visible(const TableMemoryEntry& entry, std::optional<uint64_t> limit) {
  return !limit || entry.sequence < *limit;
}

// The caller holds the state's lock (shared or exclusive) for each of these.
TableMemoryFacts memory_facts(const TableMemoryData& data);
TableMemoryMark memory_mark(const TableMemoryData& data);
// Rows lent out as SharedTableRow keep `state` (and so the arena holding
// them) alive; `state` is the owner of `data`.
std::vector<SharedTableRow> visible_rows(const SharedTableMemoryState& state, const TableMemoryData& data,
                                         std::optional<uint64_t> limit);
// Copies of the visible versions of one physical key, newest first.
std::vector<TableRow> physical_key_rows_in_rows(const TableMemoryData& data, std::optional<uint64_t> limit,
                                                const PhysicalKey& key);

// Whether a row visible through `limit` has exactly this internal key.
bool contains_internal_key_in_rows(const TableMemoryData& data, std::optional<uint64_t> limit, KeySpan internal_key);
// Whether a row visible through `limit` carries a commit version at or below
// `version`. The smallest version ever placed (and not rolled back) answers
// "no" at once for the usual question, whether rows older than a flushed
// version are still only here; otherwise the rows are walked in place up to
// the first such row.
bool any_visible_row_at_or_below(const TableMemoryData& data, std::optional<uint64_t> limit, uint64_t version);

struct TablePointSeek {
  SharedTableRow row;     // null when nothing matched
  uint64_t examined = 0;  // visible versions looked at
};
// The newest visible version of the lookup's key within its bounds. Counts
// one probe on the lookup whether or not anything is found.
TablePointSeek seek_physical_key_in_rows(const SharedTableMemoryState& state, const TableMemoryData& data,
                                         std::optional<uint64_t> limit, TablePreparedPointLookup& lookup);

// Turns a first_key/last_key of the facts back into an internal key; those
// keys come from rows, so a non-canonical one is a broken invariant (fatal).
TableInternalKeyBytes canonical_fact_key(std::span<const uint8_t> key);

}  // namespace morvex::storage::table
