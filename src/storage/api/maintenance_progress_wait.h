// Waiting for the background to finish a maintenance task: a committer refused
// under storage pressure sleeps on its runtime's progress signal, and a drain
// round raises the signal each time it has finished a task under the runtime
// lock, so the committer retries as soon as a flush has installed rather than
// after a fixed slice of waiting on the executor (whose rounds run many tasks).
//
// Both sides use the runtime lock of a GuardedRuntime; the signal itself is
// its condition variable and carries no state of its own.
#pragma once

#include <chrono>
#include <mutex>

#include "storage/api/runtime_slot.h"

namespace morvex::storage::api {

// After a turn changed the runtime (its lock released or held): wakes every waiter to look again.
template <class Runtime>
void announce_maintenance_progress(GuardedRuntime<Runtime>& guarded) {
  guarded.maintenance_progress.notify_all();
}

// With `lock` holding `guarded.mutex`: sleeps, the lock released, until
// `passed(guarded.runtime)` holds (true) or `deadline` passes (false).
template <class Runtime, class Passed>
bool wait_for_maintenance_progress(GuardedRuntime<Runtime>& guarded, std::unique_lock<std::mutex>& lock,
                                   std::chrono::steady_clock::time_point deadline, Passed passed) {
  return guarded.maintenance_progress.wait_until(lock, deadline, [&] { return passed(guarded.runtime); });
}

}  // namespace morvex::storage::api
