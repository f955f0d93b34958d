// Taking the runtime lock as a foreground operation: a committer or an
// explicit operation counts itself in the slot's foreground-waiter count while
// it waits for the lock, so that a background drain round holding the lock
// knows to yield, and counts itself out as soon as it holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace morvex::storage::api {

[[nodiscard]] inline std::unique_lock<std::mutex> lock_as_foreground(std::mutex& runtime_lock,
                                                                    std::atomic<uint64_t>& foreground_waiters) {
  foreground_waiters.fetch_add(1, std::memory_order_acq_rel);
  std::unique_lock<std::mutex> lock(runtime_lock);
  foreground_waiters.fetch_sub(1, std::memory_order_acq_rel);
  return lock;
}

}  // namespace morvex::storage::api
