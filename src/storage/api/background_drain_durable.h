// The background drain round of a durable runtime: one bounded call, made on
// a maintenance worker, that first writes buffered log frames that have
// waited long enough, then runs queued maintenance of the runtime for as many
// steps as its limits allow. Like the in-memory round it yields to waiting
// foreground work after its first step, re-evaluates post-commit scheduling
// once when it runs out of work, and never returns an error.
//
// The durable runtime runs a flush, compaction or materialization to its end
// in one step under the runtime lock (its split into a start, an off-lock
// build and a publish is not there yet), so a step holds the lock for the
// whole task; flushes come first, then the queued table rewrites. Other
// queued kinds wait for their own runners and are reported in `queued_after`.
//
// Any thread may run a round; it takes the runtime lock
// (`GuardedRuntime::mutex`) around each step and each bookkeeping read.
#pragma once

#include <memory>

#include "storage/api/background_drain.h"
#include "storage/api/runtime_slot.h"

namespace morvex::storage::lifecycle::durable {
class LifecycleDurableLocalRuntime;
}

namespace morvex::storage::api {

BackgroundDrainRound drain_durable_background_round(
    const SharedRuntime<lifecycle::durable::LifecycleDurableLocalRuntime>& runtime,
    const ForegroundWaiters& foreground_waiters, const BackgroundDrainLimits& limits,
    std::shared_ptr<const lifecycle::MaintenanceClock> clock);

// The post-commit re-evaluation with the runtime lock held: when the executor
// has completed tasks since the last one, schedules post-commit maintenance
// for the seed branch. True when that queued a new task; errors are dropped.
bool reevaluate_durable_post_commit_maintenance(lifecycle::durable::LifecycleDurableLocalRuntime& runtime);

}  // namespace morvex::storage::api
