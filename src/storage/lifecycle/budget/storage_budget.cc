// Validation, default and derived forms of the storage budget, and the pool check.
#include "storage/lifecycle/budget/storage_budget.h"

#include <limits>

namespace morvex::storage::lifecycle {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The three count limits do not scale with the total: the default budget and both derived forms
// use the same values.
constexpr uint32_t kMaxOpenReaders = 65'536;
constexpr uint32_t kMaxFrozenTables = 1'024;
constexpr uint32_t kMaxPendingMaintenanceTasks = 1'024;

// total * numerator / denominator without overflow (the quotient fits: numerator <= denominator).
uint64_t share(uint64_t total, uint64_t numerator, uint64_t denominator) {
  // Multiplying before dividing keeps small totals from vanishing: 50 * 18 / 100 is 9, while 50 /
  // 100 * 18 would be 0. The product needs 128 bits because a large total times the numerator can
  // exceed 64. The result rounds down, so shares whose fractions add up to at most one never
  // exceed the total.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(total) * numerator / denominator);
}

}  // namespace

LifecycleResult<StorageRuntimeBudget> StorageRuntimeBudget::from_parts(
    uint64_t total_bytes, uint64_t block_cache_bytes, uint64_t table_reader_bytes, uint64_t active_mutable_bytes,
    uint64_t frozen_mutable_bytes, uint64_t maintenance_queue_bytes, uint64_t generated_artifact_bytes,
    uint64_t manifest_catalog_bytes, uint32_t max_open_readers, uint32_t max_frozen_tables,
    uint32_t max_pending_maintenance_tasks) {
  // Positional initialization, so this order must match the field declarations. The byte fields
  // share one type, and a swapped pair would still compile.
  StorageRuntimeBudget budget{total_bytes,          block_cache_bytes,        table_reader_bytes,
                              active_mutable_bytes, frozen_mutable_bytes,     maintenance_queue_bytes,
                              generated_artifact_bytes, manifest_catalog_bytes, max_open_readers,
                              max_frozen_tables,    max_pending_maintenance_tasks};
  // A budget that fails validation is never handed out; the caller gets the error instead.
  MORVEX_TRY(budget.validate());
  return budget;
}

// Built directly, without validate(), so edits here must keep the rules by hand. The pools add up
// to 497 MiB, which leaves 15 MiB of the total unassigned. The figures equal derived_from_total
// for 512 MiB in a durable mode, for example 512 * 15 / 32 = 240, and must change together with
// it.
StorageRuntimeBudget StorageRuntimeBudget::default_budget() {
  return StorageRuntimeBudget{
      .total_bytes = 512 * kMiB,
      .block_cache_bytes = 240 * kMiB,
      .table_reader_bytes = 32 * kMiB,
      .active_mutable_bytes = 64 * kMiB,
      .frozen_mutable_bytes = 80 * kMiB,
      .maintenance_queue_bytes = 1 * kMiB,
      .generated_artifact_bytes = 64 * kMiB,
      .manifest_catalog_bytes = 16 * kMiB,
      .max_open_readers = kMaxOpenReaders,
      .max_frozen_tables = kMaxFrozenTables,
      .max_pending_maintenance_tasks = kMaxPendingMaintenanceTasks,
  };
}

LifecycleResult<StorageRuntimeBudget> StorageRuntimeBudget::derived_from_total(uint64_t t, StorageMode mode) {
  if (mode == StorageMode::Cache) {
    // The shares are 2, 18, 40, 16, 2, 18 and 2 percent in parameter order, 98 in all. A total of
    // 100 MiB gives 40 MiB active and 16 MiB frozen. Below 50 bytes `t / 50` is zero and
    // validation refuses the total.
    return from_parts(t, t / 50, share(t, 18, 100), share(t, 40, 100), share(t, 16, 100), t / 50, share(t, 18, 100),
                      t / 50, kMaxOpenReaders, kMaxFrozenTables, kMaxPendingMaintenanceTasks);
  }
  // Every mode other than Cache lands here. The smallest pool is `t / 512`, so a total under 512
  // bytes is refused for a zero maintenance queue, if not for an earlier zero field. At exactly
  // 512 the pools are 240, 32, 64, 80, 1, 64 and 16, which sum to 497.
  return from_parts(t, share(t, 15, 32), t / 16, t / 8, share(t, 5, 32), t / 512, t / 8, t / 32, kMaxOpenReaders,
                    kMaxFrozenTables, kMaxPendingMaintenanceTasks);
}

