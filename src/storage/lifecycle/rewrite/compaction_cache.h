// Compaction whose outputs stay in memory: the output tables are eager
// readers over the built rows, and no table object or branch table manifest
// is written. The cache runtime compacts only this way; the durable runtime
// only while it closes (then the outcome says the manifest is owed).
//
// Two shapes. One shot (compact_branch, compact_durable_branch): plan, build
// and install under the caller's runtime lock. Background: the runtime copies
// the branch state under the lock, prepare_cache_compaction_with_budget builds
// on the copy off the lock, install_prepared_cache_compaction installs under
// the lock again after re-checking the plan against the live state.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_owned_table.h"
#include "storage/lifecycle/budget/storage_budget.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/rewrite/compaction_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/table/compaction_report.h"

namespace morvex::storage::lifecycle {

// The tables an off-lock build made, in build order, with the merge's counts.
struct PreparedCacheCompactionOutput {
  std::vector<branch::BranchOwnedTable> tables;
  table::TableCompactionReport report;
};

// What the off-lock build hands to the install. Built on one thread, then
// moved to the thread holding the runtime lock.
struct PreparedCacheCompaction {
  branch::BranchCompactionRequest branch_request;
  branch::BranchCompactionPlan plan;
  // Absent when there was nothing to build (no candidate, or a promotion).
  std::optional<PreparedCacheCompactionOutput> output;
  LifecycleCompactionRequest request;
  LifecycleCompactionIoFacts io_facts;
};

// Plans, builds and installs once. With a budget whose generated-artifact
// pool is nonzero, outputs are cut at half that pool (at most 64 MiB).
LifecycleResult<LifecycleCompactionOutcome> compact_branch(branch::BranchLocalState& state,
                                                           const LifecycleCompactionRequest& request,
                                                           const std::optional<StorageRuntimeBudget>& budget);

// compact_branch without a budget for a request that reports manifest debt:
// a durable runtime that rewrites in memory still owes the manifest.
LifecycleResult<LifecycleCompactionOutcome> compact_durable_branch(branch::BranchLocalState& state,
                                                                   const LifecycleCompactionRequest& request);

// The build on a private copy; the copy is only read.
LifecycleResult<PreparedCacheCompaction> prepare_cache_compaction_with_budget(
    const branch::BranchLocalState& copy, const LifecycleCompactionRequest& request,
    const std::optional<StorageRuntimeBudget>& budget);

// Installs a prepared build into the live state; consumed whether or not the
// install succeeds. An input that concurrent maintenance removed fails the
// install and leaves the live state as it was.
LifecycleResult<LifecycleCompactionOutcome> install_prepared_cache_compaction(branch::BranchLocalState& state,
                                                                              PreparedCacheCompaction prepared,
                                                                              std::chrono::nanoseconds elapsed);

}  // namespace morvex::storage::lifecycle
