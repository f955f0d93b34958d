// The off-lock preheat chunk: the walk over the captured branches' tables,
// the byte budget, the saturation stop and the dead-entry purge.
#include "storage/lifecycle/durable/cache_preheat.h"

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "core/saturating.h"
#include "storage/table/table_block_cache_key.h"

namespace morvex::storage::lifecycle::durable {

namespace {

constexpr size_t kMaxCacheTableIdBytes = 512;

// Visits the branch's tables in preheat order; stops when `visit` returns false.
void for_each_preheat_table(const CachePreheatBranchTables& entry,
                            const std::function<bool(const branch::BranchOwnedTable&)>& visit) {
  // A branch captured without a layout still has its inherited tables visited.
  if (entry.layout) {
    const branch::BranchLevels& levels = entry.layout->levels;
    // Own levels run backwards, so three levels are visited as 2, 1, 0; the levels of an inherited
    // layer below run in stored order.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
      for (const branch::BranchOwnedTable& table : *level) {
        if (!visit(table)) return;
      }
    }
  }
  for (const branch::BranchInheritedLayer& layer : entry.inherited) {
    for (const auto& level : layer.owned_levels()) {
      for (const branch::BranchOwnedTable& table : level) {
        if (!visit(table)) return;
      }
    }
  }
}

}  // namespace

uint64_t PreheatStageInputs::purge_dead_table_entries(const PreheatStageInputs& inputs) {
  if (!inputs.block_cache) return 0;
  std::set<table::TableCacheTableId> live;
  for (const CachePreheatBranchTables& entry : inputs.branches) {
    // The visitor must go on to the last table: stopping early would leave live tables out of the
    // set, and their cache entries would be dropped.
    for_each_preheat_table(entry, [&](const branch::BranchOwnedTable& table) {
      const std::string& name = table.identity();
      // The length is tested before the id is built; a name of exactly 512 bytes is still kept.
      if (!name.empty() && name.size() <= kMaxCacheTableIdBytes) live.insert(table::TableCacheTableId(name));
      return true;
    });
  }
  return inputs.block_cache->retain_tables(live);
}

PreheatStaged PreheatStageInputs::stage(PreheatStageInputs inputs) {
  PreheatStaged staged;
  staged.task = std::move(inputs.task);
  std::optional<DurableCachePreheatCursor> resume = std::move(inputs.cursor);
  // A moved-from optional still counts as engaged, so it is emptied explicitly.
  inputs.cursor.reset();
  // Only a new pass purges here; a resumed chunk goes straight to its cursor.
  if (!resume.has_value()) staged.dropped_tables = purge_dead_table_entries(inputs);

  bool stopped = false;
  // Local to this call, so each chunk counts refusals from zero.
  uint64_t refusal_run = 0;
  bool seeking_branch = resume.has_value();
  for (const CachePreheatBranchTables& entry : inputs.branches) {
    if (seeking_branch) {
      // If the cursor's branch is no longer listed, every branch is skipped and the pass ends as
      // complete, with the closing purge.
      if (entry.branch_id != resume->branch_id) continue;
      seeking_branch = false;
    }
    bool seeking_table = resume.has_value();
    for_each_preheat_table(entry, [&](const branch::BranchOwnedTable& table) {
      uint64_t start = 0;
      if (seeking_table) {
        if (table.identity() != resume->table_name) return true;
        seeking_table = false;
        // A cursor without a block: this table was done, go on after it.
        if (!resume->next_block.has_value()) return true;
        start = *resume->next_block;
      }
      // Checked before reading, so the cursor names a table not yet touched in this chunk, and the
      // subtraction below cannot wrap. With a budget of 100 and 60 bytes read by the first table,
      // the second may read 40.
      if (staged.warmed_bytes >= inputs.byte_budget) {
        staged.cursor = DurableCachePreheatCursor{entry.branch_id, table.identity(), start};
        stopped = true;
        return false;
      }
      auto warmed = table.reader().warm_data_blocks_from_source(start, inputs.byte_budget - staged.warmed_bytes);
      // Counts from tables already warmed stay in the result; the empty cursor means the pass is
      // not resumed.
      if (!warmed) {
        staged.error = LifecycleError::table_runtime_failed(std::move(warmed).error());
        staged.cursor.reset();
        stopped = true;
        return false;
      }
      staged.warmed_bytes = core::saturating_add(staged.warmed_bytes, warmed->bytes_read);
      staged.inserted_blocks = core::saturating_add(staged.inserted_blocks, warmed->inserted_blocks);
      staged.cached_blocks = core::saturating_add(staged.cached_blocks, warmed->cached_blocks);
      staged.refused_blocks = core::saturating_add(staged.refused_blocks, warmed->refused_blocks);
      // A table that only found cached blocks leaves the run as it is. Refusals of 300, then such
      // a table, then 212 more make 512 and stop the chunk; a run of exactly 511 goes on.
      if (warmed->refused_blocks != 0) {
        refusal_run = core::saturating_add(refusal_run, warmed->refused_blocks);
      } else if (warmed->inserted_blocks != 0) {
        refusal_run = 0;
      }
      // Tested ahead of the partial-table case, so saturation is reported even when the table was
      // finished. The cursor then has no block and resuming starts after this table.
      if (refusal_run > kCachePreheatSaturationLimit) {
        staged.cursor = DurableCachePreheatCursor{entry.branch_id, table.identity(), warmed->next_block};
        staged.saturated = true;
        stopped = true;
        return false;
      }
      if (warmed->next_block.has_value()) {
        staged.cursor = DurableCachePreheatCursor{entry.branch_id, table.identity(), warmed->next_block};
        stopped = true;
        return false;
      }
      return true;
    });
    // Returning false from the visitor ends only the walk of one branch; this ends the walk over
    // branches.
    if (stopped) break;
    // A resumed pass whose table is gone continues with the branch's next entry.
    resume.reset();
  }
  // Reached with every branch walked. A pass that fits in one chunk purges at both ends, hence the
  // sum.
  if (!stopped) staged.dropped_tables = core::saturating_add(staged.dropped_tables, purge_dead_table_entries(inputs));
  return staged;
}

}  // namespace morvex::storage::lifecycle::durable
