// The background drain round of an in-memory runtime: one bounded call, made
// on a maintenance worker, that starts queued flush and table-rewrite work
// under the runtime lock, builds the output tables with the lock released and
// installs them under the lock again, for as many steps as its limits allow.
// It yields to foreground work waiting for the lock, and it never returns an
// error: a failure ends the round and stays recorded in the runtime.
//
// Any thread may run a round, several at once for one runtime: each takes the
// runtime lock (`GuardedRuntime::mutex`) only around its short phases, and the
// executor's lanes keep two rounds from starting conflicting tasks.
#pragma once

#include <memory>

#include "storage/api/background_drain.h"
#include "storage/api/runtime_slot.h"

namespace morvex::storage::lifecycle {
class LifecycleCacheRuntime;
}

namespace morvex::storage::api {

BackgroundDrainRound drain_cache_background_round(const SharedRuntime<lifecycle::LifecycleCacheRuntime>& runtime,
                                                  const ForegroundWaiters& foreground_waiters,
                                                  const BackgroundDrainLimits& limits,
                                                  std::shared_ptr<const lifecycle::MaintenanceClock> clock);

// The post-commit re-evaluation of a drain round, with the runtime lock held:
// when the executor has completed tasks since the last re-evaluation `drain`
// noted, asks the
// post-commit scheduling of the seeded branch for more work. True when that
// queued a new task (a request merged into a queued task does not count).
bool reevaluate_cache_post_commit_maintenance(lifecycle::LifecycleCacheRuntime& runtime, DrainCounters& drain);

}  // namespace morvex::storage::api
