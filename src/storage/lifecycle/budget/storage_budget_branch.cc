// Rotation checks, commit estimates, branch limits and block cache from the budget.
#include "storage/lifecycle/budget/storage_budget_branch.h"

#include <algorithm>
#include <limits>

#include "storage/branch/branch_error.h"
#include "storage/lifecycle/rewrite/flush_timeline_rows.h"

namespace morvex::storage::lifecycle::budget {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMinCacheRotationBytes = 65'536;

// For refusals about bytes alone: the counts are zero and there is no count limit.
LifecycleError exceeded(StorageBudgetPool pool, uint64_t requested, uint64_t used, uint64_t limit,
                        std::string_view reason) {
  return LifecycleError::storage_budget_exceeded(pool, requested, used, limit, 0, 0, std::nullopt, reason);
}

// Checks the base limits that the two config builders copy, plus the pool from which they derive
// the rotation size. The base's own active_rotation_bytes is not checked because both builders
// overwrite it. The first failure is returned.
LifecycleResult<void> check_base(const branch::BranchRuntimeConfig& base, const StorageRuntimeBudget& budget) {
  auto reject = [](std::string_view field, std::string_view reason) {
    return std::unexpected(LifecycleError::lower_layer_with(
        LifecycleLowerLayer::BranchRuntime, "branch configuration rejected active mutable budget",
        branch::BranchRuntimeError(branch::branch_error::InvalidConfig{field, reason})));
  };
  if (base.max_level_count == 0) return reject("max_level_count", "must be nonzero");
  if (base.max_level_count > branch::kMaxBranchLevelCount) return reject("max_level_count", "must fit in BranchLevel");
  if (base.max_inherited_layers == 0) return reject("max_inherited_layers", "must be nonzero");
  if (base.max_frozen_tables == 0) return reject("max_frozen_tables", "must be nonzero");
  // Reported under the branch field's name, since a zero active pool would give a rotation size of
  // zero.
  if (budget.active_mutable_bytes == 0) return reject("active_rotation_bytes", "must be nonzero");
  return {};
}

}  // namespace

std::string_view variant_name(FlushRotationDecision decision) {
  return decision == FlushRotationDecision::RotateActive ? "RotateActive" : "FlushFrozenOnly";
}

LifecycleResult<uint64_t> sum_frozen_bytes(const branch::BranchLocalState& state) {
  uint64_t sum = 0;
  for (const table::FrozenTable& frozen : state.frozen()) {
    const uint64_t bytes = frozen.approximate_size_bytes();
    uint64_t next = 0;
    // The sum goes into `next` because the builtin stores the wrapped value on overflow; `sum`
    // still holds the total before this memtable for the error.
    if (__builtin_add_overflow(sum, bytes, &next)) {
      return std::unexpected(
          exceeded(StorageBudgetPool::FrozenMutable, bytes, sum, kU64Max, "frozen byte accounting overflowed"));
    }
    sum = next;
  }
  return sum;
}

LifecycleResult<void> require_rotate_budget(const StorageBudgetLedger& ledger, const branch::BranchLocalState& state) {
  // An empty memtable needs no room, so it succeeds even when the frozen pool is already full.
  if (state.active().len() == 0) return {};
  MORVEX_ASSIGN_OR_RETURN(uint64_t frozen_bytes, sum_frozen_bytes(state));
  // Each branch is bounded by the frozen pool on its own: only its memtables count.
  StorageBudgetUsage usage;
  usage.used_bytes[pool_index(StorageBudgetPool::FrozenMutable)] = frozen_bytes;
  usage.used_count[pool_index(StorageBudgetPool::FrozenMutable)] = state.frozen().size();
  // Tests the active memtable as it stands now, with no incoming rows. The count is held to the
  // budget's table limit, not the one in the branch config.
  return check_available(ledger.budget(), usage, StorageBudgetPool::FrozenMutable,
                         state.active().approximate_size_bytes(), 1,
                         "rotation would exceed frozen mutable storage budget");
}

LifecycleResult<FlushRotationDecision> decide_flush_rotation(const StorageBudgetLedger& ledger,
                                                             const branch::BranchLocalState& state) {
  auto rotate = require_rotate_budget(ledger, state);
  if (rotate.has_value()) return FlushRotationDecision::RotateActive;
  // Flushing helps only if something is frozen. With 64 MiB active, 20 MiB frozen and an 80 MiB
  // pool, 84 MiB does not fit, so the frozen memtables go first. With none frozen the active
  // memtable alone is too large, and the refusal goes back to the caller. Errors of another kind
  // are passed on too.
  if (rotate.error().kind() == LifecycleError::Kind::StorageBudgetExceeded && !state.frozen().empty()) {
    return FlushRotationDecision::FlushFrozenOnly;
  }
  return std::unexpected(std::move(rotate).error());
}

LifecycleResult<uint64_t> add_estimated_row_bytes(uint64_t total, uint64_t internal_key_len, uint64_t value_len) {
  uint64_t estimate = 0;
  // A row too large to express is charged the maximum. Added to any nonzero total it then
  // overflows and is refused below; added to zero it is returned as the maximum.
  if (__builtin_add_overflow(internal_key_len, value_len, &estimate) ||
      __builtin_add_overflow(estimate, kRowOverheadBytes, &estimate)) {
    estimate = kU64Max;
  }
  uint64_t next = 0;
  if (__builtin_add_overflow(total, estimate, &next)) {
    return std::unexpected(
        exceeded(StorageBudgetPool::ActiveMutable, estimate, total, kU64Max, "commit byte estimate overflowed"));
  }
  return next;
}

