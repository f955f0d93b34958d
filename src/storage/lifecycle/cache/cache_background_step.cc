// The off-lock build of the in-memory runtime's background maintenance and
// the two outcomes its start and finish make themselves.
#include "storage/lifecycle/cache/cache_background_step.h"

namespace morvex::storage::lifecycle {

// The explicit return type keeps the visitor from returning a copy. The reference points into this
// object and lasts no longer than it does.
const MaintenanceTask& CacheBackgroundMaintenanceBuilt::task() const {
  return std::visit([](const auto& built) -> const MaintenanceTask& { return built.task; }, output);
}

const core::BranchId& CacheBackgroundMaintenanceBuilt::branch_id() const {
  return std::visit([](const auto& built) -> const core::BranchId& { return built.branch_id; }, output);
}

// Meant to be read before build(), or after it has failed: a successful build moves the task into
// its result.
const MaintenanceTask& CacheBackgroundMaintenanceBuild::task() const {
  return std::visit([](const auto& build) -> const MaintenanceTask& { return build.task; }, inputs);
}

const core::BranchId& CacheBackgroundMaintenanceBuild::branch_id() const {
  return std::visit([](const auto& build) -> const core::BranchId& { return build.branch_id; }, inputs);
}

// Each path prepares its tables first and moves the task out only once that has succeeded. After
// an error the task and branch id are therefore still in the inputs for the caller that records
// the failure.
LifecycleResult<CacheBackgroundMaintenanceBuilt> CacheBackgroundMaintenanceBuild::build() && {
  if (auto* flush = std::get_if<CacheBackgroundFlushBuild>(&inputs)) {
    // The ledger is passed by address and lives in this build, so the inputs must stay in place
    // during the call. An empty result is still a success and is handed on as a built flush.
    MORVEX_ASSIGN_OR_RETURN(std::optional<PreparedCacheFlush> prepared,
                            prepare_cache_flush_with_budget(flush->state, flush->request, &flush->ledger,
                                                            flush->data_block_bytes));
    return CacheBackgroundMaintenanceBuilt{
        CacheBackgroundFlushBuilt{std::move(flush->task), flush->branch_id, std::move(prepared)}};
  }
  if (auto* compaction = std::get_if<CacheBackgroundCompactionBuild>(&inputs)) {
    MORVEX_ASSIGN_OR_RETURN(PreparedCacheCompaction prepared,
                            prepare_cache_compaction_with_budget(compaction->state, compaction->request,
                                                                 compaction->budget));
    // Counts from started_at, so any wait between the start and this thread picking up the build
    // is included.
    const auto elapsed = std::chrono::steady_clock::now() - compaction->started_at;
    return CacheBackgroundMaintenanceBuilt{CacheBackgroundCompactionBuilt{
        std::move(compaction->task), compaction->branch_id, std::move(prepared),
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)}};
  }
  // The last alternative is taken without a test. A new kind of build needs its own branch above,
  // or std::get throws here.
  auto& materialization = std::get<CacheBackgroundMaterializationBuild>(inputs);
  MORVEX_ASSIGN_OR_RETURN(PreparedCacheMaterialization prepared, std::move(materialization.build).build());
  return CacheBackgroundMaintenanceBuilt{CacheBackgroundMaterializationBuilt{
      std::move(materialization.task), materialization.branch_id, std::move(prepared)}};
}

MaintenanceOutcome background_start_failure_outcome(MaintenanceTaskKind kind, LifecycleError error) {
  MaintenanceOutcome outcome;
  outcome.kind = kind;
  outcome.status = MaintenanceOutcomeStatus::Failed;
  outcome.source_error = std::move(error);
  return outcome;
}

// Unlike a failed start, losing the candidate is a deferral: the task may run again on fresh
// inputs, and the error is kept only to explain why this result was not published.
MaintenanceOutcome background_stale_outcome(MaintenanceTaskKind kind, LifecycleError error) {
  MaintenanceOutcome outcome;
  outcome.kind = kind;
  outcome.status = MaintenanceOutcomeStatus::Deferred;
  outcome.reason = kBackgroundCandidateStale;
  outcome.reason_class = MaintenanceReasonClass::Deferral;
  outcome.retryable = true;
  outcome.source_error = std::move(error);
  return outcome;
}

}  // namespace morvex::storage::lifecycle
