// The resource policy every compaction passes just before it runs: a flush
// backlog preempts it (frozen memtables hold commit memory that only a flush
// frees), and an optional per-task IO byte limit defers a rewrite that would
// read and write too much at once. A metadata promotion moves no bytes and is
// never deferred for size.
//
// Called under the runtime lock with the branch state the compaction would use.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"

namespace morvex::storage::lifecycle {

inline constexpr std::string_view kFlushPreemptedCompaction = "flush pressure preempted compaction";
inline constexpr std::string_view kCompactionIoBudgetDeferral = "compaction IO byte budget deferred table rewrite";

// None: run the compaction. Otherwise the deferred outcome to report instead
// (retryable, with one health-debt fault carrying its reason). With the IO
// limit enabled the request is planned on the branch: its conversion error is
// returned as it is, a planning error wrapped as the branch runtime's.
LifecycleResult<std::optional<MaintenanceOutcome>> defer_compaction_for_resource_policy(
    const branch::BranchLocalState& state, const LifecycleCompactionRequest& request, bool io_limit_enabled,
    uint64_t max_bytes_per_task);

// Whether the outcome is the flush-preemption deferral (and so the compaction
// task belongs back in the queue): deferred, that exact reason, no source error.
bool table_rewrite_outcome_was_flush_preempted(const MaintenanceOutcome& outcome);

}  // namespace morvex::storage::lifecycle
