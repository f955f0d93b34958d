// LifecycleConfig: every tunable of one open lifecycle runtime (memory budget,
// WAL growth policy, compaction IO limit, version retention, table blocks,
// write throttle, maintenance queue and scheduling, cache preheat, recovery
// limits). Built once per open from the open options, validated as a whole,
// then carried unchanged for the runtime's life.
//
// A plain value: the with_* builders work on their own copy and hand it back
// only when the whole configuration is valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

// Bounds the write-ahead log between checkpoints; nothing applies when disabled.
struct LifecycleWalGrowthPolicy {
  bool enabled = true;
  // Retained WAL beyond which checkpoint and truncation are asked for.
  uint64_t max_retained_wal_bytes = 268'435'456;
  uint64_t max_retained_wal_segments = 64;
  // The hard cap: above it mutating commits are held back.
  uint64_t max_total_wal_bytes = 1'073'741'824;
  // A checkpoint trigger by commit count.
  std::optional<uint64_t> max_commits_since_checkpoint;

  // The policy's own rules (only when enabled): the first zero limit, as
  // InvalidConfig "<field>", "must be nonzero when WAL growth policy is enabled".
  LifecycleResult<void> validate() const;
  bool operator==(const LifecycleWalGrowthPolicy&) const = default;
};

struct LifecycleCompactionIoPolicy {
  // The IO byte budget of one compaction task; absent: unlimited.
  std::optional<uint64_t> max_bytes_per_task;
  bool operator==(const LifecycleCompactionIoPolicy&) const = default;
};

enum class CachePreheatPolicy : uint8_t { Automatic = 0, Disabled = 1 };

enum class MaintenanceSchedulingPolicy : uint8_t { Disabled = 0, Queued = 1, Inline = 2, Background = 3 };

std::string_view variant_name(CachePreheatPolicy policy);
std::string_view variant_name(MaintenanceSchedulingPolicy policy);

struct LifecycleConfig {
  LifecycleWalGrowthPolicy wal_growth_policy;
  LifecycleCompactionIoPolicy compaction_io_policy;
  // Compaction may prune row versions older than visible - N; absent: never.
  std::optional<uint64_t> retained_history_versions;
  // Target data block size of built tables; absent: 16 KiB. Not checked here.
  std::optional<uint32_t> data_block_bytes;
  bool compress_table_blocks = false;
  bool write_throttle_enabled = true;
  uint16_t write_throttle_soft_ratio_permille = 700;
  uint64_t write_throttle_max_delay_millis = 20;
  uint64_t write_throttle_max_graded_delay_millis = 250;
  uint64_t write_throttle_min_bytes_per_second = 16'384;
  uint64_t write_throttle_max_bytes_per_second = 16'777'216;
  size_t max_maintenance_queue_depth = 1'024;
  size_t max_recovery_faults = 64;
  StorageRuntimeBudget storage_budget = StorageRuntimeBudget::default_budget();
  bool allow_lossy_recovery = false;
  CachePreheatPolicy cache_preheat_policy = CachePreheatPolicy::Automatic;
  MaintenanceSchedulingPolicy maintenance_scheduling_policy = MaintenanceSchedulingPolicy::Queued;

  // The defaults with these three values put in; a zero depth or fault limit is refused.
  static LifecycleResult<LifecycleConfig> create(size_t max_maintenance_queue_depth, size_t max_recovery_faults,
                                                 bool allow_lossy_recovery);

  // Each replaces one field of a copy and validates the whole configuration.
  // with_storage_budget reports the budget's own error first, unchanged;
  // with_wal_growth_policy checks the policy alone first.
  LifecycleResult<LifecycleConfig> with_storage_budget(const StorageRuntimeBudget& budget) const;
  LifecycleResult<LifecycleConfig> with_data_block_bytes(std::optional<uint32_t> bytes) const;
  LifecycleResult<LifecycleConfig> with_wal_growth_policy(const LifecycleWalGrowthPolicy& policy) const;
  LifecycleResult<LifecycleConfig> with_cache_preheat_policy(CachePreheatPolicy policy) const;
  LifecycleResult<LifecycleConfig> with_maintenance_scheduling_policy(MaintenanceSchedulingPolicy policy) const;

  // The first failing rule, as InvalidConfig naming the field (the budget's
  // own error for the budget). Allocates nothing.
  LifecycleResult<void> validate() const;

  bool operator==(const LifecycleConfig&) const = default;
};

std::string debug_string(const LifecycleConfig& config);

}  // namespace morvex::storage::lifecycle
