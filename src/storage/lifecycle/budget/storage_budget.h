// StorageRuntimeBudget: one open database's storage memory budget, a total
// split into seven pools plus three count limits; its validation, the default
// and total-derived forms, and the pool check every "may this allocation
// happen" question comes down to.
//
// Plain values and pure functions; usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/lifecycle/budget/storage_budget_pool.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/storage_mode.h"

namespace morvex::storage::lifecycle {

struct StorageRuntimeBudget {
  uint64_t total_bytes = 0;
  uint64_t block_cache_bytes = 0;  // 0: no block cache
  uint64_t table_reader_bytes = 0;
  uint64_t active_mutable_bytes = 0;  // also caps the active memtable's rotation size
  uint64_t frozen_mutable_bytes = 0;
  uint64_t maintenance_queue_bytes = 0;
  uint64_t generated_artifact_bytes = 0;
  uint64_t manifest_catalog_bytes = 0;
  uint32_t max_open_readers = 0;
  uint32_t max_frozen_tables = 0;
  uint32_t max_pending_maintenance_tasks = 0;

  // The eleven fields in declaration order, validated.
  static LifecycleResult<StorageRuntimeBudget> from_parts(uint64_t total_bytes, uint64_t block_cache_bytes,
                                                          uint64_t table_reader_bytes, uint64_t active_mutable_bytes,
                                                          uint64_t frozen_mutable_bytes,
                                                          uint64_t maintenance_queue_bytes,
                                                          uint64_t generated_artifact_bytes,
                                                          uint64_t manifest_catalog_bytes, uint32_t max_open_readers,
                                                          uint32_t max_frozen_tables,
                                                          uint32_t max_pending_maintenance_tasks);
  // 512 MiB split by the durable rule.
  static StorageRuntimeBudget default_budget();
  // The pools derived from `total_bytes` by the rule of `mode` (durable modes,
  // or the in-memory rule for Cache), validated: a total so small that a pool
  // comes out as zero is refused.
  static LifecycleResult<StorageRuntimeBudget> derived_from_total(uint64_t total_bytes, StorageMode mode);

  // InvalidConfig naming the first zero field ("storage_budget.<field>"), or
  // the pool sum overflowing or exceeding the total.
  LifecycleResult<void> validate() const;

  // The pool's byte limit field, and its count limit for the three counted pools.
  uint64_t limit_bytes(StorageBudgetPool pool) const;
  std::optional<uint64_t> limit_count(StorageBudgetPool pool) const;

  bool operator==(const StorageRuntimeBudget&) const = default;
};

std::string debug_string(const StorageRuntimeBudget& budget);

// Used bytes and counts per pool, indexed by the pool's value.
struct StorageBudgetUsage {
  std::array<uint64_t, kStorageBudgetPools.size()> used_bytes{};
  std::array<uint64_t, kStorageBudgetPools.size()> used_count{};
  bool operator==(const StorageBudgetUsage&) const = default;
};

inline size_t pool_index(StorageBudgetPool pool) { return static_cast<size_t>(pool); }

namespace budget {

// May `requested_bytes`/`requested_count` more fit the pool given `usage`?
// Equality with a limit passes. Refusals are StorageBudgetExceeded carrying
// `reason`, or an accounting-overflow reason. Not for the block cache, which
// bounds itself by its capacity.
LifecycleResult<void> check_available(const StorageRuntimeBudget& budget, const StorageBudgetUsage& usage,
                                      StorageBudgetPool pool, uint64_t requested_bytes, uint64_t requested_count,
                                      std::string_view reason);

}  // namespace budget
}  // namespace morvex::storage::lifecycle
