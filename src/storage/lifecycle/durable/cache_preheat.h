// Warming the block cache after table files changed, one bounded chunk per
// background turn: what the cache preheat selector captures under the
// runtime lock (PreheatStageInputs), the chunk the worker warms without the
// lock (`stage`), and what it reports back (PreheatStaged) for
// finish_cache_preheat to take in under the lock.
//
// A pass walks every listed branch, and within a branch its own levels from
// the deepest to level 0, then its inherited layers nearest first, tables in
// stored order. A chunk stops when its byte budget is spent, inside a table
// if need be, or after a long run of blocks refused by full cache shards;
// the cursor it leaves lets the next chunk resume there. Cache entries of
// tables no listed branch reads any more are dropped at the start and at the
// end of a pass.
//
// Inputs hold shared read layouts (replaced, never changed, by installs),
// copies of inherited layers and the shared block cache, which locks itself:
// a worker reads them without the runtime lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/branch.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/durable/cache_preheat_progress.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::lifecycle::durable {

// The bytes one chunk may read: 128 MiB.
inline constexpr uint64_t kCachePreheatChunkBytes = 134217728;
// A chunk stops once more blocks than this were refused by full shards in a row.
inline constexpr uint64_t kCachePreheatSaturationLimit = 511;

// Whether memory other than the block cache is at least four fifths of a
// nonzero budget (budget x 4, saturating, / 5): then preheating would crowd it.
bool cache_preheat_held_back_by_memory(uint64_t used_bytes, uint64_t cache_resident_bytes, uint64_t budget_bytes);

// One branch's tables as the selector saw them.
struct CachePreheatBranchTables {
  core::BranchId branch_id;
  std::shared_ptr<const branch::BranchLayout> layout;
  std::vector<branch::BranchInheritedLayer> inherited;
};

// The product of one chunk.
struct PreheatStaged {
  MaintenanceTask task;
  // The table failure that ended the chunk ("table runtime failed").
  std::optional<LifecycleError> error;
  // Where the next chunk resumes; none when the pass is complete (or failed).
  std::optional<DurableCachePreheatCursor> cursor;
  // Bytes read from table files into the cache (what the budget is charged with).
  uint64_t warmed_bytes = 0;
  uint64_t inserted_blocks = 0;
  // Blocks found already cached.
  uint64_t cached_blocks = 0;
  // Blocks a full cache shard refused.
  uint64_t refused_blocks = 0;
  // Tables whose cache entries were dropped as no longer read.
  uint64_t dropped_tables = 0;
  // The chunk stopped because the cache shards were saturated.
  bool saturated = false;
};

struct PreheatStageInputs {
  // The started cache preheat task.
  MaintenanceTask task;
  // Every listed branch whose state was available, in catalog order.
  std::vector<CachePreheatBranchTables> branches;
  // Where the unfinished pass stopped; none for a new pass.
  std::optional<DurableCachePreheatCursor> cursor;
  uint64_t byte_budget = kCachePreheatChunkBytes;
  // None when the database has no block cache.
  std::shared_ptr<table::TableBlockCache> block_cache;

  // Warms one chunk; consumes the inputs and never fails (an error travels
  // in the result). Runs without the runtime lock.
  static PreheatStaged stage(PreheatStageInputs inputs);
  // Drops the cache entries of every table that no listed branch reads
  // (names longer than 512 bytes have no cache identity and are not kept);
  // the number of tables dropped, 0 without a cache.
  static uint64_t purge_dead_table_entries(const PreheatStageInputs& inputs);
};

}  // namespace morvex::storage::lifecycle::durable