LifecycleResult<void> StorageRuntimeBudget::validate() const {
  struct Field {
    std::string_view path;
    uint64_t value;
  };
  // block_cache_bytes is absent on purpose: zero means no block cache.
  const Field fields[] = {
      {"storage_budget.total_bytes", total_bytes},
      {"storage_budget.table_reader_bytes", table_reader_bytes},
      {"storage_budget.active_mutable_bytes", active_mutable_bytes},
      {"storage_budget.frozen_mutable_bytes", frozen_mutable_bytes},
      {"storage_budget.maintenance_queue_bytes", maintenance_queue_bytes},
      {"storage_budget.generated_artifact_bytes", generated_artifact_bytes},
      {"storage_budget.manifest_catalog_bytes", manifest_catalog_bytes},
      {"storage_budget.max_open_readers", max_open_readers},
      {"storage_budget.max_frozen_tables", max_frozen_tables},
      {"storage_budget.max_pending_maintenance_tasks", max_pending_maintenance_tasks},
  };
  // Checked in list order, and the first zero ends validation, so a budget with several zeros
  // reports just one of them.
  for (const Field& field : fields) {
    if (field.value == 0) return std::unexpected(LifecycleError::invalid_config(field.path, "must be nonzero"));
  }
  // The block cache may be zero, but it still counts towards the total when it is set.
  const uint64_t pools[] = {block_cache_bytes,       table_reader_bytes,       active_mutable_bytes,
                            frozen_mutable_bytes,    maintenance_queue_bytes, generated_artifact_bytes,
                            manifest_catalog_bytes};
  uint64_t sum = 0;
  for (uint64_t pool : pools) {
    // Without this check a wrapped sum could come out below the total and let oversized pools
    // through.
    if (__builtin_add_overflow(sum, pool, &sum)) {
      return std::unexpected(LifecycleError::invalid_config("storage_budget.total_bytes", "pool byte sum overflowed"));
    }
  }
  // The pools may sum to less than the total; the remainder belongs to no pool.
  if (sum > total_bytes) {
    return std::unexpected(LifecycleError::invalid_config("storage_budget.total_bytes", "pool byte sum exceeds total"));
  }
  return {};
}

uint64_t StorageRuntimeBudget::limit_bytes(StorageBudgetPool pool) const {
  switch (pool) {
    case StorageBudgetPool::BlockCache: return block_cache_bytes;
    case StorageBudgetPool::TableReader: return table_reader_bytes;
    case StorageBudgetPool::ActiveMutable: return active_mutable_bytes;
    case StorageBudgetPool::FrozenMutable: return frozen_mutable_bytes;
    case StorageBudgetPool::MaintenanceQueue: return maintenance_queue_bytes;
    case StorageBudgetPool::GeneratedArtifact: return generated_artifact_bytes;
    case StorageBudgetPool::ManifestCatalog: return manifest_catalog_bytes;
  }
  // Reached only for a value outside the enumerators. The zero limit makes check_available refuse
  // any nonzero byte request for it.
  return 0;
}

std::optional<uint64_t> StorageRuntimeBudget::limit_count(StorageBudgetPool pool) const {
  switch (pool) {
    case StorageBudgetPool::TableReader: return max_open_readers;
    case StorageBudgetPool::FrozenMutable: return max_frozen_tables;
    case StorageBudgetPool::MaintenanceQueue: return max_pending_maintenance_tasks;
    // No value means the pool is bounded by bytes alone, which is different from a limit of zero.
    default: return std::nullopt;
  }
}

// The fields are spelled out by hand, so a field added to the struct must be added here as well.
std::string debug_string(const StorageRuntimeBudget& b) {
  return "StorageRuntimeBudget { total_bytes: " + std::to_string(b.total_bytes) +
         ", block_cache_bytes: " + std::to_string(b.block_cache_bytes) +
         ", table_reader_bytes: " + std::to_string(b.table_reader_bytes) +
         ", active_mutable_bytes: " + std::to_string(b.active_mutable_bytes) +
         ", frozen_mutable_bytes: " + std::to_string(b.frozen_mutable_bytes) +
         ", maintenance_queue_bytes: " + std::to_string(b.maintenance_queue_bytes) +
         ", generated_artifact_bytes: " + std::to_string(b.generated_artifact_bytes) +
         ", manifest_catalog_bytes: " + std::to_string(b.manifest_catalog_bytes) +
         ", max_open_readers: " + std::to_string(b.max_open_readers) +
         ", max_frozen_tables: " + std::to_string(b.max_frozen_tables) +
         ", max_pending_maintenance_tasks: " + std::to_string(b.max_pending_maintenance_tasks) + " }";
}

namespace budget {

// Pure arithmetic on the given usage: it reserves nothing, so a caller that goes ahead must
// account for the allocation itself.
LifecycleResult<void> check_available(const StorageRuntimeBudget& budget, const StorageBudgetUsage& usage,
                                      StorageBudgetPool pool, uint64_t requested_bytes, uint64_t requested_count,
                                      std::string_view reason) {
  const uint64_t used_bytes = usage.used_bytes[pool_index(pool)];
  const uint64_t used_count = usage.used_count[pool_index(pool)];
  const uint64_t limit = budget.limit_bytes(pool);
  const std::optional<uint64_t> count_limit = budget.limit_count(pool);
  // Every refusal carries the same figures, taken before the request is added; only the reason
  // text differs.
  auto refuse = [&](std::string_view why) {
    return std::unexpected(LifecycleError::storage_budget_exceeded(pool, requested_bytes, used_bytes, limit,
                                                                   requested_count, used_count, count_limit, why));
  };
  uint64_t bytes_after = 0;
  if (__builtin_add_overflow(used_bytes, requested_bytes, &bytes_after)) {
    return refuse("budget byte accounting overflow");
  }
  uint64_t count_after = 0;
  if (__builtin_add_overflow(used_count, requested_count, &count_after)) {
    return refuse("budget count accounting overflow");
  }
  // Either limit alone is enough to refuse. With 50 MiB used of 80, a request for 30 MiB passes
  // and one byte more fails. With 1,024 tables allowed and 1,024 used, one more fails however
  // small it is.
  if (bytes_after > limit || (count_limit.has_value() && count_after > *count_limit)) return refuse(reason);
  return {};
}

}  // namespace budget
}  // namespace morvex::storage::lifecycle
