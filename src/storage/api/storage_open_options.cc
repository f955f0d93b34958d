// Validation and rendering of the open options.
#include "storage/api/storage_open_options.h"

#include "core/enum_names.h"

namespace morvex::storage::api {
namespace {

// Checks open options, turns the WAL growth choice into a lifecycle policy and renders options as
// text. validate() stops at the first failing rule and ends with refuse_open_mode, which plan
// building also calls on its own, so both places refuse a mode in the same way. policy() copies
// explicit limits without checking them; validate() is where zero limits are caught here. Nothing
// in these functions changes the options or keeps state.
constexpr uint64_t kDefaultRetainedWalBytes = 268'435'456;
constexpr uint64_t kDefaultRetainedWalSegments = 64;
constexpr uint64_t kTotalWalBytesCap = 1'073'741'824;

// Keeps a present zero apart from an absent value: "Some(0)" against "None".
std::string optional_text(const std::optional<uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

constexpr core::EnumName<StorageOpenMode> kStorageOpenModeNames[] = {
    {StorageOpenMode::DurableLocalStandard, "DurableLocalStandard"},
    {StorageOpenMode::DurableLocalAlways, "DurableLocalAlways"},
    {StorageOpenMode::Cache, "Cache"},
    {StorageOpenMode::ObjectDurable, "ObjectDurable"},
    {StorageOpenMode::DistributedWriter, "DistributedWriter"},
};
// The fallback is itself a real mode name, so a value missing from the table would read as an
// ordinary "Cache".
std::string_view name(StorageOpenMode mode) { return core::enum_name(kStorageOpenModeNames, mode, "Cache"); }

constexpr core::EnumName<StorageWalGrowthOption::Kind> kStorageWalGrowthOptionKindNames[] = {
    {StorageWalGrowthOption::Kind::Default, "Default"},
    {StorageWalGrowthOption::Kind::Disabled, "Disabled"},
    {StorageWalGrowthOption::Kind::Limits, "Limits"},
};
std::string_view name(StorageWalGrowthOption::Kind kind) {
  return core::enum_name(kStorageWalGrowthOptionKindNames, kind, "Default");
}

constexpr core::EnumName<StorageBackgroundMode> kStorageBackgroundModeNames[] = {
    {StorageBackgroundMode::Threaded, "Threaded"},
    {StorageBackgroundMode::Inline, "Inline"},
    {StorageBackgroundMode::Queued, "Queued"},
};
std::string_view name(StorageBackgroundMode mode) {
  return core::enum_name(kStorageBackgroundModeNames, mode, "Threaded");
}

// Starts from the default policy and changes only what the kind calls for. For example,
// limits(1000, 4, 50) gives those three limits, with enabled still true and the total cap still
// 1'073'741'824.
lifecycle::LifecycleWalGrowthPolicy StorageWalGrowthOption::policy() const {
  lifecycle::LifecycleWalGrowthPolicy policy{
      .enabled = true,
      .max_retained_wal_bytes = kDefaultRetainedWalBytes,
      .max_retained_wal_segments = kDefaultRetainedWalSegments,
      .max_total_wal_bytes = kTotalWalBytesCap,
      .max_commits_since_checkpoint = std::nullopt,
  };
  switch (kind) {
    case Kind::Default: break;
    // Only the switch is turned off; the default limits stay in the policy.
    case Kind::Disabled: policy.enabled = false; break;
    case Kind::Limits:
      policy.max_retained_wal_bytes = max_retained_wal_bytes;
      policy.max_retained_wal_segments = max_retained_wal_segments;
      // Only this kind sets a commit limit. Default and Disabled leave it absent, which is not the
      // same as zero.
      policy.max_commits_since_checkpoint = max_commits_since_checkpoint;
      break;
  }
  return policy;
}

// strict_recovery matters for Cache alone. Cache with false is an invalid argument,
// DurableLocalAlways with false passes, and ObjectDurable is refused with either value.
std::optional<StorageApiError> refuse_open_mode(StorageOpenMode mode, bool strict_recovery) {
  switch (mode) {
    case StorageOpenMode::Cache:
      if (!strict_recovery) {
        return StorageApiError::invalid_argument("strict_recovery",
                                                 "cache mode cannot request lossy durable recovery fallback");
      }
      return std::nullopt;
    // This mode and the next are reported as unsupported capabilities, not invalid arguments,
    // since no change to another option would let them open.
    case StorageOpenMode::ObjectDurable:
      return StorageApiError::unsupported_capability("object_durable",
                                                     "object-durable storage is not a V1 production mode");
    case StorageOpenMode::DistributedWriter:
      return StorageApiError::unsupported_capability("distributed_writer",
                                                     "distributed writer coordination is not a V1 production mode");
    case StorageOpenMode::DurableLocalStandard:
    case StorageOpenMode::DurableLocalAlways: return std::nullopt;
  }
  return std::nullopt;
}

// Only the first failure is reported, so reordering the checks changes which error a caller with
// several bad fields sees.
ApiResult<void> StorageOpenOptions::validate() const {
  auto refuse = [](std::string_view field, std::string_view reason) {
    return std::unexpected(StorageApiError::invalid_argument(field, reason));
  };
  // Both bounds are inclusive: 4096 and 1048576 pass, 4095 is refused. No alignment is asked for,
  // so 5000 passes too. An absent value skips the check.
  if (data_block_bytes && (*data_block_bytes < kMinDataBlockBytes || *data_block_bytes > kMaxDataBlockBytes)) {
    return refuse("data_block_bytes", "data block byte target must be within 4 KiB..=1 MiB");
  }
  // The three limits are read only for this kind. The other kinds normally leave them at zero, so
  // checking them there would refuse valid options.
  if (wal_growth.kind == StorageWalGrowthOption::Kind::Limits) {
    if (wal_growth.max_retained_wal_bytes == 0) {
      return refuse("max_retained_wal_bytes", "WAL growth byte limit must be greater than zero");
    }
    if (wal_growth.max_retained_wal_segments == 0) {
      return refuse("max_retained_wal_segments", "WAL growth segment limit must be greater than zero");
    }
    if (wal_growth.max_commits_since_checkpoint == 0) {
      return refuse("max_commits_since_checkpoint", "WAL growth commit limit must be greater than zero");
    }
  }
  if (background_worker_count == 0) {
    return refuse("background_worker_count", "background maintenance worker count must be greater than zero");
  }
  if (background_scheduler_queue_depth == 0) {
    return refuse("background_scheduler_queue_depth",
                  "background maintenance scheduler queue depth must be greater than zero");
  }
  if (background_max_tasks_per_wake == 0) {
    return refuse("background_max_tasks_per_wake", "background maintenance max tasks per wake must be greater than zero");
  }
  if (background_max_runtime_per_wake.is_zero()) {
    return refuse("background_max_runtime_per_wake",
                  "background maintenance max runtime per wake must be greater than zero");
  }
  // There is a lower bound only: 1024 passes, while 1023 and a present 0 are refused. An absent
  // size means the default segment size and needs no check.
  if (wal_segment_size && *wal_segment_size < kMinWalSegmentSize) {
    return refuse("wal_segment_size", "test WAL segment size is invalid");
  }
  // Comes last, so a bad field wins over a bad mode: ObjectDurable with a worker count of 0
  // reports background_worker_count, not the unsupported mode.
  if (std::optional<StorageApiError> refusal = refuse_open_mode(mode, strict_recovery)) {
    return std::unexpected(std::move(*refusal));
  }
  return {};
}

std::string debug_string(const StorageOpenOptions& o) {
  std::string wal_growth = std::string(name(o.wal_growth.kind));
  // The limits are shown only when they are in use; for the other kinds the stored numbers have no
  // effect and would mislead a reader.
  if (o.wal_growth.kind == StorageWalGrowthOption::Kind::Limits) {
    wal_growth += " { max_retained_wal_bytes: " + std::to_string(o.wal_growth.max_retained_wal_bytes) +
                  ", max_retained_wal_segments: " + std::to_string(o.wal_growth.max_retained_wal_segments) +
                  ", max_commits_since_checkpoint: " + std::to_string(o.wal_growth.max_commits_since_checkpoint) +
                  " }";
  }
  // Every field of the options appears here, so a new option needs its own entry to be visible.
  // Values are shown as given, not as resolved: an absent wal_segment_size prints "None", not the
  // 64 MiB in force.
  return "StorageOpenOptions { mode: " + std::string(name(o.mode)) +
         ", memory_budget_bytes: " + optional_text(o.memory_budget_bytes) +
         ", derive_budget_from_host_memory: " + boolean(o.derive_budget_from_host_memory) +
         ", wal_segment_size: " + optional_text(o.wal_segment_size) + ", wal_growth: " + wal_growth +
         ", data_block_bytes: " +
         (o.data_block_bytes ? "Some(" + std::to_string(*o.data_block_bytes) + ")" : std::string("None")) +
         ", retained_history_versions: " + optional_text(o.retained_history_versions) +
         ", compress_table_blocks: " + boolean(o.compress_table_blocks) +
         ", cache_preheat_policy: " + std::string(lifecycle::variant_name(o.cache_preheat_policy)) +
         ", background_mode: " + std::string(name(o.background_mode)) +
         ", background_worker_count: " + std::to_string(o.background_worker_count) +
         ", background_scheduler_queue_depth: " + std::to_string(o.background_scheduler_queue_depth) +
         ", background_max_tasks_per_wake: " + std::to_string(o.background_max_tasks_per_wake) +
         ", background_max_runtime_per_wake: " + core::debug_string(o.background_max_runtime_per_wake) +
         ", strict_recovery: " + boolean(o.strict_recovery) + " }";
}

}  // namespace morvex::storage::api
