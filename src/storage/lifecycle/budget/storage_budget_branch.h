// The storage budget's questions about one branch and its commits: may the
// active memtable rotate into the frozen list now, what does a background
// flush do first, how many memtable bytes will a commit add, would the rotation
// a commit triggers overflow the frozen pool; and the branch limits and block
// cache sized from the budget at open.
//
// Callers hold the runtime lock or own the branch state taken out of the
// catalog; memtable facts take the memtable's own read lock.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/commit/commit_batch.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/budget/storage_budget_ledger.h"
#include "storage/row.h"
#include "storage/table/table_block_cache.h"

namespace morvex::storage::lifecycle::budget {

// What the memtable is charged per row beyond its key and value.
inline constexpr uint64_t kRowOverheadBytes = 177;
// The allowance of one non-empty commit batch.
inline constexpr uint64_t kBatchOverheadBytes = 1024;
// No active memtable rotates above this size, whatever the budget.
inline constexpr uint64_t kMaxActiveRotationBytes = 64ull * 1024 * 1024;

enum class FlushRotationDecision : uint8_t { RotateActive, FlushFrozenOnly };
std::string_view variant_name(FlushRotationDecision decision);

// Succeeds when the branch's active memtable is empty or fits the frozen pool
// (bytes and count) beside the branch's own frozen memtables.
LifecycleResult<void> require_rotate_budget(const StorageBudgetLedger& ledger, const branch::BranchLocalState& state);

// RotateActive when the rotation fits; FlushFrozenOnly when it does not but
// frozen memtables exist whose flush frees the room; otherwise the refusal.
LifecycleResult<FlushRotationDecision> decide_flush_rotation(const StorageBudgetLedger& ledger,
                                                             const branch::BranchLocalState& state);

// The memtable bytes of one row (internal key + value + 177, saturating),
// added to `total`; an overflow of the sum is refused.
LifecycleResult<uint64_t> add_estimated_row_bytes(uint64_t total, uint64_t internal_key_len, uint64_t value_len);
LifecycleResult<uint64_t> add_estimated_row_bytes(uint64_t total, const StorageRow& row);

// 0 for a batch without mutations; otherwise 1024 plus each mutation's row estimate.
LifecycleResult<uint64_t> estimate_commit_batch_active_bytes(const commit::CommitBatch& batch);

// Whether the rotation a commit of `incoming` bytes would trigger overflows the frozen pool.
LifecycleResult<bool> projected_commit_rotation_would_exceed_frozen_budget(const StorageBudgetLedger& ledger,
                                                                           const branch::BranchLocalState& state,
                                                                           uint64_t incoming);

// The frozen memtables' bytes summed in list order; an overflow is refused
// naming the memtable being added.
LifecycleResult<uint64_t> sum_frozen_bytes(const branch::BranchLocalState& state);

// The base's limits with active_rotation_bytes derived from the budget (the
// base's own value is ignored). Durable: min(active pool, 64 MiB), and each
// commit also counts the timeline pair its flush will write. In-memory: also
// at most max(frozen pool / 2, 64 KiB), so one rotation never takes more than
// half the frozen pool.
LifecycleResult<branch::BranchRuntimeConfig> branch_config_with_storage_budget(
    const branch::BranchRuntimeConfig& base, const StorageRuntimeBudget& budget);
LifecycleResult<branch::BranchRuntimeConfig> branch_config_with_storage_budget_for_cache(
    const branch::BranchRuntimeConfig& base, const StorageRuntimeBudget& budget);

// The durable runtime's block cache, or none for a zero block-cache pool.
std::shared_ptr<table::TableBlockCache> table_block_cache_from_storage_budget(const StorageRuntimeBudget& budget);

}  // namespace morvex::storage::lifecycle::budget
