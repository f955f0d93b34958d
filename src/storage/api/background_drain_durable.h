// The background drain round of a durable runtime: one bounded call, made on
// a maintenance worker, that first writes buffered log frames that have
// waited long enough, then runs queued maintenance of the runtime for as many
// steps as its limits allow. Like the in-memory round it yields to waiting
// foreground work after its first step, re-evaluates post-commit scheduling
// when it runs out of work (once per change of the completed-task count),
// and returns no error: an error ends the round early.
//
// Each turn takes the runtime lock only to select a step (the selectors in
// their fixed order: flush, checkpoint, flush watermark, WAL truncation,
// table rewrite, then the remaining maintenance when it is due) and again to
// publish it; the slow work of the step (writing tables, merging, collecting
// checkpoint rows, writing a reserved table manifest) runs without the lock,
// so commits go on meanwhile. A selector's or a publish phase's error ends
// the round.
//
// A stop requested on the runtime (`GuardedRuntime::background_stop`, raised
// when the runtime is dropped) ends the round before its next step, and
// abandons a build in progress unpublished; such a round reports what it
// had done and nothing queued, and schedules nothing more.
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
// has completed tasks since the last one `drain` noted, schedules post-commit
// maintenance for the seed branch. True when that queued a new task; errors
// are dropped.
bool reevaluate_durable_post_commit_maintenance(lifecycle::durable::LifecycleDurableLocalRuntime& runtime,
                                                DrainCounters& drain);

}  // namespace morvex::storage::api
