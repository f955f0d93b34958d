// CacheClose: the in-memory runtime's close: finish the tasks a background
// step left started, run the queued tasks marked for close, drop the rest of
// the queue, and move to Closed with an outcome that repeated closes hand
// back. Nothing is written anywhere; the storage API drops the runtime
// afterwards.
//
// Borrows the runtime for as long as it lives; runs with the runtime mutex
// held, after the API has stopped background work. Members are in
// cache_runtime_close.cc.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

class LifecycleCacheRuntime;

class CacheClose {
 public:
  explicit CacheClose(LifecycleCacheRuntime& runtime) : runtime_(runtime) {}

  // Open: Closing, then the close drains and the finish. Closing (an earlier
  // close failed in its drains): the same again. Closed: the stored outcome,
  // marked repeated, touching nothing else. A drain error leaves Closing.
  LifecycleResult<LifecycleCloseOutcome> close();
  // Finishes every task still active (a started background step) and runs the
  // queued tasks marked for close; returns how many tasks they finished.
  LifecycleResult<uint64_t> drain_cache_required_tasks();
  // Drops the remaining queued tasks, moves to Closed and stores the outcome.
  LifecycleResult<LifecycleCloseOutcome> finish_cache_close(uint64_t drained_tasks);
  // The outcome of the first successful close; absent before.
  const std::optional<LifecycleCloseOutcome>& close_outcome() const;

 private:
  LifecycleCacheRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle
