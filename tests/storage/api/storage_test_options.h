// Open options that pass validation, for tests to vary one field at a time.
#pragma once

#include "core/duration.h"
#include "storage/api/storage_open_options.h"

namespace morvex::storage::api::testing {

inline StorageOpenOptions valid_options(StorageOpenMode mode = StorageOpenMode::DurableLocalStandard) {
  StorageOpenOptions options;
  options.mode = mode;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(50);
  return options;
}

// A durable database on a 2 MB budget, so a few hundred commits flush many
// times, with its background work in the given mode.
inline StorageOpenOptions small_budget_options(StorageBackgroundMode background) {
  StorageOpenOptions options;
  options.mode = StorageOpenMode::DurableLocalStandard;
  options.memory_budget_bytes = uint64_t{2} << 20;
  options.background_mode = background;
  options.background_worker_count = 2;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

// A small durable database whose background work runs inline on the
// committing thread, so a test sees flushes and compactions happen in order.
inline StorageOpenOptions inline_background_options(StorageOpenMode mode) {
  StorageOpenOptions options;
  options.mode = mode;
  options.memory_budget_bytes = uint64_t{8} << 20;
  options.background_mode = StorageBackgroundMode::Inline;
  options.background_worker_count = 1;
  options.background_scheduler_queue_depth = 64;
  options.background_max_tasks_per_wake = 8;
  options.background_max_runtime_per_wake = core::Duration::from_millis(20);
  return options;
}

}  // namespace morvex::storage::api::testing
