// Validation and builders of the lifecycle configuration.
#include "storage/lifecycle/lifecycle_config.h"

#include "core/enum_names.h"

namespace morvex::storage::lifecycle {
namespace {

// The gate that create and the with_* builders end in: the configuration is taken by value and
// handed back only if it passes, so a caller gets either a valid whole or the error.
LifecycleResult<LifecycleConfig> validated(LifecycleConfig config) {
  MORVEX_TRY(config.validate());
  return config;
}

std::string optional_text(const std::optional<uint64_t>& value) {
  return value.has_value() ? "Some(" + std::to_string(*value) + ")" : "None";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string_view variant_name(CachePreheatPolicy policy) {
  // Two-way test: a value other than Automatic reads as "Disabled".
  return policy == CachePreheatPolicy::Automatic ? "Automatic" : "Disabled";
}

constexpr core::EnumName<MaintenanceSchedulingPolicy> kMaintenanceSchedulingPolicyVariantNames[] = {
    {MaintenanceSchedulingPolicy::Disabled, "Disabled"},
    {MaintenanceSchedulingPolicy::Queued, "Queued"},
    {MaintenanceSchedulingPolicy::Inline, "Inline"},
    {MaintenanceSchedulingPolicy::Background, "Background"},
};
std::string_view variant_name(MaintenanceSchedulingPolicy policy) {
  return core::enum_name(kMaintenanceSchedulingPolicyVariantNames, policy, "Queued");
}

LifecycleResult<void> LifecycleWalGrowthPolicy::validate() const {
  // A disabled policy is accepted with whatever limits it holds, zeros included.
  if (!enabled) return {};
  constexpr std::string_view kReason = "must be nonzero when WAL growth policy is enabled";
  // The checks run in a fixed order and the first zero wins: with both max_retained_wal_bytes and
  // max_total_wal_bytes at 0, only the former is named.
  if (max_retained_wal_bytes == 0) return std::unexpected(LifecycleError::invalid_config("max_retained_wal_bytes", kReason));
  if (max_retained_wal_segments == 0) {
    return std::unexpected(LifecycleError::invalid_config("max_retained_wal_segments", kReason));
  }
  // An absent value means there is no trigger by commit count and passes; only a value that is
  // present and zero is refused.
  if (max_commits_since_checkpoint.has_value() && *max_commits_since_checkpoint == 0) {
    return std::unexpected(LifecycleError::invalid_config("max_commits_since_checkpoint", kReason));
  }
  // Each limit is checked by itself; no rule here relates this cap to max_retained_wal_bytes.
  if (max_total_wal_bytes == 0) return std::unexpected(LifecycleError::invalid_config("max_total_wal_bytes", kReason));
  return {};
}

LifecycleResult<LifecycleConfig> LifecycleConfig::create(size_t max_maintenance_queue_depth,
                                                         size_t max_recovery_faults, bool allow_lossy_recovery) {
  // Starts from the member defaults, so a failure here can only come from the three arguments as
  // long as the defaults themselves are valid.
  LifecycleConfig config;
  config.max_maintenance_queue_depth = max_maintenance_queue_depth;
  config.max_recovery_faults = max_recovery_faults;
  config.allow_lossy_recovery = allow_lossy_recovery;
  return validated(std::move(config));
}

LifecycleResult<LifecycleConfig> LifecycleConfig::with_storage_budget(const StorageRuntimeBudget& budget) const {
  // Checked ahead of the whole because LifecycleConfig::validate looks at the queue depth and the
  // fault limit first. Without this line, a configuration with a zero max_recovery_faults would
  // hide the error of a bad budget.
  MORVEX_TRY(budget.validate());
  LifecycleConfig next = *this;
  next.storage_budget = budget;
  return validated(std::move(next));
}

LifecycleResult<LifecycleConfig> LifecycleConfig::with_data_block_bytes(std::optional<uint32_t> bytes) const {
  LifecycleConfig next = *this;
  // Passing nullopt clears an earlier size and returns to the default.
  next.data_block_bytes = bytes;
  return validated(std::move(next));
}

LifecycleResult<LifecycleConfig> LifecycleConfig::with_wal_growth_policy(const LifecycleWalGrowthPolicy& policy) const {
  // Gives the policy's own error precedence; the validation of the whole reaches the policy only
  // after the queue depth, the fault limit and the budget.
  MORVEX_TRY(policy.validate());
  LifecycleConfig next = *this;
  next.wal_growth_policy = policy;
  return validated(std::move(next));
}

// No rule concerns the preheat policy itself, but the fields are public, so the source
// configuration may have been made invalid by direct assignment; that is reported here.
LifecycleResult<LifecycleConfig> LifecycleConfig::with_cache_preheat_policy(CachePreheatPolicy policy) const {
  LifecycleConfig next = *this;
  next.cache_preheat_policy = policy;
  return validated(std::move(next));
}

LifecycleResult<LifecycleConfig> LifecycleConfig::with_maintenance_scheduling_policy(
    MaintenanceSchedulingPolicy policy) const {
  LifecycleConfig next = *this;
  // As with the preheat policy, validation can fail only through some other field of the copy.
  next.maintenance_scheduling_policy = policy;
  return validated(std::move(next));
}

// Rules run from top to bottom and stop at the first failure, so their order decides which field a
// configuration with several bad values reports. Put a new rule where that precedence is wanted.
LifecycleResult<void> LifecycleConfig::validate() const {
  auto invalid = [](std::string_view field, std::string_view reason) {
    return std::unexpected(LifecycleError::invalid_config(field, reason));
  };
  if (max_maintenance_queue_depth == 0) return invalid("max_maintenance_queue_depth", "must be nonzero");
  if (max_recovery_faults == 0) return invalid("max_recovery_faults", "must be nonzero");
  MORVEX_TRY(storage_budget.validate());
  MORVEX_TRY(wal_growth_policy.validate());
  // Absent means unlimited, so zero is not a way to switch the limit off and is refused.
  if (compaction_io_policy.max_bytes_per_task.has_value() && *compaction_io_policy.max_bytes_per_task == 0) {
    return invalid("compaction_io_policy.max_bytes_per_task", "must be nonzero");
  }
  // With the throttle off, none of its numbers are examined, so zeros may stay in place.
  if (write_throttle_enabled) {
    // Parts per thousand, with both ends excluded: 1 to 999 pass, so the default 700 is fine,
    // while 0 and 1000 are refused.
    if (write_throttle_soft_ratio_permille == 0 || write_throttle_soft_ratio_permille >= 1000) {
      return invalid("write_throttle_soft_ratio_permille", "must be in 1..1000 when the write throttle is enabled");
    }
    if (write_throttle_max_delay_millis == 0) {
      return invalid("write_throttle_max_delay_millis", "must be nonzero when the write throttle is enabled");
    }
    // Equal bounds are allowed. The maximum needs no zero check of its own: a minimum of at least
    // 1 that does not exceed the maximum forces the maximum to be at least 1. For example 1 and 0
    // fail on the second condition.
    if (write_throttle_min_bytes_per_second == 0 ||
        write_throttle_min_bytes_per_second > write_throttle_max_bytes_per_second) {
      // The reported name stands for the pair of rate limits; there is no member called
      // write_throttle_rate_bounds.
      return invalid("write_throttle_rate_bounds", "min rate must be nonzero and not exceed max rate");
    }
    if (write_throttle_max_graded_delay_millis == 0) {
      return invalid("write_throttle_max_graded_delay_millis", "must be nonzero when the write throttle is enabled");
    }
  }
  return {};
}

std::string debug_string(const LifecycleConfig& c) {
  const LifecycleWalGrowthPolicy& w = c.wal_growth_policy;
  // The order printed here is set by hand and differs from the declaration order, and a new member
  // appears only if it is added here. data_block_bytes is widened from 32 to 64 bits so that
  // optional_text can print it.
  return "LifecycleConfig { wal_growth_policy: LifecycleWalGrowthPolicy { enabled: " + std::string(boolean(w.enabled)) +
         ", max_retained_wal_bytes: " + std::to_string(w.max_retained_wal_bytes) +
         ", max_retained_wal_segments: " + std::to_string(w.max_retained_wal_segments) +
         ", max_total_wal_bytes: " + std::to_string(w.max_total_wal_bytes) +
         ", max_commits_since_checkpoint: " + optional_text(w.max_commits_since_checkpoint) +
         " }, compaction_io_policy: LifecycleCompactionIoPolicy { max_bytes_per_task: " +
         optional_text(c.compaction_io_policy.max_bytes_per_task) +
         " }, retained_history_versions: " + optional_text(c.retained_history_versions) +
         ", data_block_bytes: " +
         optional_text(c.data_block_bytes.has_value() ? std::optional<uint64_t>(*c.data_block_bytes) : std::nullopt) +
         ", compress_table_blocks: " + boolean(c.compress_table_blocks) +
         ", write_throttle_enabled: " + boolean(c.write_throttle_enabled) +
         ", write_throttle_soft_ratio_permille: " + std::to_string(c.write_throttle_soft_ratio_permille) +
         ", write_throttle_max_delay_millis: " + std::to_string(c.write_throttle_max_delay_millis) +
         ", write_throttle_max_graded_delay_millis: " + std::to_string(c.write_throttle_max_graded_delay_millis) +
         ", write_throttle_min_bytes_per_second: " + std::to_string(c.write_throttle_min_bytes_per_second) +
         ", write_throttle_max_bytes_per_second: " + std::to_string(c.write_throttle_max_bytes_per_second) +
         ", max_maintenance_queue_depth: " + std::to_string(c.max_maintenance_queue_depth) +
         ", max_recovery_faults: " + std::to_string(c.max_recovery_faults) +
         ", storage_budget: " + debug_string(c.storage_budget) +
         ", allow_lossy_recovery: " + boolean(c.allow_lossy_recovery) +
         ", cache_preheat_policy: " + std::string(variant_name(c.cache_preheat_policy)) +
         ", maintenance_scheduling_policy: " + std::string(variant_name(c.maintenance_scheduling_policy)) + " }";
}

}  // namespace morvex::storage::lifecycle