LifecycleResult<uint64_t> add_estimated_row_bytes(uint64_t total, const StorageRow& row) {
  // Uses the same formula as the batch estimate, so a row and the mutation it came from cost the
  // same when their key and value lengths match.
  return add_estimated_row_bytes(total, commit::encoded_internal_key_len(row.physical_key), row.value.size());
}

LifecycleResult<uint64_t> estimate_commit_batch_active_bytes(const commit::CommitBatch& batch) {
  if (batch.mutations.empty()) return uint64_t{0};
  // Charged once per batch. A put with a 20-byte encoded key and a 100-byte value gives 1024 + 297
  // = 1321; a delete with a 20-byte encoded key then adds 197, for 1518.
  uint64_t total = kBatchOverheadBytes;
  for (const commit::CommitMutation& mutation : batch.mutations) {
    // A put becomes a live row with its value; a delete a tombstone with none.
    const uint64_t value_len =
        std::holds_alternative<commit::CommitPut>(mutation) ? std::get<commit::CommitPut>(mutation).value.size() : 0;
    MORVEX_ASSIGN_OR_RETURN(
        total, add_estimated_row_bytes(total, commit::encoded_internal_key_len(commit::mutation_key(mutation)),
                                       value_len));
  }
  return total;
}

// Asks about the rotation alone. False means the commit does not rotate or the result fits in
// bytes; it does not mean that the active pool can hold the rows. Size overflow is an error, not a
// true.
LifecycleResult<bool> projected_commit_rotation_would_exceed_frozen_budget(const StorageBudgetLedger& ledger,
                                                                           const branch::BranchLocalState& state,
                                                                           uint64_t incoming) {
  if (incoming == 0) return false;
  const StorageRuntimeBudget& b = ledger.budget();
  const uint64_t active = state.active().approximate_size_bytes();
  uint64_t projected = 0;
  if (__builtin_add_overflow(active, incoming, &projected)) {
    return std::unexpected(exceeded(StorageBudgetPool::ActiveMutable, incoming, active, b.active_mutable_bytes,
                                    "active mutable byte accounting overflowed"));
  }
  // These two tests mirror the rotation condition in BudgetedCommitBranch::check_committed_rows
  // and must stay in step with it, or the two would disagree on which commits rotate.
  if (projected < state.config().active_rotation_bytes) return false;
  if (state.frozen().size() >= state.config().max_frozen_tables) return false;
  MORVEX_ASSIGN_OR_RETURN(uint64_t frozen, sum_frozen_bytes(state));
  uint64_t after = 0;
  if (__builtin_add_overflow(frozen, projected, &after)) {
    return std::unexpected(LifecycleError::storage_budget_exceeded(
        StorageBudgetPool::FrozenMutable, projected, frozen, b.frozen_mutable_bytes, 1, state.frozen().size(),
        b.max_frozen_tables, "rotation after commit would exceed frozen mutable storage budget"));
  }
  // Filling the pool exactly is not an overflow: 15 MiB frozen plus 65 MiB projected fits in 80
  // MiB.
  return after > b.frozen_mutable_bytes;
}

LifecycleResult<branch::BranchRuntimeConfig> branch_config_with_storage_budget(
    const branch::BranchRuntimeConfig& base, const StorageRuntimeBudget& budget) {
  MORVEX_TRY(check_base(base, budget));
  branch::BranchRuntimeConfig config = base;
  // A larger active pool does not raise the rotation size past the cap: 128 MiB still rotates at
  // 64 MiB, while a 10 MiB pool rotates at 10 MiB.
  config.active_rotation_bytes = std::min(budget.active_mutable_bytes, kMaxActiveRotationBytes);
  config.flush_bytes_per_commit = commit_timeline_flush_bytes();
  return config;
}

LifecycleResult<branch::BranchRuntimeConfig> branch_config_with_storage_budget_for_cache(
    const branch::BranchRuntimeConfig& base, const StorageRuntimeBudget& budget) {
  MORVEX_TRY(check_base(base, budget));
  branch::BranchRuntimeConfig config = base;
  // The 64 KiB floor applies to the half-pool term only, so a smaller active pool still wins. With
  // 40 MiB active and 16 MiB frozen the result is 8 MiB. With 160 KiB active and 64 KiB frozen,
  // half is 32 KiB and the floor raises it to 64 KiB. flush_bytes_per_commit keeps the base's
  // value here.
  config.active_rotation_bytes =
      std::min({kMaxActiveRotationBytes, budget.active_mutable_bytes,
                std::max(budget.frozen_mutable_bytes / 2, kMinCacheRotationBytes)});
  return config;
}

std::shared_ptr<table::TableBlockCache> table_block_cache_from_storage_budget(const StorageRuntimeBudget& budget) {
  if (budget.block_cache_bytes == 0) return nullptr;
  // The cache shards itself by the machine's parallelism (4..64 shards of at
  // least 64 KiB); creation fails only for a zero capacity, excluded above.
  auto cache = table::TableBlockCache::create(budget.block_cache_bytes);
  // A failed creation also yields null, so callers see it the same way as a budget without a block
  // cache.
  return cache.has_value() ? *cache : nullptr;
}

}  // namespace morvex::storage::lifecycle::budget
