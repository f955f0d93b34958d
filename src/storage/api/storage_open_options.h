// StorageOpenOptions: the one value an open starts from, chosen by the
// engine's persistence bridge: which runtime to open, its memory budget, WAL
// growth policy, table block settings, how background maintenance runs and
// whether a damaged durable recovery may fall back to a lossy one. `validate`
// is the one gate every open passes before anything is built.
//
// Plain values and pure functions; usable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/duration.h"
#include "storage/api/storage_api_error.h"
#include "storage/lifecycle/lifecycle_config.h"

namespace morvex::storage::api {

// Which runtime to open. The two durable-local modes differ only in commit
// durability; ObjectDurable and DistributedWriter exist to be refused.
enum class StorageOpenMode : uint8_t {
  DurableLocalStandard,
  DurableLocalAlways,
  Cache,
  ObjectDurable,
  DistributedWriter,
};
// The variant name ("DurableLocalAlways").
std::string_view name(StorageOpenMode mode);
inline std::string debug_string(StorageOpenMode mode) { return std::string(name(mode)); }
inline bool is_durable_local(StorageOpenMode mode) {
  return mode == StorageOpenMode::DurableLocalStandard || mode == StorageOpenMode::DurableLocalAlways;
}

// The WAL growth policy to run with: the default limits enabled or disabled,
// or three explicit limits (enabled, with the commit-count limit, total cap 1 GiB).
struct StorageWalGrowthOption {
  enum class Kind : uint8_t { Default, Disabled, Limits };

  Kind kind = Kind::Default;
  // Meaningful for Limits only.
  uint64_t max_retained_wal_bytes = 0;
  uint64_t max_retained_wal_segments = 0;
  uint64_t max_commits_since_checkpoint = 0;

  static StorageWalGrowthOption default_limits() { return {}; }
  static StorageWalGrowthOption disabled() { return {.kind = Kind::Disabled}; }
  static StorageWalGrowthOption limits(uint64_t max_retained_wal_bytes, uint64_t max_retained_wal_segments,
                                       uint64_t max_commits_since_checkpoint) {
    return {Kind::Limits, max_retained_wal_bytes, max_retained_wal_segments, max_commits_since_checkpoint};
  }

  // The lifecycle policy this option names (not validated here).
  lifecycle::LifecycleWalGrowthPolicy policy() const;

  bool operator==(const StorageWalGrowthOption&) const = default;
};
std::string_view name(StorageWalGrowthOption::Kind kind);

// How maintenance runs; the byte values are stable.
enum class StorageBackgroundMode : uint8_t { Threaded = 0, Inline = 1, Queued = 2 };
std::string_view name(StorageBackgroundMode mode);
inline std::string debug_string(StorageBackgroundMode mode) { return std::string(name(mode)); }

// The background controller's share of the options.
struct StorageBackgroundOptions {
  uint64_t worker_count = 0;
  uint64_t scheduler_queue_depth = 0;
  uint64_t max_tasks_per_wake = 0;
  core::Duration max_runtime_per_wake;
  bool operator==(const StorageBackgroundOptions&) const = default;
};

struct StorageOpenOptions {
  static constexpr uint64_t kDefaultWalSegmentSize = 67'108'864;
  static constexpr uint64_t kMinWalSegmentSize = 1'024;
  static constexpr uint32_t kMinDataBlockBytes = 4'096;
  static constexpr uint32_t kMaxDataBlockBytes = 1'048'576;

  StorageOpenMode mode = StorageOpenMode::Cache;
  // When present, wins over everything else.
  std::optional<uint64_t> memory_budget_bytes;
  // Without a budget: derive it from the host's usable memory rather than
  // taking the default.
  bool derive_budget_from_host_memory = false;
  std::optional<uint64_t> wal_segment_size;
  StorageWalGrowthOption wal_growth;
  std::optional<uint32_t> data_block_bytes;
  std::optional<uint64_t> retained_history_versions;
  bool compress_table_blocks = false;
  lifecycle::CachePreheatPolicy cache_preheat_policy = lifecycle::CachePreheatPolicy::Automatic;
  StorageBackgroundMode background_mode = StorageBackgroundMode::Threaded;
  // The four background settings must each be greater than zero; the bridge
  // chooses them, so the zero defaults are refused by `validate`.
  uint64_t background_worker_count = 0;
  uint64_t background_scheduler_queue_depth = 0;
  uint64_t background_max_tasks_per_wake = 0;
  core::Duration background_max_runtime_per_wake;
  // False asks durable recovery to fall back to a lossy recovery on damage.
  bool strict_recovery = true;

  // The first failing rule, in a fixed order: data block size, WAL growth
  // limits, the four background settings, WAL segment size, then the mode.
  // Background settings are checked even for an in-memory database.
  ApiResult<void> validate() const;

  // The WAL segment size in force (64 MiB when absent).
  uint64_t wal_segment_size_or_default() const { return wal_segment_size.value_or(kDefaultWalSegmentSize); }

  StorageBackgroundOptions background() const {
    return {background_worker_count, background_scheduler_queue_depth, background_max_tasks_per_wake,
            background_max_runtime_per_wake};
  }

  bool operator==(const StorageOpenOptions&) const = default;
};

std::string debug_string(const StorageOpenOptions& options);

// The refusal of a mode no runtime exists for (or of a lossy cache open); nothing for the others.
std::optional<StorageApiError> refuse_open_mode(StorageOpenMode mode, bool strict_recovery);

}  // namespace morvex::storage::api
